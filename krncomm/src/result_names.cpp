// The names of the result codes, as the tools show them.
#include <cstdint>
#include <iterator>

#include "krncomm.h"

namespace {

// Turns a result code into a fixed text by walking a constant table of code and name pairs.
// KrnResultName compares the code with each row in turn and hands back the name of the first
// match, or one fixed text when no row matches. The table is built at compile time and not changed
// afterwards, so calls share no mutable state and need no lock or order.
struct ResultName {
    KRNRESULT code;
    const char* name;
};

// Rows are found by code alone, so their order has no effect on the result as long as no code
// appears twice. The name is what gets shown and need not equal the constant's spelling: the row
// for KRN_ERR_FLUSH carries "(CLEAR)" behind it.
constexpr ResultName kResultNames[] = {
    {KRNOK,                          "KRNOK"},
    {KRN_STATE_SESS_DOWNLOAD,        "KRN_STATE_SESS_DOWNLOAD"},
    {KRN_STATE_SESS_IMMEDIATE,       "KRN_STATE_SESS_IMMEDIATE"},
    {KRN_STATE_SESS_DIAGNOSE,        "KRN_STATE_SESS_DIAGNOSE"},
    {KRN_STATE_SESS_BUSY,            "KRN_STATE_SESS_BUSY"},
    {KRNOK_PENDING,                  "KRNOK_PENDING"},
    {KRN_ERR_GENERIC,                "KRN_ERR_GENERIC"},
    {KRN_ERR_BADPARM,                "KRN_ERR_BADPARM"},
    {KRN_ERR_NOTIMPLEMENTED,         "KRN_ERR_NOTIMPLEMENTED"},
    {KRN_ERR_NOMEMORY,               "KRN_ERR_NOMEMORY"},
    {KRN_ERR_OVERFLOW,               "KRN_ERR_OVERFLOW"},
    {KRN_ERR_ALREADYOPEN,            "KRN_ERR_ALREADYOPEN"},
    {KRN_ERR_CLOSED,                 "KRN_ERR_CLOSED"},
    {KRN_ERR_BUSY,                   "KRN_ERR_BUSY"},
    {KRN_ERR_NOMORE,                 "KRN_ERR_NOMORE"},
    {KRN_ERR_TIMEOUT,                "KRN_ERR_TIMEOUT"},
    {KRN_ERR_INVALIDSTATE,           "KRN_ERR_INVALIDSTATE"},
    {KRN_ERR_NOTFOUND,               "KRN_ERR_NOTFOUND"},
    {KRN_ERR_ABORT,                  "KRN_ERR_ABORT"},
    {KRN_ERR_OPEN,                   "KRN_ERR_OPEN"},
    {KRN_ERR_SEND,                   "KRN_ERR_SEND"},
    {KRN_ERR_RECV,                   "KRN_ERR_RECV"},
    {KRN_ERR_DEVICECONTROL,          "KRN_ERR_DEVICECONTROL"},
    {KRN_ERR_GETTHROUGHPUT,          "KRN_ERR_GETTHROUGHPUT"},
    {KRN_ERR_SETTIMEOUT,             "KRN_ERR_SETTIMEOUT"},
    {KRN_ERR_GETTIMEOUT,             "KRN_ERR_GETTIMEOUT"},
    {KRN_ERR_CREATETHREAD,           "KRN_ERR_CREATETHREAD"},
    {KRN_ERR_NOPORTSET,              "KRN_ERR_NOPORTSET"},
    {KRN_ERR_NOPROTOCOLSET,          "KRN_ERR_NOPROTOCOLSET"},
    {KRN_ERR_FLUSH,                  "KRN_ERR_FLUSH(CLEAR)"},
    {KRN_ERR_CANTABORT,              "KRN_ERR_CANTABORT"},
    {KRN_ERR_SENDCOMMAND,            "KRN_ERR_SENDCOMMAND"},
    {KRN_ERR_PROT_BADHEADER,         "KRN_ERR_PROT_BADHEADER"},
    {KRN_ERR_PROT_BADCHECKSUM,       "KRN_ERR_PROT_BADCHECKSUM"},
    {KRN_ERR_PROT_BADPACKETLEN,      "KRN_ERR_PROT_BADPACKETLEN"},
    {KRN_ERR_PROT_EXCEEDRETRIES,     "KRN_ERR_PROT_EXCEEDRETRIES"},
    {KRN_ERR_PROT_NACK,              "KRN_ERR_PROT_NACK"},
    {KRN_ERR_PROT_STATSDISABLED,     "KRN_ERR_PROT_STATSDISABLED"},
    {KRN_ERR_SESS_NOREQUEST,         "KRN_ERR_SESS_NOREQUEST"},
    {KRN_ERR_ABORT_ALREADYREQUESTED, "KRN_ERR_ABORT_ALREADYREQUESTED"},
    {KRN_ERR_DIAG_NOTOWER,           "KRN_ERR_DIAG_NOTOWER"},
};
// The array takes its size from its rows, so adding or dropping one stops the build until this
// number is changed too. It counts rows and does not compare codes.
static_assert(std::size(kResultNames) == 41, "every code of the status line's table, one row each");

}  // namespace

// The result is never null and points to a string literal, so the caller may keep it for the life
// of the process and must not free it.
const char* KrnResultName(KRNRESULT code) {
    for (const ResultName& row : kResultNames) {
        if (row.code == code) return row.name;
    }
    // An unlisted code is no failure for the caller: it gets printable text, though the number
    // itself is not in it.
    return "ERROR UNKNOWN !!!!!!";
}
