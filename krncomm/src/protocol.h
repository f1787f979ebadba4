// The IR packet protocol and its radio variant over a port: framing (whole frames on a clean
// line, cells once it has shown damage), echo, replies matched to their command by sequence
// number, retries and timeouts scaled to the line speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cells.h"
#include "frame.h"
#include "krncomm.h"
#include "port.h"
#include "ref_counted.h"

namespace krn {

struct ProtocolVariant {
    const char* name;
    int32_t defaultBaud;
    bool echo;        // the tower hears its own transmission
    size_t preamble;  // preamble bytes before every frame the host sends
};

inline constexpr ProtocolVariant kInfrared = {"IR", 2400, true, 2};
inline constexpr ProtocolVariant kRadio = {"radio", 9600, false, 4};

inline constexpr int32_t kDefaultRetries = 8;
inline constexpr int32_t kDefaultTimeoutMs = 150;
inline constexpr int32_t kMaxRetries = 1000;
inline constexpr int32_t kMaxTimeoutMs = 60'000;
// However noisy the line, an exchange that has not been answered by then fails.
inline constexpr int32_t kDefaultDeadlineMs = 30'000;
inline constexpr int32_t kMaxDeadlineMs = 600'000;
// Exchanges in a row that got through in cells at the first attempt before whole frames are
// tried again: one at first, as a line that damaged one exchange is often clear again at the
// next (a break in the line of sight) and a frame costs a fraction of the cells; twice as many
// each time the frame then tried is damaged at once, as the line is noisy, up to this many.
inline constexpr int kMostCleanBeforeFrames = 16;
// Within a session, an attempt after one that heard nothing of the brick listens at least
// this long, so that the retries outlast a break in the line of sight of several seconds.
inline constexpr int32_t kDarkWaitMs = 800;

class CKrnProtocol final : public RefCounted<IKrnProtocol> {
public:
    CKrnProtocol(CKrnPort* port, const ProtocolVariant& variant);
    ~CKrnProtocol() override;

    KRNRESULT GetPort(IKrnPort** port) override;

    // Opens the device and asks whether a brick answers there; KRN_ERR_TIMEOUT when none does.
    KRNRESULT Open(const std::string& path);
    KRNRESULT Close();
    bool IsOpen() const { return m_port->IsOpen(); }

    // One command and its reply, sent again until the brick answers, the retries in a row
    // without a sign of the brick run out, or the exchange's deadline passes.
    KRNRESULT Exchange(std::span<const uint8_t> command, uint32_t replyExpected,
                       std::vector<uint8_t>& reply);

    // Retries in a row that hear nothing of the brick, and the margin added to each wait for
    // the wire time.
    void SetRetries(int32_t retries) { m_retries = retries; }
    void SetTimeoutMs(int32_t ms) { m_timeoutMs = ms; }
    // VIMBO_BAUD, VIMBO_RETRIES, VIMBO_TIMEOUT_MS, VIMBO_DEADLINE_MS, or the defaults.
    void LoadSettings();

    int32_t Baud() const { return m_baud; }
    // The line speed, the deadline and the first attempt's wait of an exchange in whole frames.
    KrnExchangeTiming Timing(size_t commandLength, size_t replyExpected) const;

private:
    // One attempt's bytes on the wire and the times its listening ends: `expected` once the
    // reply should be in, `limit` at the latest however long bytes keep coming.
    struct Attempt {
        uint8_t sequence;
        bool inCells;
        size_t sent;
        Clock::time_point expected{};
        Clock::time_point limit{};
    };
    // What an attempt heard of the brick.
    struct Heard {
        size_t bytes = 0;         // our echo included
        bool again = false;       // the brick asked for the frame again, or its reply came broken
        bool replyCells = false;  // cells of the reply came: the brick has the command
        std::optional<Cell> nak;
    };

    KRNRESULT Send(krn::FrameType type, std::span<const uint8_t> command, uint32_t replyExpected,
                   std::vector<uint8_t>& reply);
    // Reads what the brick sends for an attempt: KRNOK with a whole reply frame, KRN_ERR_TIMEOUT
    // when the attempt is over without one (its reply cells are in `answer`), else the device's
    // failure.
    KRNRESULT Listen(const Attempt& attempt, CellAssembler& answer, Heard& heard, std::vector<uint8_t>& reply);
    // The reply once its cells are complete and sound and carry the command's sequence number.
    bool TakeCellReply(const CellAssembler& answer, uint8_t sequence, bool firstAttempt, std::vector<uint8_t>& reply);
    Clock::duration WireTime(size_t bytes) const;

    CKrnPort* m_port;  // one reference held
    ProtocolVariant m_variant;
    std::atomic<int32_t> m_baud;
    std::atomic<int32_t> m_retries;
    std::atomic<int32_t> m_timeoutMs;
    std::atomic<int32_t> m_deadlineMs;
    // Guarded by the port's lock:
    uint8_t m_sequence = 0;
    uint32_t m_session = 0;  // chosen at random by each open, sent with its resync
    FrameDecoder m_decoder;
    CellDecoder m_cellDecoder{kToHostSync};
    bool m_cells = false;  // the line has shown damage: commands go in cells
    int m_cleanInCells = 0;  // exchanges in a row that cells carried at the first attempt
    int m_cleanBeforeFrames = 1;  // how many of them bring back frames
    bool m_tryingFrames = false;  // back to frames after cells, and no frame got through yet
};

// The library's protocol behind an interface pointer, or null when it is not one of ours.
CKrnProtocol* AsOurProtocol(IKrnProtocol* protocol);

}  // namespace krn
