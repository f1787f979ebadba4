// Checking standard output: a full disk, a closed descriptor or a broken device must not
// leave a run that printed nothing with status 0.
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace console {
namespace {

// The reason of the first failed write, when one of ours saw it; stdio keeps only a flag.
int g_writeError = 0;

// Output to a file or pipe runs to megabytes: one system call per 64 KB rather than per 4 KB.
// A terminal keeps its line buffering.
char g_outputBuffer[1 << 16];

[[noreturn]] void Fail(int reason) {
    if (reason != 0) {
        std::fprintf(stderr, "Error: Could not write to standard output (%s)\n", std::strerror(reason));
    } else {
        std::fprintf(stderr, "Error: Could not write to standard output\n");
    }
    std::fflush(stderr);
    // Status 1 replaces whatever main returned; the exit handlers have run already.
    _exit(1);
}

void CheckAtExit() {
    const bool earlier = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed) {
        Fail(errno != 0 ? errno : g_writeError);
    }
    if (earlier) {
        Fail(g_writeError);
    }
}

}  // namespace

void GuardStandardOutput() {
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        Fail(errno);
    }
    if (isatty(STDOUT_FILENO) == 0) {
        std::setvbuf(stdout, g_outputBuffer, _IOFBF, sizeof g_outputBuffer);
    }
    std::atexit(CheckAtExit);
}

bool WriteOut(const char* data, size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size) {
        return true;
    }
    if (g_writeError == 0) {
        g_writeError = errno != 0 ? errno : EIO;
    }
    return false;
}

}  // namespace console
