// Settings through the program's reader, else from the environment.
#include "setting_reader.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "krn_link.h"

namespace krn {
namespace {

// Built on first use, so it works even during static initialisation elsewhere; null means the
// environment is read.
std::atomic<SettingReader>& Reader() {
    static std::atomic<SettingReader> reader{nullptr};
    return reader;
}

}  // namespace

std::optional<std::string> FindSetting(std::string_view name) {
    // Loaded once, so a concurrent change cannot null the pointer between test and call. An
    // installed reader's answer is final, with no fall-through to the environment.
    if (const SettingReader reader = Reader().load()) return reader(name);
    if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    return std::nullopt;
}

long SettingNumber(std::string_view name, long fallback, long min, long max) {
    const std::optional<std::string> text = FindSetting(name);
    if (!text || text->empty()) return fallback;
    // strtol leaves errno alone on success, so an old error would otherwise pass for an overflow.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    // Out-of-range values are not clamped: with a range of 0 to 1000, both "1001" and "8x" give
    // the fallback.
    if (errno != 0 || *end != '\0' || value < min || value > max) return fallback;
    return value;
}

}  // namespace krn

// Null brings the environment back; numbers already read stay as they are until read again.
void KrnSetSettingReader(krn::SettingReader reader) { krn::Reader().store(reader); }
