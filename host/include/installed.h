// Where the kit's installed files are, found from the running program, so that an install
// under any prefix uses its own.
#pragma once

#include <string>

namespace vimbo {

// The data folder (vimbodef.h, the examples): share/vimbo under the prefix of the running
// program when that folder exists, else the one of the prefix the kit was built for.
std::string DataFolder();

// The documentation folder (the manuals), chosen the same way.
std::string DocFolder();

}  // namespace vimbo
