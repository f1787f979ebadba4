// Starting vimbo-lsp on pipes and speaking framed JSON with it.
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Runs one server as a child of the test, with a pipe to its standard input and one from its
// standard output. Messages go out framed; what comes back gathers in m_framer until a frame is
// whole. A child can be reaped only once, so Wait keeps the status in m_status, and the destructor
// kills and reaps only when there is none. A TempFolder declared before the server outlives it.
extern char** environ;

namespace lsp_test {
namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ServerProcess::ServerProcess(const std::string& folder, const std::vector<std::string>& env) {
    int toServer[2];
    int fromServer[2];
    // Close-on-exec keeps the pipes' own descriptors out of the server; with the write end of its
    // input inherited, it would never see that input end.
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string variable = *e;
        // The user's own settings must not change what a test sees, and a VIMBO_ variable set for
        // the test run stays out of the server.
        if (variable.rfind("HOME=", 0) != 0 && variable.rfind("XDG_CONFIG_HOME=", 0) != 0 && variable.rfind("VIMBO_", 0) != 0) {
            variables.push_back(variable);
        }
    }
    variables.push_back("HOME=" + folder);
    variables.push_back("XDG_CONFIG_HOME=" + folder + "/config");
    variables.insert(variables.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // envp points into these strings, so variables must not change until the spawn is done.
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VIMBO_LSP_PATH), nullptr};
    if (posix_spawn(&m_pid, VIMBO_LSP_PATH, &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(toServer[0]);
    // While the test held this write end, read would not report the end of the server's output.
    close(fromServer[1]);
    m_in = toServer[1];
    m_out = fromServer[0];
}

ServerProcess::~ServerProcess() {
    CloseInput();
    if (m_out >= 0) close(m_out);
    if (!m_status && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void ServerProcess::CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

void ServerProcess::SendRaw(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(m_in, bytes.data() + at, bytes.size() - at);
        if (n <= 0) throw std::runtime_error("the server's input is closed");
        at += static_cast<size_t>(n);
    }
}

void ServerProcess::Send(const json& message) {
    SendRaw(lsp::Frame(message.dump()));
}

std::optional<json> ServerProcess::Receive(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // Asked first, since one read may have brought several messages and poll would not wake
        // for bytes already taken.
        if (std::optional<lsp::Framer::Frame> frame = m_framer.Next()) {
            if (!frame->error.empty()) throw std::runtime_error("the server sent a bad frame: " + frame->error);
            return json::parse(frame->body);
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0) return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        // A timeout or an interrupted call goes round again, and the deadline decides.
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        m_framer.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

std::optional<int> ServerProcess::Wait(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (!m_status) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A death by signal counts as 128 plus its number, so SIGKILL gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (NowMs() > deadline) return std::nullopt;
        usleep(10000);
    }
    return m_status;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vimbo-lsp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // With an error code the removal reports failure instead of throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace lsp_test
