// A vimbo-lsp process on pipes, for the tests: framed messages in, messages out.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace lsp_test {

using nlohmann::json;

class ServerProcess {
public:
    // Starts the server in folder, with HOME and XDG_CONFIG_HOME there and env added.
    ServerProcess(const std::string& folder, const std::vector<std::string>& env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void SendRaw(const std::string& bytes);
    void Send(const json& message);
    // The next message, or nothing when none came within timeoutMs or the server ended.
    std::optional<json> Receive(int timeoutMs = 10000);
    // The exit status once the server ended within timeoutMs, else nothing.
    std::optional<int> Wait(int timeoutMs = 10000);
    void CloseInput();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    lsp::Framer m_framer;
    std::optional<int> m_status;
};

// A new empty folder under the system's temporary folder; removed with its contents by the
// destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace lsp_test
