// VimboTool: drive and watch the brick, edit, assemble and download its programs.
#include <cstdio>
#include <cstring>

#include "tool_app.h"

#ifndef VIMBO_VERSION
#define VIMBO_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: %s [FILE]\n"
    "Drives, programs and watches a Vimbo brick from one window, Vimbo Tool; at start it opens\n"
    "the link to the brick through the IR tower on VIMBO_PORT (sim: a virtual brick).\n"
    "With a FILE it opens that program; when the tool already runs on this display, it hands\n"
    "the FILE to that window and ends.\n"
    "\n"
    "      --help     show this text and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application is made, so that they need no display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(kHelp, argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VimboTool (Vimbo SDK) %s\n", VIMBO_VERSION);
            return 0;
        }
    }
    CToolApp app(argc, argv);
    return app.InitInstance();
}
