// Which serial devices might have a tower, and how a device is described to the caller.
#include "devices.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "setting_reader.h"

namespace krn {
namespace {

// Lists the serial devices worth trying, and packs a device path and index into the fixed-size
// KrnDeviceInfo and back. ListDevices returns the configured port alone or scans /dev, sorting by
// trailing number and dropping ttyS entries without a UART. DescribeDevice and ReadDevice must
// agree on one layout: four magic bytes, a four-byte index in the machine's own byte order, then
// the zero-terminated path.
constexpr char kMagic[4] = {'K', 'R', 'N', 'D'};
constexpr size_t kPathAt = 8;
constexpr size_t kPathRoom = sizeof(KrnDeviceInfo) - kPathAt;

// "ttyS10" after "ttyS9": by the number at the end.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Where the trailing number starts; for a name of digits alone, npos + 1 wraps to 0.
    const auto digits = [](const std::string& s) { return s.find_last_not_of("0123456789") + 1; };
    const size_t da = digits(a);
    const size_t db = digits(b);
    if (a.compare(0, da, b, 0, db) != 0) return a < b;
    // After equal prefixes the number with fewer digits is taken as smaller, so ttyS9 (one digit)
    // precedes ttyS10 (two); equal lengths compare correctly as text.
    if (a.size() - da != b.size() - db) return a.size() - da < b.size() - db;
    return a < b;
}

// Built-in serial ports are listed for every possible UART; only those with one are real.
bool HasUart(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;  // listed, so that opening says why
    serial_struct serial{};
    // A device that refuses the query counts as present; only a reported PORT_UNKNOWN rules it
    // out.
    const bool present = ioctl(fd, TIOCGSERIAL, &serial) != 0 || serial.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

}  // namespace

std::vector<std::string> ListDevices() {
    if (std::optional<std::string> port = FindSetting(kPortSetting); port && !port->empty()) {
        return {*port};
    }
    std::vector<std::string> devices;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0 || name.size() == std::strlen(prefix)) continue;
            // Only digits may follow the prefix: ttySAC0 also begins with ttyS but is dropped
            // here.
            if (name.find_first_not_of("0123456789", std::strlen(prefix)) != std::string::npos) continue;
            found.push_back(entry.path().string());
        }
        std::sort(found.begin(), found.end(), NaturalLess);
        for (const std::string& path : found) {
            if (std::strcmp(prefix, "ttyS") != 0 || HasUart(path)) devices.push_back(path);
        }
    }
    return devices;
}

bool DescribeDevice(const std::string& path, uint32_t index, KrnDeviceInfo& info) {
    // The room is 264 - 8 = 256 bytes, so a path of 255 characters still keeps one zero from the
    // memset as its terminator.
    if (path.size() >= kPathRoom) return false;
    std::memset(info.bytes, 0, sizeof info.bytes);
    std::memcpy(info.bytes, kMagic, sizeof kMagic);
    std::memcpy(info.bytes + 4, &index, sizeof index);
    std::memcpy(info.bytes + kPathAt, path.data(), path.size());
    return true;
}

bool ReadDevice(const KrnDeviceInfo& info, std::string& path, uint32_t& index) {
    if (std::memcmp(info.bytes, kMagic, sizeof kMagic) != 0) return false;
    const auto* text = reinterpret_cast<const char*>(info.bytes + kPathAt);
    const size_t length = strnlen(text, kPathRoom);
    // A length of kPathRoom means no terminator was found; KrnDevicePath relies on this refusal
    // before it hands out the text as a C string.
    if (length == 0 || length == kPathRoom) return false;
    std::memcpy(&index, info.bytes + 4, sizeof index);
    path.assign(text, length);
    return true;
}

}  // namespace krn

const char* KrnDevicePath(const KrnDeviceInfo* info) {
    std::string path;
    uint32_t index = 0;
    if (info == nullptr || !krn::ReadDevice(*info, path, index)) return "";
    return reinterpret_cast<const char*>(info->bytes + krn::kPathAt);
}
