// The installed data and documentation folders, relative to the running program first.
#include "installed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace vimbo {
namespace {

// The folder of the running program, without its last slash; empty when it cannot be read.
std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
        return {};
    }
    const std::string_view whole(path, static_cast<size_t>(length));
    const size_t slash = whole.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(whole.substr(0, slash));
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Installed(std::string_view fromProgram, std::string_view builtFor) {
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        std::string beside = folder + '/';
        beside += fromProgram;
        if (IsFolder(beside)) {
            return beside;
        }
    }
    return std::string(builtFor);
}

}  // namespace

std::string DataFolder() { return Installed(VIMBO_DATADIR_FROM_BIN, VIMBO_DATADIR); }

std::string DocFolder() { return Installed(VIMBO_DOCDIR_FROM_BIN, VIMBO_DOCDIR); }

}  // namespace vimbo
