// Serial port through termios: exclusive, raw, poll()-driven, and a clear result when the
// device goes away or may not be opened.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link.h"

namespace krn {
namespace {

struct Speed {
    int32_t baud;
    speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

class SerialLink final : public Link {
public:
    explicit SerialLink(int fd) : m_fd(fd) {}
    ~SerialLink() override {
        tcflush(m_fd, TCIOFLUSH);
        close(m_fd);  // and with it the lock
    }

    KRNRESULT Write(std::span<const uint8_t> bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            const ssize_t n = write(m_fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return KRN_ERR_SEND;
            pollfd out{m_fd, POLLOUT, 0};
            const int ready = poll(&out, 1, MillisecondsUntil(deadline));
            if (ready == 0) return KRN_ERR_TIMEOUT;
            if (ready < 0 && errno != EINTR) return KRN_ERR_SEND;
            if (out.revents & (POLLHUP | POLLERR | POLLNVAL)) return KRN_ERR_SEND;
        }
        return KRNOK;
    }

    KRNRESULT Read(std::vector<uint8_t>& out, Clock::time_point deadline) override {
        for (;;) {
            pollfd in{m_fd, POLLIN, 0};
            const int ready = poll(&in, 1, MillisecondsUntil(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return KRN_ERR_RECV;
            }
            if (ready == 0) return KRN_ERR_TIMEOUT;
            uint8_t buffer[256];
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                out.insert(out.end(), buffer, buffer + n);
                return KRNOK;
            }
            // A hang-up or EIO: the device (or the USB tower) is gone. A read of nothing is
            // not: a terminal answers 0 when there is nothing to read just now.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return KRN_ERR_RECV;
            if (in.revents & (POLLHUP | POLLERR | POLLNVAL)) return KRN_ERR_RECV;
            if (n == 0 && Clock::now() >= deadline) return KRN_ERR_TIMEOUT;
        }
    }

private:
    int m_fd;
};

KRNRESULT OpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return KRN_ERR_NOTFOUND;
    case EBUSY: return KRN_ERR_BUSY;  // held exclusively by a program that set the terminal's flag
    case EISDIR: return KRN_ERR_DEVICECONTROL;  // a folder is no terminal either
    default: return KRN_ERR_OPEN;  // EACCES and EPERM included: see the README on the group
    }
}

}  // namespace

KRNRESULT OpenSerialLink(const std::string& path, int32_t baud, std::unique_ptr<Link>& link) {
    const auto speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                    [baud](const Speed& s) { return s.baud == baud; });
    if (speed == std::end(kSpeeds)) return KRN_ERR_DEVICECONTROL;

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenError(errno);
    // A program that set the terminal's exclusive flag wants the line to itself; the kernel
    // refuses everybody else's open but root's, so root asks.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        close(fd);
        return KRN_ERR_BUSY;
    }
    // Exclusive use: a second program on the tower would garble both exchanges. An advisory
    // lock, not the terminal's exclusive flag: the kernel drops the lock when its holder dies
    // however it dies, where the flag outlives a killed program and locks every later user
    // out; and the lock holds against root too. Taken before anything touches the line.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? KRN_ERR_BUSY : KRN_ERR_DEVICECONTROL;
    }
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        close(fd);
        return KRN_ERR_DEVICECONTROL;
    }
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, speed->constant) != 0 || cfsetospeed(&line, speed->constant) != 0 ||
        tcsetattr(fd, TCSANOW, &line) != 0) {
        close(fd);
        return KRN_ERR_DEVICECONTROL;
    }
    // USB adapters hold received bytes back for some milliseconds unless asked not to; every
    // exchange waits for a reply, so that is time lost on every command and every retry.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);  // not every driver has it; nothing is lost without it
    }
    tcflush(fd, TCIOFLUSH);
    link = std::make_unique<SerialLink>(fd);
    return KRNOK;
}

}  // namespace krn
