// Exchanges of the IR and radio protocols, and their create functions.
#include "protocol.h"

#include <sys/random.h>

#include <algorithm>
#include <new>
#include <optional>

#include "setting_reader.h"

namespace krn {
namespace {

constexpr uint8_t kPing = 0x10;
constexpr int kMaxOverruled = 2;

// A number no earlier session is likely to have had.
uint32_t NewSession() {
    uint32_t session = 0;
    if (getrandom(&session, sizeof session, GRND_NONBLOCK) != sizeof session) {
        session = static_cast<uint32_t>(Clock::now().time_since_epoch().count() * 2654435761u);
    }
    return session;
}

}  // namespace

CKrnProtocol::CKrnProtocol(CKrnPort* port, const ProtocolVariant& variant)
    : m_port(port), m_variant(variant), m_baud(variant.defaultBaud), m_retries(kDefaultRetries),
      m_timeoutMs(kDefaultTimeoutMs), m_deadlineMs(kDefaultDeadlineMs) {
    m_port->AddRef();
    LoadSettings();
}

CKrnProtocol::~CKrnProtocol() { m_port->Release(); }

void CKrnProtocol::LoadSettings() {
    m_baud = static_cast<int32_t>(SettingNumber(kBaudSetting, m_variant.defaultBaud, 1, 4'000'000));
    m_retries = static_cast<int32_t>(SettingNumber(kRetriesSetting, kDefaultRetries, 0, kMaxRetries));
    m_timeoutMs =
        static_cast<int32_t>(SettingNumber(kTimeoutSetting, kDefaultTimeoutMs, 1, kMaxTimeoutMs));
    m_deadlineMs =
        static_cast<int32_t>(SettingNumber(kDeadlineSetting, kDefaultDeadlineMs, 1, kMaxDeadlineMs));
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
    m_cellDecoder.Reset();
    m_cells = false;
    m_cleanInCells = 0;
    m_cleanBeforeFrames = 1;
    m_tryingFrames = false;
    m_session = NewSession();
    // A ping is harmless to repeat, so it carries the resync that makes the brick forget the
    // last command of an earlier session: the next command can never pass for a repeat. It
    // also gives the brick the new session's number, which ties every frame in cells to it.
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

namespace {

// Which of the command's cells the next burst carries. After an attempt that heard the brick:
// what the brick asked for; without a request, or once part of the reply has come (the brick
// has the command), only the head, which the brick answers with its reply when it has the
// command, else with a request. A request after part of the reply means the head was lost on
// the way, so the head goes again, but not for ever: that part may have been noise that
// passed a cell's check. A brick never answers the head of a resync from memory.
class NextBurst {
public:
    NextBurst(const std::vector<Cell>& cells, bool resync) : m_cells(cells), m_resync(resync) {}

    void Encode(size_t preamble, std::vector<uint8_t>& out) const {
        if (m_wanted.empty()) {
            EncodeBurst(kToBrickSync, m_cells, preamble, out);
            return;
        }
        std::vector<Cell> burst;
        for (uint8_t index : m_wanted) burst.push_back(m_cells[index]);
        EncodeBurst(kToBrickSync, burst, preamble, out);
    }

    void After(const std::optional<Cell>& nak, bool replyCells, bool sentInCells) {
        m_replied = (m_replied || replyCells) && !m_resync;
        if (nak && (!m_replied || ++m_overruled > kMaxOverruled)) {
            m_wanted = RequestedCells(*nak, m_cells.size());
            m_overruled = 0;
        } else if (sentInCells) {
            m_wanted = {kHeadIndex};
        }
    }

private:
    const std::vector<Cell>& m_cells;
    bool m_resync;
    std::vector<uint8_t> m_wanted;  // empty: all of them
    bool m_replied = false;         // some of the reply came: the brick has the command
    int m_overruled = 0;            // requests since then answered with the head alone
};

bool FromBrick(const DecodedFrame& frame) {
    return frame.type == static_cast<uint8_t>(FrameType::kReply) || frame.type == static_cast<uint8_t>(FrameType::kNak);
}

}  // namespace

KRNRESULT CKrnProtocol::Listen(const Attempt& attempt, CellAssembler& answer, Heard& heard,
                               std::vector<uint8_t>& reply) {
    Link* link = m_port->GetLink();
    const auto margin = std::chrono::milliseconds(m_timeoutMs.load());
    // A reply still arriving is waited for as long as its bytes keep coming; a burst of cells
    // is over once the line has been quiet for a few byte times.
    const auto stillComing = WireTime(16) + margin;
    const auto burstOver = WireTime(4) + std::chrono::milliseconds(5);
    const size_t echoed = m_variant.echo ? attempt.sent : 0;
    auto deadline = attempt.expected;
    bool cellsCame = false;  // the brick sent cells: its burst ends with a pause
    std::vector<uint8_t> bytes;
    std::vector<DecodedFrame> frames;
    std::vector<Cell> cells;
    while (!heard.again || cellsCame) {
        bytes.clear();
        frames.clear();
        cells.clear();
        const KRNRESULT read = link->Read(bytes, deadline);
        const bool quiet = read == KRN_ERR_TIMEOUT;
        if (quiet) {
            // A frame still open now will never be completed (noise that looked like a
            // header, or a frame that lost bytes); the bytes after its start may hold the reply.
            while (m_decoder.InFrame()) m_decoder.Abandon(frames);
            m_cellDecoder.Reset();
        } else if (read != KRNOK) {
            return read;
        } else {
            heard.bytes += bytes.size();
            m_decoder.Feed(bytes, frames);
            m_cellDecoder.Feed(bytes, cells);
        }
        for (const Cell& cell : cells) {
            cellsCame = true;
            if (cell.index == kNakIndex) {
                heard.nak = cell;
                heard.again = true;
            } else {
                answer.Add(cell);
                heard.replyCells = true;
            }
        }
        if (!quiet) {
            // In cells the brick answers in bursts, which end with a pause.
            const bool burst = (attempt.inCells || cellsCame) && heard.bytes > echoed;
            deadline = burst ? std::min(attempt.limit, Clock::now() + burstOver)
                             : std::min(attempt.limit, std::max(deadline, Clock::now() + stillComing));
        }
        for (DecodedFrame& decoded : frames) {
            // Echoes of our own frames and stale replies are passed over.
            if (!FromBrick(decoded) || decoded.sequence != attempt.sequence) continue;
            if (decoded.type == static_cast<uint8_t>(FrameType::kReply) && decoded.crcOk) {
                reply = std::move(decoded.payload);
                m_cells = false;  // a whole frame got through: the line carries frames
                m_cleanInCells = 0;
                m_cleanBeforeFrames = 1;
                m_tryingFrames = false;
                return KRNOK;
            }
            // A NAK, or our reply damaged on the way: no use waiting out the attempt.
            heard.again = true;
        }
        if (quiet) break;
    }
    return KRN_ERR_TIMEOUT;
}

bool CKrnProtocol::TakeCellReply(const CellAssembler& answer, uint8_t sequence, bool firstAttempt,
                                 std::vector<uint8_t>& reply) {
    const std::optional<CellHead> head = answer.Head();
    uint32_t session = m_session;
    if (!head || head->sequence != sequence || answer.Decode(session, reply) != CellAssembler::Result::kDecoded) {
        return false;
    }
    // A line that carries cells at the first attempt again and again may carry whole frames again.
    m_cleanInCells = firstAttempt ? m_cleanInCells + 1 : 0;
    if (m_cleanInCells >= m_cleanBeforeFrames) {
        m_cells = false;
        m_cleanInCells = 0;
        m_tryingFrames = true;
    }
    return true;
}

KRNRESULT CKrnProtocol::Send(FrameType type, std::span<const uint8_t> command, uint32_t replyExpected,
                             std::vector<uint8_t>& reply) {
    if (command.empty()) return KRN_ERR_BADPARM;
    if (command.size() > kMaxPayload) return KRN_ERR_PROT_BADPACKETLEN;
    Link* link = m_port->GetLink();
    const bool resync = type == FrameType::kResync;
    const uint8_t sequence = ++m_sequence;
    std::vector<uint8_t> payload;
    if (resync) AppendSession(m_session, payload);
    payload.insert(payload.end(), command.begin(), command.end());
    if (payload.size() > kMaxPayload) return KRN_ERR_PROT_BADPACKETLEN;
    std::vector<uint8_t> frame;
    EncodeFrame(type, sequence, payload, m_variant.preamble, frame);
    const std::vector<Cell> cells = FrameCells(m_session, sequence, resync, command);

    const auto margin = std::chrono::milliseconds(m_timeoutMs.load());
    const size_t replySize = std::min<size_t>(replyExpected, kMaxPayload);
    const auto burstBytes = [this](size_t payload) {
        return m_variant.preamble + kCellCopies * CellCount(payload) * kCellSize;
    };
    const auto giveUp = Clock::now() + std::chrono::milliseconds(m_deadlineMs.load());
    bool heardAnything = false;
    int32_t silent = 0;  // attempts in a row without a sign of the brick
    bool first = true;
    bool frameNext = false;  // the line was dark just now: the next attempt goes as a frame
    NextBurst next(cells, resync);
    CellAssembler answer;  // the reply's cells, gathered over the attempts
    std::vector<uint8_t> out;

    for (;;) {
        const bool inCells = m_cells && !frameNext;
        out.clear();
        if (inCells) {
            next.Encode(m_variant.preamble, out);
        } else {
            out = frame;
        }
        const size_t replyBytes = inCells ? burstBytes(replySize) : FrameSize(m_variant.preamble, replySize);
        const size_t longestReply = inCells ? burstBytes(kMaxPayload) : FrameSize(m_variant.preamble, kMaxPayload);
        const auto start = Clock::now();
        const KRNRESULT written = link->Write(out, start + WireTime(out.size()) + margin);
        if (written == KRN_ERR_SEND) return written;
        // No attempt waits beyond the exchange's deadline.
        Attempt attempt{sequence, inCells, out.size()};
        attempt.limit = std::min(giveUp, start + WireTime(out.size() + longestReply) + margin);
        attempt.expected = std::min(attempt.limit, start + WireTime(out.size() + replyBytes) + margin);
        if (silent > 0 && !resync) {
            // The brick answered this session before: a silence is most likely a break in the
            // line of sight, which the retries must outlast. An open's ping is not drawn out,
            // so that a port without a brick is given up soon.
            const auto dark = start + std::chrono::milliseconds(kDarkWaitMs);
            attempt.expected = std::min(giveUp, std::max(attempt.expected, dark));
            attempt.limit = std::max(attempt.limit, attempt.expected);
        }
        Heard heard;
        const KRNRESULT listened = Listen(attempt, answer, heard, reply);
        if (listened != KRN_ERR_TIMEOUT) return listened;
        if (TakeCellReply(answer, sequence, first, reply)) return KRNOK;
        first = false;
        heard.again = heard.again || heard.replyCells;
        heardAnything = heardAnything || heard.bytes > 0;
        // Bytes beyond our echo are the brick's, even broken: on a noisy line it is there,
        // and only the exchange's deadline ends the trying. Silence is counted.
        const bool brickHeard = heard.bytes > (m_variant.echo ? out.size() : 0) || heard.again;
        // After an attempt that heard nothing of the brick the line was dark, not noisy, and
        // damage right after one is most likely the edge of that break: a frame goes next, as
        // it costs a fraction of the cells where the line is clear again.
        frameNext = !brickHeard || (silent > 0 && !inCells);
        silent = brickHeard ? 0 : silent + 1;
        if (!brickHeard) {
            m_tryingFrames = false;  // a dark line says nothing of its noise
        } else {
            // The line damages frames: the next attempts go in cells.
            next.After(heard.nak, heard.replyCells, inCells);
            if (!inCells && m_tryingFrames) {
                // The frames tried again were damaged at once: the line is noisy, not broken.
                m_cleanBeforeFrames = std::min(2 * m_cleanBeforeFrames, kMostCleanBeforeFrames);
            }
            m_tryingFrames = false;
            m_cells = true;
            m_cleanInCells = 0;
        }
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
