// Reads settings from the environment and the per-user configuration file.
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vimbo {
namespace {

std::string ConfigPath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/vimbo/vimbo.conf";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/vimbo/vimbo.conf";
    }
    return {};
}

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Larger than any settings file a person writes: a path to something else is not read.
constexpr off_t kMaxFileSize = 64 * 1024;

struct FileText {
    std::string text;
    std::string problem;  // why a file that is there was not read; empty when it was, or is absent
};

// Only a regular file of reasonable size is read: a settings file that points at a device
// or a pipe would otherwise be read without end, or wait for ever.
FileText ReadConfig() {
    FileText file;
    const std::string path = ConfigPath();
    if (path.empty()) {
        return file;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            file.problem = path + " cannot be read (" + std::strerror(errno) + ")";
        }
        return file;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file.problem = path + " is not a regular file";
    } else if (info.st_size > kMaxFileSize) {
        file.problem = path + " is larger than 64 KiB";
    } else {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 && file.text.size() <= static_cast<size_t>(kMaxFileSize)) {
            file.text.append(buffer, static_cast<size_t>(n));
        }
        if (n < 0) {
            file.problem = path + " cannot be read (" + std::strerror(errno) + ")";
            file.text.clear();
        }
    }
    close(fd);
    return file;
}

// The file is read on every call: settings are read a handful of times per run.
std::optional<std::string> FromFile(std::string_view name) {
    std::istringstream in(ReadConfig().text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        const auto eq = text.find('=');
        if (eq != std::string_view::npos && Trim(text.substr(0, eq)) == name) {
            return std::string(Trim(text.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SettingsFileProblem() {
    std::string problem = ReadConfig().problem;
    if (problem.empty()) {
        return std::nullopt;
    }
    return problem;
}

std::optional<std::string> FindSetting(std::string_view name) {
    if (const char* env = std::getenv(std::string(name).c_str())) {
        return std::string(env);
    }
    return FromFile(name);
}

std::string Setting(std::string_view name, std::string_view fallback) {
    return FindSetting(name).value_or(std::string(fallback));
}

long SettingNumber(std::string_view name, long fallback, long min, long max) {
    const auto text = FindSetting(name);
    if (!text || text->empty()) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return fallback;
    }
    return value;
}

}  // namespace vimbo
