// Runs the console programs and the virtual brick as real processes for the tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace console_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    int status = -1;        // exit status, or -1 when the process did not exit by itself
    bool timedOut = false;  // killed after the time limit
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments in folder cwd, the test's environment plus env, no
// standard input, and collects both output streams. Killed after timeoutMs.
Outcome RunProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& cwd,
            int timeoutMs = 60000);

// A process left running in the background, whose standard output is read line by line.
class Background {
public:
    Background(const std::vector<std::string>& argv, const Environment& env);
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();

    // The next line of standard output without its line end; empty after timeoutMs or the end.
    std::string ReadLine(int timeoutMs);
    // Sends signal and waits for the exit; returns the exit status, -1 when killed.
    int Stop(int signal);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
};

// A fresh temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes text into the file name inside the folder; returns its path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// The whole content of a file, and whether it exists.
bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);

}  // namespace console_test
