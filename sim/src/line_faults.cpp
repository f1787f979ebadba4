// Loss rules by unit and attempt, and line-of-sight outages, as vimbo-sim's options give them.
#include "sim/line_faults.h"

#include <charconv>
#include <cstdlib>

#include "cells.h"
#include "frame.h"

namespace vimbo::sim {
namespace {

// The whole text must be the number: "12x" fails because parsing stops before the x, and empty or
// overflowing text gives an error. A number below min is refused too, but has by then been stored
// in value.
bool Int(std::string_view text, int min, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= min;
}

// strtod needs a terminating zero, which a string_view may lack, hence the copy. NaN fails the
// comparisons and infinity the upper bound.
bool Seconds(std::string_view text, double& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() && value >= 0 && value <= 1e6;
}

// A byte further on, when it has arrived with the others.
std::optional<uint8_t> Peek(std::span<const uint8_t> bytes, size_t at) {
    if (at < bytes.size()) return bytes[at];
    return std::nullopt;
}

}  // namespace

// Takes comma-separated items in any order, such as "cell=3,seq=5,try=2-". One unit (frame, all or
// cell) and one seq are required, and a second of either is refused; open and try may be left out
// and then keep Loss's defaults. After a false return, loss may be partly filled.
bool ParseLoss(std::string_view text, Loss& loss) {
    loss = Loss{};
    bool sequence = false, unit = false;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (eq == std::string_view::npos && (key == "frame" || key == "all") && !unit) {
            loss.unit = key == "frame" ? Loss::Unit::kFrameByte : Loss::Unit::kAll;
            unit = true;
        } else if (key == "cell" && !unit && Int(value, 0, loss.cell) && loss.cell < krn::kNakIndex) {
            loss.unit = Loss::Unit::kCell;
            unit = true;
        } else if (key == "seq" && !sequence && Int(value, 0, loss.sequence) && loss.sequence <= 0xFF) {
            sequence = true;
        } else if (key == "open" && Int(value, 1, loss.open)) {
        } else if (key == "try" && !value.empty()) {
            // "2-" gives attempt 2 and andLater, so attempts 2, 3 and on match; "2" matches the
            // second alone. A bare "-" leaves no digits and fails in Int.
            loss.andLater = value.back() == '-';
            if (!Int(loss.andLater ? value.substr(0, value.size() - 1) : value, 1, loss.attempt)) return false;
        } else {
            return false;
        }
    }
    return sequence && unit;
}

// "1.5+2" is an outage from 1.5 lasting 2 seconds. A start of 0 is accepted, a length of 0 is not.
bool ParseOutage(std::string_view text, Outage& outage) {
    const size_t plus = text.find('+');
    return plus != std::string_view::npos && Seconds(text.substr(0, plus), outage.start) &&
           Seconds(text.substr(plus + 1), outage.length) && outage.length > 0;
}

// Gives one flag per byte. The position within a unit is kept in members, so a frame or cell may
// be split over several calls, which must come in line order.
std::vector<bool> LossPlan::Follow(std::span<const uint8_t> bytes) {
    std::vector<bool> lost(bytes.size(), false);
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (m_state == State::kBetween && bytes[at] == krn::kPreambleByte) {
            // A new transmission: its preamble goes with the command after it.
            if (m_unitSeen) m_named = false;
            m_unitSeen = false;
            if (!m_named) {
                size_t unit = at;
                while (unit < bytes.size() && bytes[unit] == krn::kPreambleByte) ++unit;
                // With nothing but preamble here so far, the command stays unnamed and these bytes
                // are kept; a later byte names it.
                if (unit < bytes.size()) NameCommand(bytes, unit);
            }
            lost[at] = m_named && Lost();
            continue;
        }
        if (m_state == State::kBetween) StartUnit(bytes, at);
        // The index was not there when the cell started. One byte has been counted off since, so
        // this one is the index.
        if (m_state == State::kCell && m_cellIndex < 0 && m_left == krn::kCellSize - 1) m_cellIndex = bytes[at];
        // Must come before the countdown: Lost() knows a frame's last byte by m_left still being
        // 1.
        lost[at] = m_state != State::kBetween && Lost();
        if (m_left > 0 && --m_left == 0) m_state = State::kBetween;
    }
    return lost;
}

void LossPlan::StartUnit(std::span<const uint8_t> bytes, size_t at) {
    const auto peek = [&](size_t k) { return Peek(bytes, at + k); };
    if (bytes[at] == krn::kStartByte) {
        const auto lo = peek(3), hi = peek(4);
        // m_left counts the start byte too. The payload length is little-endian: bytes 0x10, 0x01
        // add 272.
        m_state = State::kFrame;
        // A header that is not all there yet is taken for the shortest frame.
        m_left = 1 + krn::kHeaderSize + krn::kCrcSize + (lo && hi ? (*lo | (size_t{*hi} << 8)) : 0);
    } else if (bytes[at] == krn::kToBrickSync) {
        const auto index = peek(1);
        m_state = State::kCell;
        m_left = krn::kCellSize;
        m_cellIndex = index ? *index : -1;
    } else {
        return;  // not the host's: nothing to follow
    }
    // Already done if the preamble named the command. Further units of the same transmission skip
    // it as well, so a command of several cells counts as one attempt.
    if (!m_named) NameCommand(bytes, at);
    m_unitSeen = true;
}

void LossPlan::NameCommand(std::span<const uint8_t> bytes, size_t at) {
    const auto peek = [&](size_t k) { return Peek(bytes, at + k); };
    if (bytes[at] == krn::kStartByte) {
        const auto type = peek(1), sequence = peek(2);
        // Without a sequence number at hand, the command counts as another attempt of the previous
        // one.
        StartCommand(sequence ? *sequence : m_sequence, type == static_cast<uint8_t>(krn::FrameType::kResync));
    } else if (bytes[at] == krn::kToBrickSync) {
        const auto index = peek(1), sequence = peek(2), flags = peek(4);
        const bool head = index == krn::kHeadIndex && sequence;
        StartCommand(head ? *sequence : m_sequence, head && flags && (*flags & krn::kResyncFlag) != 0);
    }
}

// Resyncs 0 and 0 are attempts 1 and 2 of the first open; after a command numbered 1, another
// resync 0 begins the second open at attempt 1.
void LossPlan::StartCommand(int sequence, bool resync) {
    m_named = true;
    // An open pings with a resync until it is answered: a resync right after another with the
    // same sequence number is its retry, not a new open.
    if (resync && (m_opens == 0 || sequence != m_resyncSequence || m_otherSinceResync)) {
        ++m_opens;
        // Attempts are counted per sequence number within one open, so a number that comes round
        // again before the next open continues its count.
        m_attempts.clear();
        m_resyncSequence = sequence;
        m_otherSinceResync = false;
    } else if (sequence != m_resyncSequence) {
        m_otherSinceResync = true;
    }
    m_sequence = sequence;
    m_attempt = ++m_attempts[sequence];
}

bool LossPlan::Lost() const {
    for (const Loss& rule : m_rules) {
        // A rule with open 0 holds for every open.
        if (rule.open != 0 && rule.open != m_opens) continue;
        if (rule.sequence != m_sequence) continue;
        if (m_attempt != rule.attempt && !(rule.andLater && m_attempt > rule.attempt)) continue;
        switch (rule.unit) {
            case Loss::Unit::kAll:
                return true;  // the preamble included
            case Loss::Unit::kFrameByte:
                // Losing the last byte alone leaves the frame one byte short.
                if (m_state == State::kFrame && m_left == 1) return true;
                break;
            case Loss::Unit::kCell:
                if (m_state == State::kCell && m_cellIndex == rule.cell) return true;
                break;
        }
    }
    return false;
}

}  // namespace vimbo::sim
