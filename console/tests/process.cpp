// Child processes with collected output, background processes and temporary folders.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts programs with fork and execve, their output on pipes, and bounds the waiting for that
// output by a deadline. ExecArgs is filled before the fork and Exec runs in the child. The parent
// then either collects both pipes in RunProcess, or keeps a Background object whose ReadLine takes
// lines and whose Stop ends and reaps the child. A failed pipe or fork throws through Check, while
// a failed set-up in the child shows as exit status 127.
extern char** environ;

namespace console_test {
namespace {

using Clock = std::chrono::steady_clock;

// argv and envp as the arrays execve wants; built before fork, since the child may only
// make async-signal-safe calls.
struct ExecArgs {
    std::vector<std::string> args;
    std::vector<std::string> envs;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The pointers in argv and envp lead into args and envs, so both lists must be complete before
    // the first pointer is taken, and a copy of this object would still point into the first one.
    // With PATH=/bin inherited and PATH given in env, only the given entry is passed on.
    ExecArgs(const std::vector<std::string>& arguments, const Environment& env) : args(arguments) {
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& [n, v] : env) {
                replaced = replaced || n == name;
            }
            if (!replaced) {
                envs.push_back(entry);
            }
        }
        for (const auto& [n, v] : env) {
            envs.push_back(n + "=" + v);
        }
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto& e : envs) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// Runs in the child: streams in place, then the program. Never returns.
[[noreturn]] void Exec(const ExecArgs& exec, const char* cwd, int out, int err) {
    const int in = open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the copies it makes, so the new streams survive execve while
    // the pipe ends opened with O_CLOEXEC do not.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (cwd && chdir(cwd) != 0)) {
        _exit(127);
    }
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
}

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// A negative timeout would make poll wait for ever, so a deadline that has passed gives 0.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Outcome RunProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
            int timeoutMs) {
    const ExecArgs exec(argv, env);
    int out[2];
    int err[2];
    Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        Exec(exec, cwd.empty() ? nullptr : cwd.c_str(), out[1], err[1]);
    }
    // With a write end still open here, the reads below would never see the end of the output.
    close(out[1]);
    close(err[1]);

    Outcome outcome;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish its standard output.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready == 0) {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0) {
            Check(errno == EINTR, "poll");
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // The end of the output or a read error retires this pipe: poll skips a negative
                // descriptor, and the loop ends once both are gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    outcome.status = outcome.timedOut ? -1 : StatusOf(raw);
    return outcome;
}

Background::Background(const std::vector<std::string>& argv, const Environment& env) {
    const ExecArgs exec(argv, env);
    int out[2];
    Check(pipe2(out, O_CLOEXEC) == 0, "pipe");
    m_pid = fork();
    Check(m_pid >= 0, "fork");
    if (m_pid == 0) {
        Exec(exec, nullptr, out[1], 2);
    }
    close(out[1]);
    m_out = out[0];
}

Background::~Background() {
    if (m_pid > 0) {
        Stop(SIGKILL);
    }
    if (m_out >= 0) {
        close(m_out);
    }
}

std::string Background::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One read may bring several lines: of two that arrive together, the first is returned and
        // the second waits in m_pending for the next call, which then needs no poll.
        if (const auto end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        pollfd fd = {m_out, POLLIN, 0};
        const int ready = poll(&fd, 1, RemainingMs(deadline));
        if (ready == 0) {
            return {};
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        char buffer[512];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            return {};
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

int Background::Stop(int signal) {
    // After a first Stop m_pid is -1, and kill with -1 would signal every process the user may
    // reach.
    if (m_pid <= 0) {
        return -1;
    }
    kill(m_pid, signal);
    int raw = 0;
    // A process that ignores the signal is killed after ten seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(m_pid, &raw, WNOHANG)) == 0 && Clock::now() < deadline) {
        usleep(10000);
    }
    if (done == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &raw, 0);
        raw = -1;
    }
    m_pid = -1;
    return raw == -1 ? -1 : StatusOf(raw);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vimbo-console-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    // Given an error code, remove_all reports a file system failure there instead of throwing out
    // of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    const std::string path = File(name);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A file that cannot be opened gives empty text, just as an empty file does; Exists tells a
// missing one apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace console_test
