// Faults chosen in advance on the air between tower and brick, so that a test can put a
// download through exactly the damage it needs: bytes of a named frame or cell that are lost,
// and times when the line of sight is lost altogether.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vimbo::sim {

// Bytes the host sends that never reach the brick, named by the unit they belong to.
struct Loss {
    enum class Unit { kFrameByte, kCell, kAll };
    int open = 0;           // only after the open'th resync the brick heard (from 1); 0: after any
    int sequence = 0;       // the command's sequence number
    int attempt = 1;        // its attempt, counted from the open
    bool andLater = false;  // and every attempt after it
    Unit unit = Unit::kAll;  // the frame's last byte, both copies of one cell, or everything
    int cell = 0;           // kCell: the cell's index
};

// "seq=5,try=2,cell=4", "open=2,seq=5,try=3-,all", "seq=5,frame"; false for anything else.
bool ParseLoss(std::string_view text, Loss& loss);

// The line of sight is lost for `length` seconds from `start` seconds after the host's first
// byte: nothing passes between tower and brick, either way.
struct Outage {
    double start = 0;
    double length = 0;
};

// "8+0.5": from 8 s on for half a second.
bool ParseOutage(std::string_view text, Outage& outage);

// Follows the host's bytes, which reach the tower whole, frame by frame and cell by cell, and
// says which of them the loss rules take away. A transmission is the preamble and what follows
// it up to the next preamble; the command it belongs to is named by its frame's header or by
// its head cell, and a burst without a head belongs to the command before it.
class LossPlan {
public:
    explicit LossPlan(std::vector<Loss> rules) : m_rules(std::move(rules)) {}

    // One flag a byte, true when it is lost. The bytes that arrived together come together,
    // so that a unit's first bytes can be judged by the ones after them.
    std::vector<bool> Follow(std::span<const uint8_t> bytes);

private:
    enum class State { kBetween, kFrame, kCell };
    // A unit starts at bytes[at].
    void StartUnit(std::span<const uint8_t> bytes, size_t at);
    // The transmission's first unit starts at bytes[at]: it names the command.
    void NameCommand(std::span<const uint8_t> bytes, size_t at);
    void StartCommand(int sequence, bool resync);
    bool Lost() const;

    std::vector<Loss> m_rules;
    State m_state = State::kBetween;
    bool m_named = false;    // the transmission's command is known
    bool m_unitSeen = false;  // a frame or cell since the last preamble
    size_t m_left = 0;       // bytes of the unit still to come, this one included
    int m_cellIndex = -1;    // of the cell being received; -1 until its index byte is seen
    // The transmission's command and attempt:
    int m_sequence = -1;
    int m_attempt = 0;
    // Sessions as the host opened them:
    int m_opens = 0;
    int m_resyncSequence = -1;
    bool m_otherSinceResync = false;
    std::map<int, int> m_attempts;  // by sequence number, since the open
};

}  // namespace vimbo::sim
