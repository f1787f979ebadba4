// Public face of the communication library (libkrncomm.so): result codes, the reference
// counted port, protocol and session interfaces, and their create functions. Every object
// is safe to call from several threads; every call blocks until it is complete.
#pragma once

#include <cstdint>

#include "krn_commandrecord.h"

#define KRNCOMM_API __attribute__((visibility("default")))

using KRNRESULT = int32_t;  // bit 31 set means failure

constexpr KRNRESULT KrnCode(uint32_t value) { return static_cast<KRNRESULT>(value); }

constexpr KRNRESULT KRNOK = 0;
constexpr KRNRESULT KRN_STATE_SESS_DOWNLOAD = KrnCode(0x00010000);
constexpr KRNRESULT KRN_STATE_SESS_IMMEDIATE = KrnCode(0x00020000);
constexpr KRNRESULT KRN_STATE_SESS_DIAGNOSE = KrnCode(0x00040000);
constexpr KRNRESULT KRN_STATE_SESS_BUSY = KrnCode(0x00070000);
constexpr KRNRESULT KRNOK_PENDING = KrnCode(0x21000001);

constexpr KRNRESULT KRN_ERR_GENERIC = KrnCode(0xE1000000);
constexpr KRNRESULT KRN_ERR_BADPARM = KrnCode(0xE1000001);
constexpr KRNRESULT KRN_ERR_NOTIMPLEMENTED = KrnCode(0xE1000002);
constexpr KRNRESULT KRN_ERR_NOMEMORY = KrnCode(0xE1000003);
constexpr KRNRESULT KRN_ERR_OVERFLOW = KrnCode(0xE1000004);
constexpr KRNRESULT KRN_ERR_ALREADYOPEN = KrnCode(0xE1000101);
constexpr KRNRESULT KRN_ERR_CLOSED = KrnCode(0xE1000102);
constexpr KRNRESULT KRN_ERR_BUSY = KrnCode(0xE1000103);
constexpr KRNRESULT KRN_ERR_NOMORE = KrnCode(0xE1000104);
constexpr KRNRESULT KRN_ERR_TIMEOUT = KrnCode(0xE1000105);
constexpr KRNRESULT KRN_ERR_INVALIDSTATE = KrnCode(0xE1000106);
constexpr KRNRESULT KRN_ERR_NOTFOUND = KrnCode(0xE1000107);
constexpr KRNRESULT KRN_ERR_ABORT = KrnCode(0xE1000108);
constexpr KRNRESULT KRN_ERR_OPEN = KrnCode(0xE1000110);
constexpr KRNRESULT KRN_ERR_SEND = KrnCode(0xE1000111);
constexpr KRNRESULT KRN_ERR_RECV = KrnCode(0xE1000112);
constexpr KRNRESULT KRN_ERR_DEVICECONTROL = KrnCode(0xE1000113);
constexpr KRNRESULT KRN_ERR_GETTHROUGHPUT = KrnCode(0xE1000114);
constexpr KRNRESULT KRN_ERR_SETTIMEOUT = KrnCode(0xE1000115);
constexpr KRNRESULT KRN_ERR_GETTIMEOUT = KrnCode(0xE1000116);
constexpr KRNRESULT KRN_ERR_CREATETHREAD = KrnCode(0xE1000117);
constexpr KRNRESULT KRN_ERR_NOPORTSET = KrnCode(0xE1000118);
constexpr KRNRESULT KRN_ERR_NOPROTOCOLSET = KrnCode(0xE1000119);
constexpr KRNRESULT KRN_ERR_FLUSH = KrnCode(0xE100011A);
constexpr KRNRESULT KRN_ERR_CANTABORT = KrnCode(0xE100011B);
constexpr KRNRESULT KRN_ERR_SENDCOMMAND = KrnCode(0xE100011C);
constexpr KRNRESULT KRN_ERR_PROT_BADHEADER = KrnCode(0xE1000201);
constexpr KRNRESULT KRN_ERR_PROT_BADCHECKSUM = KrnCode(0xE1000202);
constexpr KRNRESULT KRN_ERR_PROT_BADPACKETLEN = KrnCode(0xE1000203);
constexpr KRNRESULT KRN_ERR_PROT_EXCEEDRETRIES = KrnCode(0xE1000204);
constexpr KRNRESULT KRN_ERR_PROT_NACK = KrnCode(0xE1000205);
constexpr KRNRESULT KRN_ERR_PROT_STATSDISABLED = KrnCode(0xE1000206);
constexpr KRNRESULT KRN_ERR_SESS_NOREQUEST = KrnCode(0xE1000301);
constexpr KRNRESULT KRN_ERR_ABORT_ALREADYREQUESTED = KrnCode(0xE1000302);
constexpr KRNRESULT KRN_ERR_DIAG_NOTOWER = KrnCode(0xE1000340);

// Opaque description of one device, filled in by device enumeration.
struct KrnDeviceInfo {
    unsigned char bytes[264];
};
static_assert(sizeof(KrnDeviceInfo) == 264);

// The device path in a description that FindFirstDevice or FindNextDevice filled in (a name
// a program offered, such as "sim"); "" for any other bytes. The text lives in info.
KRNCOMM_API const char* KrnDevicePath(const KrnDeviceInfo* info);

// What IKrnSession::Configure(what, value) sets (docs/protocol.md).
constexpr int32_t KRN_CONFIGURE_DEFAULTS = 0;  // value ignored: everything back to the settings
constexpr int32_t KRN_CONFIGURE_LIST = 1;      // 0: ExecuteList stops at a failed record; 1: goes on
constexpr int32_t KRN_CONFIGURE_RETRIES = 2;   // retries after the first attempt, 0 to 1000
constexpr int32_t KRN_CONFIGURE_TIMEOUT = 3;   // ms added to each wait for the wire time, 1 to 60000

// The name the tools show for a result code ("KRNOK", "KRN_ERR_TIMEOUT", ...; unknown
// codes give "ERROR UNKNOWN !!!!!!"). The text is static.
KRNCOMM_API const char* KrnResultName(KRNRESULT code);

class IKrnPort {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IKrnPort() = default;
};

class IKrnProtocol {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual KRNRESULT GetPort(IKrnPort** port) = 0;  // adds a reference for the caller

protected:
    virtual ~IKrnProtocol() = default;
};

class IKrnSession {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual KRNRESULT Configure(int32_t a, int32_t b) = 0;
    virtual KRNRESULT GetProtocol(IKrnProtocol** protocol) = 0;  // adds a reference
    virtual KRNRESULT FindFirstDevice(KrnDeviceInfo* info) = 0;
    virtual KRNRESULT FindNextDevice(const KrnDeviceInfo* previous, KrnDeviceInfo* next) = 0;
    virtual KRNRESULT OpenDevice(const KrnDeviceInfo* info) = 0;
    virtual KRNRESULT CloseDevice() = 0;
    virtual KRNRESULT ExecuteList(KRN_COMMANDRECORD* first, int32_t* out, int32_t flags) = 0;
    virtual KRNRESULT Execute(KRN_COMMANDRECORD* record, int32_t* out, int32_t flags) = 0;

protected:
    virtual ~IKrnSession() = default;
};

// How long exchanges may take on a protocol: its line speed, its deadline per exchange
// (VIMBO_DEADLINE_MS), and how long the first attempt of one exchange waits for the reply (the
// wire time of the command and its reply at the line speed, plus the margin VIMBO_TIMEOUT_MS),
// which is the least deadline at which that exchange can be answered.
struct KrnExchangeTiming {
    int32_t baud;
    int32_t deadlineMs;
    int32_t firstAttemptMs;  // rounded up to the next millisecond
};

// Fills in timing for an exchange of commandLength command bytes and replyExpected reply
// bytes; KRN_ERR_BADPARM for a protocol this library did not make, or no timing.
KRNCOMM_API KRNRESULT KrnGetExchangeTiming(IKrnProtocol* protocol, uint32_t commandLength, uint32_t replyExpected,
                                           KrnExchangeTiming* timing);

// Create functions: null on failure; the caller owns one reference to the result. An object
// keeps its own reference to its argument, so the caller may release its own right after.
struct KRNCOMM_API KrnPort_RS232_Win32__ThreadSafe {
    static IKrnPort* create();
};
struct KRNCOMM_API KrnProtocol_IR__ThreadSafe {
    static IKrnProtocol* create(IKrnPort* port);
};
struct KRNCOMM_API KrnProtocol_Radio__ThreadSafe {
    static IKrnProtocol* create(IKrnPort* port);
};
struct KRNCOMM_API KrnSession__ThreadSafe {
    static IKrnSession* create(IKrnProtocol* protocol);
};
