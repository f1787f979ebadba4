// The devices the library opens itself, and those programs offer it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "krn_link.h"

namespace krn {

// A serial device through termios, raw, 8 data bits, no parity, one stop bit.
KRNRESULT OpenSerialLink(const std::string& path, int32_t baud, std::unique_ptr<Link>& link);

// The maker a program offered for path (KrnOfferDevice), or null.
LinkMaker OfferedDevice(const std::string& path);

}  // namespace krn
