// Reads settings from the environment and the per-user configuration file.
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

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

// The file is read on every call: settings are read a handful of times per run.
std::optional<std::string> FromFile(std::string_view name) {
    const std::string path = ConfigPath();
    if (path.empty()) {
        return std::nullopt;
    }
    std::ifstream in(path);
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
