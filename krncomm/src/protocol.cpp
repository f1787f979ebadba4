// Exchanges of the IR and radio protocols, and their create functions.
#include "protocol.h"

#include <algorithm>
#include <new>

#include "settings.h"

namespace krn {
namespace {

constexpr uint8_t kPing = 0x10;

}  // namespace

CKrnProtocol::CKrnProtocol(CKrnPort* port, const ProtocolVariant& variant)
    : m_port(port), m_variant(variant), m_baud(variant.defaultBaud), m_retries(kDefaultRetries),
      m_timeoutMs(kDefaultTimeoutMs) {
    m_port->AddRef();
    LoadSettings();
}

CKrnProtocol::~CKrnProtocol() { m_port->Release(); }

void CKrnProtocol::LoadSettings() {
    m_baud = static_cast<int32_t>(vimbo::SettingNumber(vimbo::kBaudSetting, m_variant.defaultBaud, 1, 4'000'000));
    m_retries = static_cast<int32_t>(vimbo::SettingNumber(vimbo::kRetriesSetting, kDefaultRetries, 0, kMaxRetries));
    m_timeoutMs =
        static_cast<int32_t>(vimbo::SettingNumber(vimbo::kTimeoutSetting, kDefaultTimeoutMs, 1, kMaxTimeoutMs));
}

KRNRESULT CKrnProtocol::GetPort(IKrnPort** port) {
    if (port == nullptr) return KRN_ERR_BADPARM;
    m_port->AddRef();
    *port = m_port;
    return KRNOK;
}

KRNRESULT CKrnProtocol::Open(const std::string& path) {
    std::lock_guard lock(m_port->Lock());
    const KRNRESULT opened = m_port->Open(path, m_baud, m_variant.echo);
    if (opened != KRNOK) return opened;
    m_decoder = FrameDecoder();
    // A ping is harmless to repeat, so it carries the resync that makes the brick forget the
    // last command of an earlier session: the next command can never pass for a repeat.
    const uint8_t ping[] = {kPing};
    std::vector<uint8_t> reply;
    KRNRESULT probed = Send(FrameType::kResync, ping, 1, reply);
    if (probed == KRN_ERR_PROT_EXCEEDRETRIES || probed == KRN_ERR_DIAG_NOTOWER) probed = KRN_ERR_TIMEOUT;
    if (probed != KRNOK) m_port->Close();
    return probed;
}

KRNRESULT CKrnProtocol::Close() {
    std::lock_guard lock(m_port->Lock());
    return m_port->Close();
}

KRNRESULT CKrnProtocol::Exchange(std::span<const uint8_t> command, uint32_t replyExpected,
                                 std::vector<uint8_t>& reply) {
    std::lock_guard lock(m_port->Lock());
    if (!m_port->IsOpen()) return KRN_ERR_CLOSED;
    return Send(FrameType::kCommand, command, replyExpected, reply);
}

Clock::duration CKrnProtocol::WireTime(size_t bytes) const {
    // Ten bits a byte: start, eight data, stop.
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 10'000'000'000 / std::max(1, m_baud.load()));
}

KRNRESULT CKrnProtocol::Send(FrameType type, std::span<const uint8_t> command, uint32_t replyExpected,
                             std::vector<uint8_t>& reply) {
    if (command.empty()) return KRN_ERR_BADPARM;
    if (command.size() > kMaxPayload) return KRN_ERR_PROT_BADPACKETLEN;
    Link* link = m_port->GetLink();
    const uint8_t sequence = ++m_sequence;
    std::vector<uint8_t> frame;
    EncodeFrame(type, sequence, command, m_variant.preamble, frame);

    const auto margin = std::chrono::milliseconds(m_timeoutMs.load());
    const size_t replyFrame = FrameSize(m_variant.preamble, std::min<size_t>(replyExpected, kMaxPayload));
    const auto expected = WireTime(frame.size() + replyFrame) + margin;
    const auto longest = WireTime(frame.size() + FrameSize(m_variant.preamble, kMaxPayload)) + margin;
    // A reply still arriving is waited for as long as its bytes keep coming.
    const auto stillComing = WireTime(16) + margin;
    const size_t echoed = m_variant.echo ? frame.size() : 0;
    const auto giveUp = Clock::now() + kExchangeDeadline;
    bool heardAnything = false;
    int32_t silent = 0;  // attempts in a row without a sign of the brick
    std::vector<uint8_t> bytes;
    std::vector<DecodedFrame> frames;

    for (;;) {
        const auto start = Clock::now();
        const KRNRESULT written = link->Write(frame, start + WireTime(frame.size()) + margin);
        if (written == KRN_ERR_SEND) return written;
        auto deadline = start + expected;
        const auto limit = start + longest;
        size_t heard = 0;     // bytes this attempt, our echo included
        bool again = false;   // the brick asked for the frame again, or its reply came broken
        while (!again) {
            bytes.clear();
            frames.clear();
            const KRNRESULT read = link->Read(bytes, deadline);
            const bool quiet = read == KRN_ERR_TIMEOUT;
            if (quiet) {
                // A frame still open now will never be completed (noise that looked like a
                // header, or a frame that lost bytes); the bytes after its start may hold
                // the reply.
                while (m_decoder.InFrame()) m_decoder.Abandon(frames);
            } else if (read != KRNOK) {
                return read;
            } else {
                heard += bytes.size();
                deadline = std::min(limit, std::max(deadline, Clock::now() + stillComing));
                m_decoder.Feed(bytes, frames);
            }
            for (DecodedFrame& answer : frames) {
                // Echoes of our own frames and stale replies are passed over.
                const bool fromBrick = answer.type == static_cast<uint8_t>(FrameType::kReply) ||
                                       answer.type == static_cast<uint8_t>(FrameType::kNak);
                if (!fromBrick || answer.sequence != sequence) continue;
                if (answer.type == static_cast<uint8_t>(FrameType::kReply) && answer.crcOk) {
                    reply = std::move(answer.payload);
                    return KRNOK;
                }
                // A NAK, or our reply damaged on the way: no use waiting out the attempt.
                again = true;
            }
            if (quiet) break;
        }
        heardAnything = heardAnything || heard > 0;
        // Bytes beyond our echo are the brick's, even broken: on a noisy line it is there,
        // and only the exchange's deadline ends the trying. Silence is counted.
        silent = heard > echoed || again ? 0 : silent + 1;
        if (silent > m_retries || Clock::now() >= giveUp) break;
        // With IR the tower echoes every frame: two attempts without a byte back mean no tower.
        if (m_variant.echo && !heardAnything && silent >= 2) break;
    }
    // With IR, a tower always echoes: hearing nothing at all means there is no tower.
    return m_variant.echo && !heardAnything ? KRN_ERR_DIAG_NOTOWER : KRN_ERR_PROT_EXCEEDRETRIES;
}

CKrnProtocol* AsOurProtocol(IKrnProtocol* protocol) { return dynamic_cast<CKrnProtocol*>(protocol); }

}  // namespace krn

namespace {

IKrnProtocol* CreateProtocol(IKrnPort* port, const krn::ProtocolVariant& variant) {
    krn::CKrnPort* ours = krn::AsOurPort(port);
    if (ours == nullptr) return nullptr;
    return new (std::nothrow) krn::CKrnProtocol(ours, variant);
}

}  // namespace

IKrnProtocol* KrnProtocol_IR__ThreadSafe::create(IKrnPort* port) { return CreateProtocol(port, krn::kInfrared); }

IKrnProtocol* KrnProtocol_Radio__ThreadSafe::create(IKrnPort* port) { return CreateProtocol(port, krn::kRadio); }
