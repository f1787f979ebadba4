// What a program can lend the communication library: devices of its own under a name (the
// virtual brick inside the process is offered as "sim"), and the reader of its settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "krncomm.h"

namespace krn {

using Clock = std::chrono::steady_clock;

// An open device as the protocol sees it: bytes out, bytes in, each with a deadline. Called
// with the port's lock held, one exchange at a time; destroyed when the device is closed.
class Link {
public:
    virtual ~Link() = default;
    // Hands all bytes to the device; KRN_ERR_SEND when the device has gone away.
    virtual KRNRESULT Write(std::span<const uint8_t> bytes, Clock::time_point deadline) = 0;
    // Appends what arrives, waiting until deadline for the first byte: KRNOK with bytes,
    // KRN_ERR_TIMEOUT with none, KRN_ERR_RECV when the device has gone away.
    virtual KRNRESULT Read(std::vector<uint8_t>& out, Clock::time_point deadline) = 0;
};

// Opens an offered device: KRNOK with link set, or the result OpenDevice gives. echo: the
// protocol expects to hear its own bytes back, as through an IR tower.
using LinkMaker = KRNRESULT (*)(bool echo, std::unique_ptr<Link>& link);

// The value of a setting (VIMBO_PORT, VIMBO_BAUD, ...), or nothing when it is not given.
using SettingReader = std::optional<std::string> (*)(std::string_view name);

}  // namespace krn

// From now on, opening the device path name opens maker's link instead of a serial device;
// a null maker withdraws the offer. KRN_ERR_BADPARM for an empty name.
KRNCOMM_API KRNRESULT KrnOfferDevice(const char* name, krn::LinkMaker maker);

// Settings are read through reader from now on (the kit's programs add their settings file to
// the environment); null goes back to the environment alone, the library's own reader.
KRNCOMM_API void KrnSetSettingReader(krn::SettingReader reader);
