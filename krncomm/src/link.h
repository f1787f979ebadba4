// An open device as the protocol sees it: bytes out, bytes in, each with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "krncomm.h"

namespace krn {

using Clock = std::chrono::steady_clock;

class Link {
public:
    virtual ~Link() = default;
    // Hands all bytes to the device; KRN_ERR_SEND when the device has gone away.
    virtual KRNRESULT Write(std::span<const uint8_t> bytes, Clock::time_point deadline) = 0;
    // Appends what arrives, waiting until deadline for the first byte: KRNOK with bytes,
    // KRN_ERR_TIMEOUT with none, KRN_ERR_RECV when the device has gone away.
    virtual KRNRESULT Read(std::vector<uint8_t>& out, Clock::time_point deadline) = 0;
};

// A serial device through termios, raw, 8 data bits, no parity, one stop bit.
KRNRESULT OpenSerialLink(const std::string& path, int32_t baud, std::unique_ptr<Link>& link);

// The process's in-process virtual brick (the device named "sim"); KRN_ERR_BUSY while
// another port has it open.
KRNRESULT OpenSimLink(bool echo, std::unique_ptr<Link>& link);

inline constexpr char kSimDevice[] = "sim";

}  // namespace krn
