// vimbo-lsp beside bytr on the same generated source: bytr assembles the whole file as a child
// process; the server, started once, gets a one-character edit of that file and answers with
// its diagnostics. The table shows the best and median times of both, their ratio, and the
// server's resident memory after 1, 10, 100 and 1,000 edits; then the times of edits that
// break a statement, whose answer carries a message.
//
//   lsp_side_by_side [lines] [edits]     (default 10000 1000)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol.h"

// The benchmark writes one generated source into a temporary folder, times the assembler on it by
// spawning it anew for each run, and only then starts the server, so the two are not measured at
// the same time. The server is driven over two pipes in strict turn: each edit waits for its
// diagnostics before the next one is sent. main keeps a line-by-line copy of the text to find the
// columns it edits, and the document version rises with every change. An unexpected exit status or
// answer ends the run before the table is printed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Programs of three subroutines and six tasks of about forty lines, with labels, constants,
// expressions and comments; the line of every task's first statement is noted, where the
// edits go.
std::string Generate(long lines, std::vector<long>& editLines) {
    // Row 4 is the statement that main edits, found four lines past a task's first statement, so
    // reordering the rows breaks that lookup. The @ is replaced by a label name below.
    static const char* const kRows[] = {
        "setv 1, SRC_CONST, SPEED * 2 + 1     ; the speed of this round",
        "pwr OUT_AB, SRC_CONST, SPEED",
        "out OUT_ON, OUT_A | OUT_B",
        "wait SRC_CONST, PAUSE",
        "sumv 1, SRC_CONST, 3",
        "decvjn 2, @",
        "plays (SPEED + 1) & 3",
        "playt 440, PAUSE / 2                 // half the pause",
    };
    std::ostringstream out;
    long count = 0;
    // Lines go out only through add, so count is also the zero-based index of the next line.
    const auto add = [&](const std::string& line) {
        out << line << '\n';
        ++count;
    };
    add("; generated programs for the language server benchmark");
    add("#include \"vimbodef.h\"");
    for (int program = 0; count < lines; ++program) {
        add("; program " + std::to_string(program));
        add("#define SPEED " + std::to_string(1 + program % 7) + "  ; for this program");
        add("#define PAUSE " + std::to_string(10 + program % 90));
        for (int block = 0; block < 9 && count < lines; ++block) {
            const bool task = block >= 3;
            add((task ? "task " : "sub ") + std::to_string(task ? block - 3 : block));
            if (task) editLines.push_back(count);  // the block's first statement
            for (int row = 0; row < 37; ++row) {
                std::string text = row == 36 ? (task ? "jmpl step0" : "rets") : kRows[row % 8];
                // The jump goes to the label one line above: row 5 gets step1, which row 4
                // defines, and row 13 gets step3 from row 12.
                if (const size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, "step" + std::to_string(row / 4));
                const std::string label = row % 4 == 0 ? "step" + std::to_string(row / 4) + ":" : "";
                // Statements start at column 8. Capping the label length at 7 keeps at least one
                // space and stops the unsigned subtraction from wrapping.
                add(label + std::string(8 - std::min<size_t>(label.size(), 7), ' ') + text);
            }
            add(task ? "endt" : "ends");
        }
        // The next program defines the same two names with other values.
        add("#undef SPEED");
        add("#undef PAUSE");
    }
    return out.str();
}

// A negative in leaves the child's standard input as inherited; a negative out discards its
// standard output. Standard error is always discarded. The caller must wait for the returned
// process.
pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Takes the number after "VmRSS:" in the process's status file, which the kernel gives in kB; -1
// when there is no such line.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The server on pipes.
class Server {
public:
    Server() {
        int in[2];
        int out[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as
        // its standard input and output do not inherit the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::exit(1);
        m_pid = Spawn({VIMBO_LSP_PATH}, in[0], out[1]);
        // The parent must drop the child's ends: while it held out[1] itself, a read in Receive
        // would never see the end of the stream after the server ended.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Server() {
        close(m_in);
        close(m_out);
        // The process may have exited already after the exit message; its id stays reserved until
        // waitpid collects it, so the signal cannot reach another process.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t Pid() const { return m_pid; }
    void Send(const json& message) {
        const std::string frame = lsp::Frame(message.dump());
        // A pipe may take only part of a frame, so the rest is written in further rounds.
        for (size_t at = 0; at < frame.size();) {
            const ssize_t n = write(m_in, frame.data() + at, frame.size() - at);
            if (n <= 0) std::exit(1);
            at += static_cast<size_t>(n);
        }
    }
    json Receive() {
        for (;;) {
            // Buffered frames are used up before reading again: one read may bring several frames
            // or only part of one, and blocking while a whole frame is waiting could hang.
            if (std::optional<lsp::Framer::Frame> frame = m_framer.Next()) {
                if (frame->error.empty()) return json::parse(frame->body);
                std::fprintf(stderr, "the server sent a bad frame: %s\n", frame->error.c_str());
                std::exit(1);
            }
            char buffer[1 << 16];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                std::fprintf(stderr, "the server ended\n");
                std::exit(1);
            }
            m_framer.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }
    // Drops every message before the wanted one. Replies carry no method, so they read as "" and
    // are skipped as well.
    json ReceiveMethod(const std::string& method) {
        for (;;) {
            json message = Receive();
            if (message.value("method", "") == method) return message;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    lsp::Framer m_framer;
};

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper middle
// value: index 15 of 30 runs.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 10000;
    const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fs::path folder = fs::temp_directory_path() / ("vimbo-lsp-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The generated source includes this header by its bare quoted name, so it has to lie beside
    // it.
    fs::copy_file(VIMBODEF_PATH, folder / "vimbodef.h");
    std::vector<long> editLines;
    const std::string text = Generate(lines, editLines);
    const fs::path source = folder / "bench.asm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // bytr opens it.
    std::ofstream(source, std::ios::binary) << text;

    std::vector<double> bytr;
    for (int run = 0; run < 30; ++run) {
        const Clock::time_point start = Clock::now();
        const pid_t pid = Spawn({BYTR_PATH, source.string()}, -1, -1);
        int status = 0;
        waitpid(pid, &status, 0);
        // Covers process start, assembly and exit; the status is checked outside the measured
        // time.
        bytr.push_back(Ms(Clock::now() - start));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bytr did not assemble the generated source cleanly\n");
            return 1;
        }
    }

    Server server;
    const std::string uri = "file://" + source.string();
    server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                 {"params", {{"processId", getpid()}, {"capabilities", json::object()}}}});
    // The protocol lets a client send nothing further until initialize has been answered.
    server.Receive();
    server.Send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
    server.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", uri}, {"languageId", "vimbo"}, {"version", 1}, {"text", text}}}}}});
    // Waiting here keeps the analysis of the freshly opened document out of the first edit's time.
    const json first = server.ReceiveMethod("textDocument/publishDiagnostics");
    if (!first["params"]["diagnostics"].empty()) {
        std::fprintf(stderr, "the server reports messages on a clean source: %s\n", first.dump().c_str());
        return 1;
    }
    // Each edit swaps the number of the statement "sumv 1, SRC_CONST, 3" of one task between
    // 3 and 4, a different task each time; the source stays clean.
    std::vector<double> server_ms;
    std::vector<std::pair<int, long>> memory;
    std::vector<std::string> lineTexts;
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lineTexts.push_back(line);
    }
    for (int edit = 1; edit <= edits; ++edit) {
        // With 168 tasks, edit 1 takes index 1, edit 168 index 0, and edit 169 returns to index 1
        // to swap its digit back.
        const long task = editLines[static_cast<size_t>(edit) % editLines.size()];
        const long line = task + 4;  // the fifth statement: sumv 1, SRC_CONST, 3
        std::string& lineText = lineTexts[static_cast<size_t>(line)];
        // The operand is the last 3 or 4 on the line: in "step1:  sumv 1, SRC_CONST, 3" it is
        // column 27, so the range runs from 27 to 28, its end exclusive.
        const size_t column = lineText.find_last_of("34");
        if (lineText.find("sumv") == std::string::npos || column == std::string::npos) {
            std::fprintf(stderr, "line %ld is not the statement edited: %s\n", line, lineText.c_str());
            return 1;
        }
        const std::string digit = lineText[column] == '3' ? "4" : "3";
        // The copy must follow the server's text, or the next visit to this task would send the
        // digit already there.
        lineText[column] = digit[0];
        const json range = {{"start", {{"line", line}, {"character", column}}}, {"end", {{"line", line}, {"character", column + 1}}}};
        const Clock::time_point start = Clock::now();
        server.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                     {"params", {{"textDocument", {{"uri", uri}, {"version", edit + 1}}},
                                 {"contentChanges", json::array({{{"range", range}, {"text", digit}}})}}}});
        const json diagnostics = server.ReceiveMethod("textDocument/publishDiagnostics");
        server_ms.push_back(Ms(Clock::now() - start));
        // The document was opened as version 1, so edit n makes version n + 1; a match shows that
        // the answer belongs to this edit.
        if (diagnostics["params"].value("version", 0) != edit + 1 || !diagnostics["params"]["diagnostics"].empty()) {
            std::fprintf(stderr, "unexpected diagnostics after edit %d: %s\n", edit, diagnostics.dump().c_str());
            return 1;
        }
        if (edit == 1 || edit == 10 || edit == 100 || edit == 1000 || edit == edits) memory.emplace_back(edit, ResidentKiB(server.Pid()));
    }
    // Edits that break a statement and mend it again ("sumv" and "sumx"): the answer then
    // carries a message, placed with the whole analysis.
    std::vector<double> broken_ms;
    for (int edit = 1; edit <= std::min(edits, 100); ++edit) {
        // Each task's statement is broken by one edit and mended by the next.
        const long line = editLines[static_cast<size_t>((edit - 1) / 2) % editLines.size()] + 4;
        // The fourth letter is located through "sum", the part that stays the same whether the
        // statement is broken or mended.
        const size_t column = lineTexts[static_cast<size_t>(line)].find("sum") + 3;
        const bool breaking = edit % 2 == 1;
        const json range = {{"start", {{"line", line}, {"character", column}}}, {"end", {{"line", line}, {"character", column + 1}}}};
        const Clock::time_point start = Clock::now();
        // Versions continue from the first loop: after 1000 edits the document is at 1001, and the
        // first one here sends 1002.
        server.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                     {"params", {{"textDocument", {{"uri", uri}, {"version", edits + 1 + edit}}},
                                 {"contentChanges", json::array({{{"range", range}, {"text", breaking ? "x" : "v"}}})}}}});
        const json diagnostics = server.ReceiveMethod("textDocument/publishDiagnostics");
        if (breaking) broken_ms.push_back(Ms(Clock::now() - start));
        // One test covers both cases: a breaking edit must bring a message, a mending edit must
        // bring none.
        if (diagnostics["params"]["diagnostics"].empty() == breaking) {
            std::fprintf(stderr, "unexpected diagnostics after a %s edit: %s\n", breaking ? "breaking" : "mending",
                         diagnostics.dump().c_str());
            return 1;
        }
    }
    server.Send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
    // The protocol wants the shutdown reply before exit is sent.
    server.Receive();
    server.Send({{"jsonrpc", "2.0"}, {"method", "exit"}});

    std::printf("%ld lines, %zu bytes\n", static_cast<long>(lineTexts.size()), text.size());
    std::printf("  bytr, whole file (process)          best %7.2f ms   median %7.2f ms   (%zu runs)\n",
                *std::min_element(bytr.begin(), bytr.end()), Median(bytr), bytr.size());
    std::printf("  vimbo-lsp, diagnostics after edit   best %7.2f ms   median %7.2f ms   (%zu edits)\n",
                *std::min_element(server_ms.begin(), server_ms.end()), Median(server_ms), server_ms.size());
    // The bound is only printed; exceeding it does not change the exit status.
    std::printf("  ratio of the medians: %.2f (at most 1.5 wanted)\n", Median(server_ms) / Median(bytr));
    std::printf("  vimbo-lsp, an edit that breaks      best %7.2f ms   median %7.2f ms   (%zu edits, one message each)\n",
                *std::min_element(broken_ms.begin(), broken_ms.end()), Median(broken_ms), broken_ms.size());
    std::printf("  server resident memory:");
    for (const auto& [edit, kib] : memory) std::printf("  after %d: %ld KiB", edit, kib);
    std::printf("\n");
    fs::remove_all(folder);
    return 0;
}
