// The serial link on a real pseudo-terminal: raw line settings, exclusive use that a killed
// holder does not keep, timeouts, reads of nothing, a device that goes away, and the results
// for missing, unusable, held and forbidden devices.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "link.h"

namespace {

using krn::Clock;
using namespace std::chrono_literals;

// A pseudo-terminal whose master side the test plays.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string path;
};

// Runs open as an unprivileged user when the tests run as root, since root passes both
// file permissions and exclusive locks; the child's exit status carries the result's index.
KRNRESULT OpenAsOtherUser(const std::string& path) {
    const KRNRESULT results[] = {KRNOK, KRN_ERR_OPEN, KRN_ERR_BUSY, KRN_ERR_NOTFOUND, KRN_ERR_DEVICECONTROL};
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0) _exit(99);
        std::unique_ptr<krn::Link> link;
        const KRNRESULT r = krn::OpenSerialLink(path, 9600, link);
        for (int i = 0; i < 5; ++i) {
            if (results[i] == r) _exit(i);
        }
        _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const int index = WIFEXITED(status) ? WEXITSTATUS(status) : 97;
    return index < 5 ? results[index] : KrnCode(0xDEAD0000u | static_cast<uint32_t>(index));
}

TEST(SerialLink, RawEightBitLineAtTheChosenSpeed) {
    Pty pty;
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty.path, 2400, link), KRNOK);
    const int fd = open(pty.path.c_str(), O_RDONLY | O_NOCTTY);  // root may open it again
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    close(fd);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B2400));
}

TEST(SerialLink, BytesBothWaysUnchanged) {
    Pty pty;
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty.path, 115200, link), KRNOK);
    const uint8_t out[] = {0x55, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0xFF, 0x00};  // line ends, ^C, XON, XOFF
    ASSERT_EQ(link->Write(out, Clock::now() + 1s), KRNOK);
    uint8_t seen[sizeof out] = {};
    size_t got = 0;
    while (got < sizeof out) {
        const ssize_t n = read(pty.master, seen + got, sizeof out - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::memcmp(seen, out, sizeof out), 0);
    ASSERT_EQ(write(pty.master, out, sizeof out), static_cast<ssize_t>(sizeof out));
    std::vector<uint8_t> in;
    while (in.size() < sizeof out) ASSERT_EQ(link->Read(in, Clock::now() + 1s), KRNOK);
    EXPECT_EQ(in, std::vector<uint8_t>(out, out + sizeof out));
}

TEST(SerialLink, ReadWithNothingComingTimesOut) {
    Pty pty;
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty.path, 115200, link), KRNOK);
    std::vector<uint8_t> in;
    EXPECT_EQ(link->Read(in, Clock::now() + 20ms), KRN_ERR_TIMEOUT);
    EXPECT_TRUE(in.empty());
}

TEST(SerialLink, DeviceGoneIsAnErrorNotAWait) {
    auto pty = std::make_unique<Pty>();
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty->path, 115200, link), KRNOK);
    pty.reset();  // the far side hangs up, as a tower unplugged
    std::vector<uint8_t> in;
    EXPECT_EQ(link->Read(in, Clock::now() + 10s), KRN_ERR_RECV);
    const uint8_t byte = 0x10;
    EXPECT_EQ(link->Write({&byte, 1}, Clock::now() + 10s), KRN_ERR_SEND);
}

TEST(SerialLink, OpenFailures) {
    std::unique_ptr<krn::Link> link;
    EXPECT_EQ(krn::OpenSerialLink("/dev/vimbo-no-such-tower", 2400, link), KRN_ERR_NOTFOUND);
    EXPECT_EQ(krn::OpenSerialLink("/dev/null", 2400, link), KRN_ERR_DEVICECONTROL);  // not a terminal
    EXPECT_EQ(krn::OpenSerialLink("/dev", 2400, link), KRN_ERR_DEVICECONTROL);       // a folder
    Pty pty;
    EXPECT_EQ(krn::OpenSerialLink(pty.path, 12345, link), KRN_ERR_DEVICECONTROL);   // no such speed
    EXPECT_EQ(link, nullptr);
}

TEST(SerialLink, SecondUserIsRefusedWhileOpen) {
    Pty pty;
    chmod(pty.path.c_str(), 0666);
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty.path, 2400, link), KRNOK);
    EXPECT_EQ(OpenAsOtherUser(pty.path), KRN_ERR_BUSY);
    link.reset();
    EXPECT_EQ(OpenAsOtherUser(pty.path), KRNOK);
}

// Another program that holds the port (a lock, whoever it is, root included; or the
// terminal's exclusive flag, which the kernel lets root pass) is not written to, and its line
// settings are left alone.
TEST(SerialLink, PortHeldByAnotherIsBusyBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        bool (*hold)(int fd);
        void (*free)(int fd);
    };
    const Case cases[] = {
        {"lock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, [](int fd) { flock(fd, LOCK_UN); }},
        {"exclusive flag", [](int fd) { return ioctl(fd, TIOCEXCL) == 0; }, [](int fd) { ioctl(fd, TIOCNXCL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        const int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(c.hold(holder));
        termios before{};
        ASSERT_EQ(tcgetattr(holder, &before), 0);
        std::unique_ptr<krn::Link> link;
        EXPECT_EQ(krn::OpenSerialLink(pty.path, 2400, link), KRN_ERR_BUSY);
        EXPECT_EQ(link, nullptr);
        termios after{};
        ASSERT_EQ(tcgetattr(holder, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        c.free(holder);
        EXPECT_EQ(krn::OpenSerialLink(pty.path, 2400, link), KRNOK);
        link.reset();
        close(holder);
    }
}

// A program killed while it has the port open leaves it free for the next ordinary user.
TEST(SerialLink, KilledHolderLeavesThePortFree) {
    Pty pty;
    chmod(pty.path.c_str(), 0666);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<krn::Link> link;
        const char opened = krn::OpenSerialLink(pty.path, 2400, link) == KRNOK ? 'y' : 'n';
        (void)!write(ready[1], &opened, 1);
        pause();
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(opened, 'y');
    EXPECT_EQ(OpenAsOtherUser(pty.path), KRN_ERR_BUSY);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(OpenAsOtherUser(pty.path), KRNOK);
}

// A terminal can answer a read with 0 bytes while it stays open (here: an end-of-file
// character on a line someone switched back to canonical mode); that is no data, not a
// hang-up, and what comes after it is still read.
TEST(SerialLink, ReadOfNothingIsNoDataNotAHangUp) {
    Pty pty;
    std::unique_ptr<krn::Link> link;
    ASSERT_EQ(krn::OpenSerialLink(pty.path, 115200, link), KRNOK);
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(other, &line), 0);
    line.c_lflag |= ICANON;
    ASSERT_EQ(tcsetattr(other, TCSANOW, &line), 0);
    close(other);
    const char eof = static_cast<char>(line.c_cc[VEOF]);
    ASSERT_EQ(write(pty.master, &eof, 1), 1);
    std::vector<uint8_t> in;
    EXPECT_EQ(link->Read(in, Clock::now() + 100ms), KRN_ERR_TIMEOUT);
    ASSERT_EQ(write(pty.master, "ok\n", 3), 3);
    EXPECT_EQ(link->Read(in, Clock::now() + 5s), KRNOK);
    EXPECT_EQ(std::string(in.begin(), in.end()), "ok\n");
}

TEST(SerialLink, NoPermissionIsAnOpenError) {
    Pty pty;
    chmod(pty.path.c_str(), 0600);
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as a user outside the device's group";
    EXPECT_EQ(OpenAsOtherUser(pty.path), KRN_ERR_OPEN);
}

}  // namespace
