// Serves the virtual brick on the master side of a pseudo-terminal, with the tower's echo,
// line-speed pacing and fault injection.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vimbo::sim {
namespace {

// Run is the serving loop: it sleeps in poll until host bytes, a control byte from Notify, the
// brick's next tick or the end of a pause wakes it. Host bytes go through Serve, which echoes them
// if asked to, applies the faults and hands what survives to the transceiver; the reply returns
// through Transmit. Both directions wait in WaitForLine on one shared line time. m_mutex guards
// the brick, the transceiver and the clock, and is released before a reply is sent. Open must
// succeed before Run, as it creates the terminal and the wake pipe.
int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Sleeps to an absolute time, so a sleep that a signal interrupts is resumed without becoming
// longer. clock_nanosleep returns its error instead of setting errno.
void SleepUntilNs(int64_t when) {
    const timespec at{static_cast<time_t>(when / 1'000'000'000), static_cast<long>(when % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// At 2400 baud a byte takes 10'000'000'000 / 2400 = 4'166'666 ns. A result of 0 turns the pacing
// off in WaitForLine.
PtyServer::PtyServer(const WireOptions& options)
    : m_options(options), m_transceiver(m_brick, options.preamble), m_random(options.seed), m_losses(options.losses),
      m_clock(options.speed) {
    // A byte on the line is a start bit, eight data bits and a stop bit.
    m_byteNs = options.baud > 0 ? 10'000'000'000 / options.baud : 0;
    m_transceiver.SetOffAfter(options.offAfter);
    for (const auto& [opcode, reply] : options.answers) m_transceiver.SetAnswer(opcode, reply);
}

PtyServer::~PtyServer() {
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) {
        if (fd >= 0) close(fd);
    }
}

bool PtyServer::Open(std::string& error) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return error = SystemError("cannot create a pseudo-terminal"), false;
    char name[128];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        return error = SystemError("cannot unlock the pseudo-terminal"), false;
    }
    m_path = name;
    // The master sees a hangup when the last slave descriptor closes, so holding this one keeps
    // the terminal up while hosts come and go.
    m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) return error = SystemError(("cannot open " + m_path).c_str()), false;
    termios raw{};
    if (tcgetattr(m_slave, &raw) == 0) {
        // Raw mode stops the terminal from echoing, editing lines or translating line ends, each
        // of which would alter binary frames.
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
    }
    // A master that does not block lets WriteToHost limit its wait for a host that is not reading.
    if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0 ||
        pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return error = SystemError("cannot set up the pseudo-terminal"), false;
    }
    return true;
}

void PtyServer::Notify(char control) {
    if (m_wake[1] >= 0) {
        [[maybe_unused]] ssize_t ignored = write(m_wake[1], &control, 1);
    }
}

void PtyServer::SetLog(Transceiver::LogSink sink) {
    std::lock_guard lock(m_mutex);
    m_transceiver.SetLog(std::move(sink));
}

bool PtyServer::Run(std::string& error) {
    // A whole burst at once, so that the loss rules see each unit's head with its first byte.
    uint8_t buffer[4096];
    for (;;) {
        bool inFrame = false;
        int timeout = -1;
        int pauseMs = 0;  // how long the line must be quiet before the brick answers
        {
            std::lock_guard lock(m_mutex);
            m_clock.CatchUp(m_brick);
            const std::optional<int> pauseBytes = m_transceiver.PauseAfter();
            inFrame = pauseBytes.has_value();
            // A pause of 10 bytes at 2400 baud gives 41 ms. Without pacing the product is 0 and
            // the minimum of 5 ms applies.
            if (inFrame) pauseMs = static_cast<int>(std::max<int64_t>(5, *pauseBytes * m_byteNs / 1'000'000));
            timeout = m_clock.NextTickMs(m_brick);
        }
        if (inFrame) {
            const int64_t leftNs = int64_t{pauseMs} * 1'000'000 - (NowNs() - m_lastHeardNs);
            // Rounded up to whole milliseconds: with 0.3 ms left, rounding down would make poll
            // return at once, again and again, until the pause was over.
            const int pauseLeft = static_cast<int>(std::max<int64_t>(0, (leftNs + 999'999) / 1'000'000));
            timeout = timeout < 0 ? pauseLeft : std::min(timeout, pauseLeft);
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return error = SystemError("poll"), false;
        }
        if (ready == 0) {
            // The programs' tick, or a frame that stopped arriving.
            if (!inFrame || NowNs() - m_lastHeardNs < int64_t{pauseMs} * 1'000'000) continue;
            std::vector<uint8_t> out;
            {
                std::lock_guard lock(m_mutex);
                // Only the answer is made under the lock. Transmit sleeps for every paced byte and
                // would otherwise hold up other threads that need the mutex.
                out = m_transceiver.Pause();
            }
            Transmit(out, true);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            char controls[16];
            const ssize_t n = read(m_wake[0], controls, sizeof controls);
            for (ssize_t i = 0; i < n; ++i) {
                // Ends the loop at once; control bytes read after the 'q' are dropped.
                if (controls[i] == 'q') return true;
                if (m_control) m_control(controls[i]);
            }
        }
        // poll reports a hangup or an error even when not asked, so these also go to read, whose
        // errno tells them apart.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                Serve(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                return error = SystemError(("read from " + m_path).c_str()), false;
            } else if (n < 0 && errno == EIO) {
                poll(nullptr, 0, 10);  // nobody has the terminal open just now
            }
        }
    }
}

void PtyServer::Serve(const uint8_t* bytes, size_t count) {
    if (m_firstHeardNs < 0) m_firstHeardNs = NowNs();
    // Called once for the whole burst, before any byte is sent on; the loop then looks up each
    // byte's fate by its index.
    const std::vector<bool> lost = m_losses.Follow({bytes, count});
    for (size_t i = 0; i < count; ++i) {
        WaitForLine();
        // The echo comes before the faults, so the host sees its own byte intact even when the
        // brick never hears it.
        if (m_options.echo) WriteToHost(&bytes[i], 1);
        uint8_t heard = bytes[i];
        // A byte already lost to a rule skips Fault and so uses up no random number.
        if (lost[i] || !Fault(heard)) continue;
        std::vector<uint8_t> out;
        {
            std::lock_guard lock(m_mutex);
            m_clock.CatchUp(m_brick);
            out = m_transceiver.Receive({&heard, 1});
        }
        Transmit(out, true);
    }
    m_lastHeardNs = NowNs();  // a frame pause counts from the last byte served
}

// The wait comes before the fault, so a lost byte still takes its time on the line. byte is a
// copy, and a change made by Fault leaves the caller's reply as it was.
void PtyServer::Transmit(const std::vector<uint8_t>& bytes, bool faults) {
    for (uint8_t byte : bytes) {
        WaitForLine();
        if (!faults || Fault(byte)) WriteToHost(&byte, 1);
    }
}

// Paces the line: each byte takes its wire time after the previous one.
void PtyServer::WaitForLine() {
    if (m_byteNs == 0) return;
    // An idle line starts the byte now, a busy one after the byte before it. With 4.17 ms a byte
    // and the line free at 10 ms, a byte offered at 9 ms is done at 14.17 ms, one offered at 20 ms
    // at 24.17 ms.
    const int64_t done = std::max(NowNs(), m_lineFreeNs) + m_byteNs;
    SleepUntilNs(done);
    m_lineFreeNs = done;
}

void PtyServer::WriteToHost(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(m_master, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd out{m_master, POLLOUT, 0};
        // A full terminal gets up to a second to make room before the rest of the bytes is given
        // up.
        if (n < 0 && errno == EAGAIN && poll(&out, 1, 1000) > 0) continue;
        return;  // nobody reads: the bytes are lost, as on an open line
    }
}

bool PtyServer::Dark() const {
    if (m_firstHeardNs < 0) return false;
    const double since = static_cast<double>(NowNs() - m_firstHeardNs) / 1e9;
    // The start belongs to the outage and the end does not: "8+0.5" is dark from 8.0 s up to, but
    // not including, 8.5 s.
    return std::ranges::any_of(m_options.outages, [since](const Outage& outage) {
        return since >= outage.start && since < outage.start + outage.length;
    });
}

// False when the byte is lost; may change it.
bool PtyServer::Fault(uint8_t& byte) {
    if (Dark()) return false;
    if (m_options.drop <= 0.0 && m_options.corrupt <= 0.0) return true;
    // One draw decides both faults. With drop 0.1 and corrupt 0.2, a draw below 0.1 loses the
    // byte, one from 0.1 up to 0.3 changes it, and the rest pass.
    const double chance = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    if (chance < m_options.drop) return false;
    if (chance < m_options.drop + m_options.corrupt) {
        // The mask is never 0, so the byte always comes out different.
        byte = static_cast<uint8_t>(byte ^ std::uniform_int_distribution<int>(1, 255)(m_random));
    }
    return true;
}

}  // namespace vimbo::sim
