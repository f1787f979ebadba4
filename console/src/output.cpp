// Checking standard output: a full disk, a closed descriptor or a broken device must not
// leave a run that printed nothing with status 0.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace console {
namespace {

// The reason of the first failed write, when one of ours saw it; stdio keeps only a flag.
int g_writeError = 0;
// The same for the last failed write to any other stream.
int g_fileWriteError = 0;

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

bool WriteOut(const char* data, size_t size) { return WriteTo(stdout, data, size); }

bool WriteTo(FILE* stream, const char* data, size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, stream) == size) {
        return true;
    }
    const int reason = errno != 0 ? errno : EIO;
    if (stream != stdout) {
        g_fileWriteError = reason;
    } else if (g_writeError == 0) {
        g_writeError = reason;
    }
    return false;
}

OutputFile::~OutputFile() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
        if (!m_temporary.empty()) {
            unlink(m_temporary.c_str());
        }
    }
}

void OutputFile::Fail(int reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: Could not write \"%s\" (%s)\n", m_path.c_str(), std::strerror(reason));
}

bool OutputFile::Open(const std::string& path) {
    m_path = path;
    m_target = path;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            m_target = real;
            std::free(real);
        }
    }
    if (stat(m_target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        m_stream = std::fopen(m_target.c_str(), "wb");
        if (m_stream == nullptr) {
            Fail(errno);
        }
        return m_stream != nullptr;
    }
    // Beside the file, so that the rename stays on its file system; hidden, so that a
    // wildcard of the folder does not see it.
    const size_t slash = m_target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    m_temporary = m_target.substr(0, nameStart) + "." + m_target.substr(nameStart) + ".XXXXXX";
    const int fd = mkstemp(m_temporary.data());
    if (fd < 0) {
        Fail(errno);
        m_temporary.clear();
        return false;
    }
    m_stream = fdopen(fd, "wb");
    if (m_stream == nullptr) {
        Fail(errno);
        close(fd);
        unlink(m_temporary.c_str());
        m_temporary.clear();
        return false;
    }
    return true;
}

bool OutputFile::Commit() {
    int reason = std::ferror(m_stream) != 0 ? (g_fileWriteError != 0 ? g_fileWriteError : EIO) : 0;
    if (reason == 0 && std::fflush(m_stream) != 0) {
        reason = errno;
    }
    if (reason == 0 && !m_temporary.empty()) {
        // mkstemp made the file for its owner only; the file gets what a new one would.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fileno(m_stream), 0666 & ~mask) != 0) {
            reason = errno;
        }
    }
    if (std::fclose(m_stream) != 0 && reason == 0) {
        reason = errno;
    }
    m_stream = nullptr;
    if (reason == 0 && !m_temporary.empty() && rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        reason = errno;
    }
    if (reason != 0) {
        Fail(reason);
        if (!m_temporary.empty()) {
            unlink(m_temporary.c_str());
        }
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    OutputFile file;
    if (!file.Open(path)) {
        return false;
    }
    WriteTo(file.Stream(), text.data(), text.size());  // a failure is found by Commit
    return file.Commit();
}

}  // namespace console
