// Device enumeration and the layout of KrnDeviceInfo.
#pragma once

#include <string>
#include <vector>

#include "krncomm.h"

namespace krn {

// The devices to try, in order: the VIMBO_PORT setting alone when it is given, else the
// serial devices present (/dev/ttyUSB*, /dev/ttyACM*, then /dev/ttyS* that have a UART).
std::vector<std::string> ListDevices();

// Writes a description; false when the path does not fit.
bool DescribeDevice(const std::string& path, uint32_t index, KrnDeviceInfo& info);

// Reads one back; false for a description this library did not write.
bool ReadDevice(const KrnDeviceInfo& info, std::string& path, uint32_t& index);

}  // namespace krn
