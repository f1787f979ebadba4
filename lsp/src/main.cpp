// vimbo-lsp: the language server of the brick's assembly language, over standard input and
// output. It ends on exit, at the end of its input, and when the editor that started it is gone.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol.h"
#include "server.h"

namespace {

constexpr const char* kUsage =
    "Usage: vimbo-lsp [--stdio]\n"
    "The language server of the Vimbo brick's assembly language; an editor starts it and\n"
    "speaks the language server protocol with it over standard input and output.\n"
    "\n"
    "  --stdio        standard input and output (the default and only transport)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the kit's version\n";

// Writes all of text to standard output; false when it is gone.
bool WriteAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool ParentGone(pid_t startParent, std::optional<long> editor) {
    if (getppid() != startParent) return true;
    return editor && *editor > 0 && kill(static_cast<pid_t>(*editor), 0) != 0 && errno == ESRCH;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--stdio") continue;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("vimbo-lsp %s\n", VIMBO_VERSION);
            return 0;
        }
        std::fprintf(stderr, "vimbo-lsp: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }
    const pid_t startParent = getppid();
    // The kernel ends the server with the process that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != startParent) return 1;
    signal(SIGPIPE, SIG_IGN);

    bool outputGone = false;
    lsp::Server server([&](const lsp::json& message) {
        if (!outputGone && !WriteAll(lsp::Frame(message.dump(-1, ' ', false, lsp::json::error_handler_t::replace)))) {
            outputGone = true;
        }
    });
    lsp::Framer framer;
    char buffer[65536];
    while (!server.Exiting() && !outputGone) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ParentGone(startParent, server.ParentProcess())) return 1;
        if (ready <= 0) continue;
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        framer.Feed(std::string_view(buffer, static_cast<size_t>(got)));
        server.Drain(framer);
    }
    return server.Exiting() ? server.ExitCode() : 1;
}
