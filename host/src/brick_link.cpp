// The tools' brick link, its command records, and the set-up and tear-down of the GUI's link.
#include "brick_link.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "krn_link.h"
#include "settings.h"
#include "sim/in_process.h"

// InitLink fills both globals and CloseLink clears them. The session pointer and the link each
// hold a reference of their own, and when InitLink returns either both are set or both are null.
IKrnSession* g_pSession = nullptr;
CBrickLink* g_pLink = nullptr;

namespace {

// Four characters without a closing NUL, so the tag is copied by size and must not be used as a
// string.
constexpr char kRecordTag[4] = {'_', 'K', 'C', 'R'};

// Only negative results are failures here, whereas Detect compares with KRNOK and stops on
// anything else.
bool Failed(KRNRESULT r) { return r < 0; }

}  // namespace

CCommandRecord::CCommandRecord() { std::memcpy(tag, kRecordTag, sizeof tag); }

CCommandRecord::~CCommandRecord() = default;

void CCommandRecord::OwnCommand(std::unique_ptr<unsigned char[]> bytes, uint32_t length) {
    m_command = std::move(bytes);
    // command points into the buffer that m_command owns, so it is valid only as long as this
    // record and until the next OwnCommand.
    command = m_command.get();
    commandLength = length;
}

// Attach refuses a null session; the link then has none, and calls that need one return
// KRN_ERR_NOPROTOCOLSET.
CBrickLink::CBrickLink(IKrnSession* session) { Attach(session); }

CBrickLink::~CBrickLink() {
    if (m_session) {
        m_session->Release();
    }
}

KRNRESULT CBrickLink::Attach(IKrnSession* session) {
    if (!session) {
        return KRN_ERR_BADPARM;
    }
    // Reference the new session before letting go of the old one, which may be the same.
    session->AddRef();
    if (m_session) {
        m_session->Release();
    }
    m_session = session;
    return KRNOK;
}

// Tries the devices in turn until one opens, then closes it again: this only picks m_device, and
// Connect opens it for use. When none opens, the result is that of the search call that ended the
// loop.
KRNRESULT CBrickLink::Detect() {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    KRNRESULT r = m_session->FindFirstDevice(&m_device);
    while (r == KRNOK) {
        if (Open() == KRNOK) {
            // Detect only finds the brick: Connect opens the device again, which it would refuse
            // while open (KRN_ERR_ALREADYOPEN).
            m_session->CloseDevice();
            return KRNOK;
        }
        // The same variable is the device to continue from and the place for the next one, so no
        // earlier candidate is kept.
        r = m_session->FindNextDevice(&m_device, &m_device);
    }
    return r;
}

KRNRESULT CBrickLink::ConnectTo(const KrnDeviceInfo* device) {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    if (!device) {
        return KRN_ERR_BADPARM;
    }
    // Kept as a copy, so the caller's structure may go away and Connect can open the same device
    // later.
    m_device = *device;
    return Open();
}

// Opens whatever m_device holds, so Detect or ConnectTo has to choose a device first.
KRNRESULT CBrickLink::Connect() {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    return Open();
}

KRNRESULT CBrickLink::Open() {
    // Does not test m_session; each caller has done so.
    m_lastOpen = m_session->OpenDevice(&m_device);
    return m_lastOpen;
}

KRNRESULT CBrickLink::Disconnect() {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    return m_session->CloseDevice();
}

KRNRESULT CBrickLink::Configure(int32_t a, int32_t b) {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    return m_session->Configure(a, b);
}

// Sends one command made of the opcode and a copy of data, so data may be freed after the call.
// The result tells only how sending went; the reply's content is not checked here.
KRNRESULT CBrickLink::SendCommand(unsigned char opcode, const void* data, uint32_t length,
                                  void* reply, uint32_t replyLength) {
    if (!m_session) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    // The opcode takes one byte more than the data, and the count must still fit.
    if ((!data && length > 0) || length == std::numeric_limits<uint32_t>::max()) {
        return KRN_ERR_BADPARM;
    }
    // Neither allocation throws. If just one succeeds, the unique_ptr frees the bytes and the
    // delete below frees the record.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]);
    CCommandRecord* record = new (std::nothrow) CCommandRecord;
    if (!bytes || !record) {
        delete record;
        return KRN_ERR_NOMEMORY;
    }
    bytes[0] = opcode;
    if (length > 0) {
        std::memcpy(&bytes[1], data, length);
    }
    record->OwnCommand(std::move(bytes), length + 1);
    record->replyCapacity = reply ? replyLength : 0;
    // The expected length is set even without a reply buffer: the brick still answers, but with
    // capacity 0 nothing is kept.
    record->replyExpected = replyLength;
    record->reply = static_cast<unsigned char*>(reply);

    const KRNRESULT r = m_session->Execute(record, nullptr, 0);
    // A pending record is the session's now, which deletes it through the virtual destructor.
    if (r != KRNOK_PENDING) {
        delete record;
    }
    return r;
}

ProtocolCreate ProtocolFor(int32_t brickType) {
    // Every type other than BRICK_DAXTRON gets the infrared protocol.
    return brickType == BRICK_DAXTRON ? &KrnProtocol_Radio__ThreadSafe::create
                                      : &KrnProtocol_IR__ThreadSafe::create;
}

IKrnSession* CreateSession(int32_t brickType) {
    // The link reads its settings as the tools do, from the settings file as well, and the tools
    // speak to the virtual brick inside the process as the port "sim".
    KrnSetSettingReader(&vimbo::FindSetting);
    vimbo::sim::OfferInProcessBrick();
    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    if (!port) {
        return nullptr;
    }
    IKrnProtocol* protocol = ProtocolFor(brickType)(port);
    port->Release();
    if (!protocol) {
        return nullptr;
    }
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    protocol->Release();
    return session;
}

KeySetting UnlockKeySetting(int32_t brickType) {
    if (brickType == BRICK_DAXTRON) {
        return {vimbo::kUnlockPhraseSetting, vimbo::kDefaultUnlockPhrase.size()};
    }
    return {vimbo::kUnlockKeySetting, vimbo::kDefaultUnlockKey.size()};
}

std::optional<std::string> UnlockKey(int32_t brickType) {
    const KeySetting setting = UnlockKeySetting(brickType);
    std::string key = vimbo::Setting(setting.name, brickType == BRICK_DAXTRON ? vimbo::kDefaultUnlockPhrase
                                                                              : vimbo::kDefaultUnlockKey);
    const bool printable = std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    // A key of the wrong length is refused, not padded or cut: \"VMB\" fails where 4 characters
    // are needed. Tabs, control characters and bytes from 0x7F up fail too.
    if (key.size() != setting.length || !printable) {
        return std::nullopt;
    }
    return key;
}

std::optional<std::array<uint8_t, 5>> KernoKey() {
    const std::string text = vimbo::Setting(vimbo::kKernoKeySetting, vimbo::kDefaultKernoKey);
    std::array<uint8_t, 5> key{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < key.size(); ++i) {
        // Testing for the end first keeps the read inside the text; the comma is stepped over in
        // the same expression.
        if (i > 0 && (at == end || *at++ != ',')) {
            return std::nullopt;
        }
        unsigned value = 0;
        // from_chars takes no leading space or sign, so \"1, 3\" fails at the second number, as
        // does an empty field. 256 parses but is over a byte's range.
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value > 255) {
            return std::nullopt;
        }
        key[i] = static_cast<uint8_t>(value);
        at = next;
    }
    // Anything after the fifth number, even a comma, makes the whole key invalid.
    if (at != end) {
        return std::nullopt;
    }
    return key;
}

namespace {

// The session must lead back to its protocol and port: a link without them is no link.
bool SessionIsComplete(IKrnSession* session) {
    IKrnProtocol* protocol = nullptr;
    if (Failed(session->GetProtocol(&protocol)) || !protocol) {
        return false;
    }
    IKrnPort* port = nullptr;
    const KRNRESULT r = protocol->GetPort(&port);
    if (port) {
        port->Release();
    }
    protocol->Release();
    // The port has been released by now; the pointer is only compared with null, not used.
    return !Failed(r) && port;
}

}  // namespace

bool InitLink(int32_t brickType) {
    // A link still open from before would otherwise be lost with its session reference.
    CloseLink();
    g_pSession = CreateSession(brickType);
    if (!g_pSession || !SessionIsComplete(g_pSession)) {
        CloseLink();
        return false;
    }
    g_pLink = new (std::nothrow) CBrickLink(g_pSession);
    // The order matters: Detect chooses the device that Connect opens.
    if (!g_pLink || Failed(g_pLink->Detect()) || Failed(g_pLink->Connect())) {
        CloseLink();
        return false;
    }
    return true;
}

// May be called at any time, also twice or after a half-finished InitLink. The link's own
// reference keeps the session alive until its destructor releases it.
void CloseLink() {
    if (g_pSession) {
        g_pSession->Release();
        g_pSession = nullptr;
    }
    if (g_pLink) {
        delete g_pLink;
        g_pLink = nullptr;
    }
}

KRNRESULT UnlockBrick(int32_t brickType) {
    if (!g_pLink) {
        return KRN_ERR_NOPROTOCOLSET;
    }
    const std::optional<std::string> key = UnlockKey(brickType);
    if (!key) {
        return KRN_ERR_BADPARM;
    }
    // Needs InitLink first. No reply buffer is passed, so the brick's answer is expected but not
    // kept.
    return g_pLink->SendCommand(kUnlockOpcode, key->data(), static_cast<uint32_t>(key->size()),
                                nullptr, kUnlockReplyLength);
}
