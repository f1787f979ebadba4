// Result names: every row of the status line's table, and the unknown codes between them.
#include <gtest/gtest.h>

#include <string>

#include "krncomm.h"

namespace {

// The code is unsigned because values such as 0xE1000000 exceed the int32_t maximum, and a signed
// 32-bit field would make the braced table ill-formed.
struct NameCase {
    uint32_t code;
    const char* name;
};

// Rows sit on both sides of a range's edge, so an off-by-one shows: 0xE1000108 has a name,
// 0xE1000109 and 0xE100010F have none, and 0xE1000110 has one again.
TEST(KrnResultName, RangesMapInCodeOrder) {
    const NameCase cases[] = {
        {0x00000000, "KRNOK"},
        {0x00010000, "KRN_STATE_SESS_DOWNLOAD"},
        {0x00070000, "KRN_STATE_SESS_BUSY"},
        {0x21000001, "KRNOK_PENDING"},
        {0xE1000000, "KRN_ERR_GENERIC"},
        {0xE1000004, "KRN_ERR_OVERFLOW"},
        {0xE1000101, "KRN_ERR_ALREADYOPEN"},
        {0xE1000105, "KRN_ERR_TIMEOUT"},
        {0xE1000108, "KRN_ERR_ABORT"},
        {0xE1000110, "KRN_ERR_OPEN"},
        {0xE100011A, "KRN_ERR_FLUSH(CLEAR)"},
        {0xE100011C, "KRN_ERR_SENDCOMMAND"},
        {0xE1000201, "KRN_ERR_PROT_BADHEADER"},
        {0xE1000204, "KRN_ERR_PROT_EXCEEDRETRIES"},
        {0xE1000206, "KRN_ERR_PROT_STATSDISABLED"},
        {0xE1000301, "KRN_ERR_SESS_NOREQUEST"},
        {0xE1000302, "KRN_ERR_ABORT_ALREADYREQUESTED"},
        {0xE1000340, "KRN_ERR_DIAG_NOTOWER"},
        // Gaps and neighbours of the ranges.
        {0x00030000, "ERROR UNKNOWN !!!!!!"},
        {0xE1000005, "ERROR UNKNOWN !!!!!!"},
        {0xE1000109, "ERROR UNKNOWN !!!!!!"},
        {0xE100010F, "ERROR UNKNOWN !!!!!!"},
        {0xE100011D, "ERROR UNKNOWN !!!!!!"},
        {0xE1000207, "ERROR UNKNOWN !!!!!!"},
        {0xFFFFFFFF, "ERROR UNKNOWN !!!!!!"},
    };
    for (const NameCase& c : cases) {
        // Building a std::string makes this compare characters, not pointers, and requires a
        // non-null name even for unknown codes. EXPECT lets the loop go on after a mismatch, and
        // the hex code tells which row failed.
        EXPECT_EQ(std::string(KrnResultName(KrnCode(c.code))), c.name) << std::hex << c.code;
    }
}

}  // namespace
