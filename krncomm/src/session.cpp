// The session: device search, opening, and the exchange of command records, one caller at a
// time, each call finished when it returns.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "devices.h"
#include "protocol.h"

namespace krn {
namespace {

// Runs command records against one protocol object and copies the replies into the caller's
// buffers, besides listing devices and passing settings on. A record goes through Check first,
// then through Run, which makes the exchange; Execute does this for one record and ExecuteList for
// a chain. One mutex covers the device list, the go-on flag and the calls into the protocol made
// by these methods. A device is normally found with FindFirstDevice and FindNextDevice and then
// handed to OpenDevice before commands are executed.
class CKrnSession final : public RefCounted<IKrnSession> {
public:
    explicit CKrnSession(CKrnProtocol* protocol) : m_protocol(protocol) { m_protocol->AddRef(); }
    // Runs from the last Release of the session and gives back the reference taken in the
    // constructor, so the protocol outlives the session if somebody else still holds it.
    ~CKrnSession() override { m_protocol->Release(); }

    KRNRESULT Configure(int32_t what, int32_t value) override;
    KRNRESULT GetProtocol(IKrnProtocol** protocol) override;
    KRNRESULT FindFirstDevice(KrnDeviceInfo* info) override;
    KRNRESULT FindNextDevice(const KrnDeviceInfo* previous, KrnDeviceInfo* next) override;
    KRNRESULT OpenDevice(const KrnDeviceInfo* info) override;
    KRNRESULT CloseDevice() override;
    KRNRESULT ExecuteList(KRN_COMMANDRECORD* first, int32_t* out, int32_t flags) override;
    KRNRESULT Execute(KRN_COMMANDRECORD* record, int32_t* out, int32_t flags) override;

private:
    KRNRESULT Run(KRN_COMMANDRECORD& record);

    CKrnProtocol* m_protocol;  // one reference held
    std::mutex m_mutex;        // one list or command at a time, so exchanges never interleave
    std::vector<std::string> m_devices;
    bool m_goOn = false;       // ExecuteList goes on after a record that failed
};

// Looks at the record without changing it. A null reply is accepted only with a capacity of 0,
// meaning the caller wants no reply bytes; Run relies on this when it copies. Missing arguments
// give KRN_ERR_BADPARM, a command longer than kMaxPayload gives KRN_ERR_PROT_BADPACKETLEN.
KRNRESULT Check(const KRN_COMMANDRECORD& record) {
    if (record.command == nullptr || record.commandLength == 0 ||
        (record.reply == nullptr && record.replyCapacity > 0)) {
        return KRN_ERR_BADPARM;
    }
    return record.commandLength > kMaxPayload ? KRN_ERR_PROT_BADPACKETLEN : KRNOK;
}

// Each value is checked before it is stored, so a refused call leaves the setting as it was.
// Taking the lock means a change waits for a running list and cannot alter it halfway.
KRNRESULT CKrnSession::Configure(int32_t what, int32_t value) {
    std::lock_guard lock(m_mutex);
    switch (what) {
    // The value is ignored here; the flag is reset and the protocol loads its own settings again.
    case KRN_CONFIGURE_DEFAULTS:
        m_goOn = false;
        m_protocol->LoadSettings();
        return KRNOK;
    case KRN_CONFIGURE_LIST:
        if (value != 0 && value != 1) return KRN_ERR_BADPARM;
        m_goOn = value == 1;
        return KRNOK;
    case KRN_CONFIGURE_RETRIES:
        if (value < 0 || value > kMaxRetries) return KRN_ERR_BADPARM;
        m_protocol->SetRetries(value);
        return KRNOK;
    case KRN_CONFIGURE_TIMEOUT:
        if (value < 1 || value > kMaxTimeoutMs) return KRN_ERR_BADPARM;
        m_protocol->SetTimeoutMs(value);
        return KRNOK;
    default:
        return KRN_ERR_BADPARM;
    }
}

KRNRESULT CKrnSession::GetProtocol(IKrnProtocol** protocol) {
    if (protocol == nullptr) return KRN_ERR_BADPARM;
    // The caller gets a reference of its own and must Release it. No lock is needed, because the
    // pointer is set in the constructor and not changed later.
    m_protocol->AddRef();
    *protocol = m_protocol;
    return KRNOK;
}

KRNRESULT CKrnSession::FindFirstDevice(KrnDeviceInfo* info) {
    if (info == nullptr) return KRN_ERR_BADPARM;
    std::lock_guard lock(m_mutex);
    // Every call takes a new list, even one that then fails, and FindNextDevice goes on from this
    // list.
    m_devices = ListDevices();
    if (m_devices.empty()) return KRN_ERR_NOTFOUND;
    return DescribeDevice(m_devices[0], 0, *info) ? KRNOK : KRN_ERR_OVERFLOW;
}

KRNRESULT CKrnSession::FindNextDevice(const KrnDeviceInfo* previous, KrnDeviceInfo* next) {
    if (previous == nullptr || next == nullptr) return KRN_ERR_BADPARM;
    std::string path;
    uint32_t index = 0;
    if (!ReadDevice(*previous, path, index)) return KRN_ERR_BADPARM;
    std::lock_guard lock(m_mutex);
    // A caller may continue from an info it kept without calling FindFirstDevice on this session;
    // the list is then fetched here.
    if (m_devices.empty()) m_devices = ListDevices();
    // Only the index decides what comes next, not the path. With three devices, index 1 leads to
    // device 2, while index 2 gives 3 >= 3 and so KRN_ERR_NOMORE.
    if (index + 1 >= m_devices.size()) return KRN_ERR_NOMORE;
    return DescribeDevice(m_devices[index + 1], index + 1, *next) ? KRNOK : KRN_ERR_OVERFLOW;
}

KRNRESULT CKrnSession::OpenDevice(const KrnDeviceInfo* info) {
    std::string path;
    uint32_t index = 0;
    if (info == nullptr || !ReadDevice(*info, path, index)) return KRN_ERR_BADPARM;
    std::lock_guard lock(m_mutex);
    return m_protocol->Open(path);
}

KRNRESULT CKrnSession::CloseDevice() {
    std::lock_guard lock(m_mutex);
    return m_protocol->Close();
}

// Expects the mutex to be held and the record to have passed Check. On failure the record is left
// untouched, so replyReceived keeps the 0 its callers set beforehand.
KRNRESULT CKrnSession::Run(KRN_COMMANDRECORD& record) {
    std::vector<uint8_t> reply;
    const KRNRESULT result = m_protocol->Exchange({record.command, record.commandLength}, record.replyExpected, reply);
    if (result != KRNOK) return result;
    // Never more than the buffer holds, and replyReceived counts only what is in it, so a
    // reader that trusts replyReceived stays inside the buffer.
    const size_t kept = std::min<size_t>(reply.size(), record.replyCapacity);
    // With a capacity of 0 the reply pointer may be null, which memcpy must not be given even for
    // no bytes. A reply of 10 bytes with room for 4 copies 4, sets replyReceived to 4 and still
    // counts as KRNOK.
    if (kept > 0) std::memcpy(record.reply, reply.data(), kept);
    record.replyReceived = static_cast<uint32_t>(kept);
    return KRNOK;
}

// An empty chain returns KRNOK with a count of 0. Otherwise the count tells how many records
// succeeded, and the result is that of the first one that failed.
KRNRESULT CKrnSession::ExecuteList(KRN_COMMANDRECORD* first, int32_t* out, int32_t) {
    if (out != nullptr) *out = 0;
    // Checked and cleared before anything is sent, so a bad record sends nothing.
    for (KRN_COMMANDRECORD* record = first; record != nullptr; record = record->next) {
        if (const KRNRESULT checked = Check(*record); checked != KRNOK) return checked;
        record->replyReceived = 0;
    }
    // Held for the whole chain, so a command from another thread waits until the list is through.
    std::lock_guard lock(m_mutex);
    KRNRESULT result = KRNOK;
    int32_t done = 0;
    for (KRN_COMMANDRECORD* record = first; record != nullptr; record = record->next) {
        const KRNRESULT one = Run(*record);
        if (one == KRNOK) {
            ++done;
            continue;
        }
        // Later failures do not replace the first. If the second of three records times out, the
        // list stops with a count of 1; with m_goOn set the third still runs and the count can
        // reach 2, but the timeout is returned either way.
        if (result == KRNOK) result = one;
        // A device that is gone or closed will not come back within this list.
        if (!m_goOn || one == KRN_ERR_RECV || one == KRN_ERR_SEND || one == KRN_ERR_CLOSED) break;
    }
    if (out != nullptr) *out = done;
    return result;
}

KRNRESULT CKrnSession::Execute(KRN_COMMANDRECORD* record, int32_t* out, int32_t) {
    if (out != nullptr) *out = 0;
    if (record == nullptr) return KRN_ERR_BADPARM;
    if (const KRNRESULT checked = Check(*record); checked != KRNOK) return checked;
    record->replyReceived = 0;
    std::lock_guard lock(m_mutex);
    const KRNRESULT result = Run(*record);
    if (out != nullptr) *out = result == KRNOK ? 1 : 0;
    return result;
}

}  // namespace
}  // namespace krn

// Returns null when AsOurProtocol yields no object or memory runs out. The new session starts with
// one reference, which belongs to the caller, and takes its own on the protocol, so the caller's
// reference to that stays the caller's to release.
IKrnSession* KrnSession__ThreadSafe::create(IKrnProtocol* protocol) {
    krn::CKrnProtocol* ours = krn::AsOurProtocol(protocol);
    if (ours == nullptr) return nullptr;
    return new (std::nothrow) krn::CKrnSession(ours);
}
