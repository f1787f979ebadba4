// The virtual brick's commands: reply sizes of the instruction set, the download state
// machine, memory served by UploadRam, outputs, sounds, events, tasks and subroutines.
#include "sim/brick.h"

#include <algorithm>
#include <cstdio>

#include "interpreter.h"

namespace vimbo::sim {
namespace {

// The download sequence, which the instruction table does not hold: opcode, reply size, name.
struct DownloadRow {
    // Unlike the table's rows, a download row has a fixed reply size, whatever the command's
    // operands are.
    uint8_t opcode;
    uint8_t reply;
    const char* mnemonic;
};

// Each reply is two bytes: the reply code and the result that DownloadHeader or DownloadChunk
// returns.
constexpr DownloadRow kDownloadRows[] = {
    {0x25, 2, "task header"},
    {0x35, 2, "sub header"},
    {0x45, 2, "chunk"},
};

// Null tells ReplySize and Mnemonic to go on to the instruction table.
const DownloadRow* FindDownloadRow(uint8_t opcode) {
    for (const DownloadRow& row : kDownloadRows) {
        if (row.opcode == opcode) return &row;
    }
    return nullptr;
}

// A byte missing from a short command reads as 0, so callers need no length check of their own.
uint8_t Arg(std::span<const uint8_t> command, size_t index) {
    return index < command.size() ? command[index] : 0;
}

// Low byte first: 34 12 at index gives 0x1234.
uint16_t Arg16(std::span<const uint8_t> command, size_t index) {
    return static_cast<uint16_t>(Arg(command, index) | (Arg(command, index + 1) << 8));
}

}  // namespace

void AppendHex(std::string& text, std::span<const uint8_t> bytes) {
    // Room for exactly one space, two digits and the terminating zero; 25 0a becomes " 25 0a".
    char digits[4];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, " %02x", byte);
        text += digits;
    }
}

// Nothing means that the opcode is unknown, while 0 means a command that is carried out without a
// reply; Execute treats the two differently. A value outside its range still gives a size, because
// Decode fills in the row and all values in that case too.
std::optional<size_t> ReplySize(std::span<const uint8_t> command) {
    if (command.empty()) return std::nullopt;
    if (const DownloadRow* row = FindDownloadRow(command[0])) return row->reply;
    // A program-only command sent directly is answered as its row says, and does nothing.
    Statement statement;
    if (Decode(command, 0, BLT_MODE_DIRECT, true, statement) == Decoded::kUnknown &&
        Decode(command, 0, BLT_MODE_PROGRAM, true, statement) == Decoded::kUnknown) {
        return std::nullopt;
    }
    // The decoded values go along because a reply's length may depend on the operands. A negative
    // result becomes 0, that is, no reply.
    const int32_t size = statement.row->ReplySize(statement.row->paramCount, statement.values.data());
    return static_cast<size_t>(std::max(size, 0));
}

const char* Mnemonic(uint8_t opcode) {
    if (const DownloadRow* row = FindDownloadRow(opcode)) return row->mnemonic;
    const BltCommand* row = nullptr;
    return pvimboblt->FindOpcode(opcode, &row, nullptr) == BLT_OK ? row->mnemonic : nullptr;
}

// Only a real change of state counts as a power change, so switching on a brick that is already on
// leaves the count alone. The same holds in SwitchOff.
void Brick::SwitchOn() {
    if (!m_on) ++m_powerChanges;
    m_on = true;
}

void Brick::SwitchOff() {
    if (m_on) ++m_powerChanges;
    m_on = false;
    m_download.reset();  // a download cut short by the power switch is lost
    StopAll();
}

void Brick::Run(uint64_t ticks) {
    // Nothing to run: the clock (and with it the timers) jumps ahead at once.
    while (ticks > 0 && m_on && Busy()) {
        // Tick advances m_tick itself. If Run(10) finds that the last task ended during the third
        // tick, three ticks are interpreted here and the remaining seven are added below.
        Interpreter::Tick(*this);
        --ticks;
    }
    m_tick += ticks;
}

bool Brick::Busy() const {
    return std::ranges::any_of(m_taskStates, [](const TaskState& t) { return t.running; });
}

// A slot without a program is ignored. A task that is already running starts again with a fresh
// state, so its open calls, wait, event watch and resources are all dropped.
void Brick::StartTask(size_t task) {
    if (task >= m_taskStates.size() || !m_tasks[task]) return;
    m_taskStates[task] = TaskState{};
    m_taskStates[task].running = true;
}

// The position and call depth stay as they were; StartTask replaces the whole state before the
// task can run again.
void Brick::StopTask(size_t task) {
    if (task >= m_taskStates.size()) return;
    m_taskStates[task].running = false;
    m_taskStates[task].watching = false;
    m_taskStates[task].resources = 0;
}

void Brick::StopAll() {
    for (size_t task = 0; task < m_taskStates.size(); ++task) StopTask(task);
}

template <typename T>
void Brick::Record(std::vector<T>& history, T item) {
    // The oldest item makes room for the new one, so a history holds at most kHistory items and
    // Dump shows the latest.
    if (history.size() >= kHistory) history.erase(history.begin());
    history.push_back(item);
}
// The template's body is in this file, so the element types that the interpreter records need
// instantiating here.
template void Brick::Record(std::vector<uint8_t>&, uint8_t);
template void Brick::Record(std::vector<uint16_t>&, uint16_t);

void Brick::PlaySound(uint8_t number) {
    // Bit 7 of the set-up, written by SetSound, enables sound. While it is clear a sound or tone
    // leaves no trace in any history.
    if (!(m_soundSetup & 0x80)) return;
    Record(m_sounds, number);
    // m_played holds sounds and tones together and so keeps their order, which the two separate
    // histories cannot show.
    Record(m_played, Played{false, number, 0});
}

void Brick::PlayTone(Tone tone) {
    if (!(m_soundSetup & 0x80)) return;
    Record(m_tones, tone);
    Record(m_played, Played{true, tone.frequency, tone.time});
}

// Combines the output's own status with the global set-up. Status 0x8F under set-up 0x85 gives
// 0x85: the drive bits pass because bit 7 is set, the direction bit is inverted because bit 3 is
// clear, and power 7 is limited to 5.
uint8_t Brick::MotorStatus(int motor) const {
    const auto n = static_cast<size_t>(motor);
    const uint8_t status = m_motor.at(n);
    const uint8_t setup = m_motorSetup.at(n);
    const uint8_t drive = (setup & 0x80) ? status & 0xC0 : 0;  // a disconnected output floats
    const uint8_t forward = ((status ^ ~setup) & 0x08);        // setup bit 3 clear inverts
    const uint8_t power = std::min<uint8_t>(status & 0x07, setup & 0x07);
    return static_cast<uint8_t>(drive | forward | power);
}

int16_t Brick::Timer(int n) const {
    // The mask keeps the elapsed ticks within 0 to 32767, so the value never turns negative: 32770
    // ticks after a clear the timer reads 2.
    return static_cast<int16_t>((m_tick - m_timerStart.at(static_cast<size_t>(n))) & 0x7FFF);
}

uint64_t Brick::Faults() const {
    uint64_t total = 0;
    for (uint64_t count : m_faults) total += count;
    return total;
}

void Brick::SetPowerMode(bool on) {
    m_mode = on ? static_cast<uint8_t>(m_mode | kPowerModeBit)
                : static_cast<uint8_t>(m_mode & ~kPowerModeBit);
}

// An address that nothing is modelled for reads as 0. Two-byte sensor values are served low byte
// first.
uint8_t Brick::ReadMemory(uint32_t address) const {
    if (address == kModeAddress) return m_mode;
    if (address == kRunningAddress) {
        uint8_t bits = 0;
        for (size_t task = 0; task < m_taskStates.size(); ++task) {
            // One bit per task: with tasks 0 and 2 running the byte is 0x05.
            if (m_taskStates[task].running) bits = static_cast<uint8_t>(bits | 1u << task);
        }
        return bits;
    }
    if (address >= kStatusAddress && address < kStatusAddress + kStatusSize) {
        const uint32_t at = address - kStatusAddress;
        switch (at) {
        case 0: return static_cast<uint8_t>(m_touch[0] & 0xFF);
        case 1: return static_cast<uint8_t>(m_touch[0] >> 8);
        case 2: return static_cast<uint8_t>(m_touch[1] & 0xFF);
        case 3: return static_cast<uint8_t>(m_touch[1] >> 8);
        case 4: return static_cast<uint8_t>(m_light & 0xFF);
        case 5: return static_cast<uint8_t>(m_light >> 8);
        case 6: return m_battery;
        case 16: return MotorStatus(0);
        case 17: return MotorStatus(1);
        default: return 0;
        }
    }
    return 0;
}

std::vector<uint8_t> Brick::Execute(std::span<const uint8_t> command) {
    if (command.empty()) return {};
    ++m_commandCount;
    const uint8_t op = command[0];
    const std::optional<size_t> size = ReplySize(command);
    // An unknown command is answered with the bare reply code and changes nothing except the
    // command count.
    if (!size) return {ReplyCode(op)};
    std::vector<uint8_t> reply;
    // A command without a reply still has to run here, because the switch below handles only those
    // that have one.
    if (*size == 0) {
        Interpreter::Direct(*this, command, reply);
        return {};
    }
    // The reply code goes in first; the handlers append their data after it.
    reply.push_back(ReplyCode(op));
    switch (op) {
    case 0x25:
    case 0x35:
        reply.push_back(DownloadHeader(command));
        break;
    case 0x45:
        reply.push_back(DownloadChunk(command));
        break;
    default:
        Interpreter::Direct(*this, command, reply);
        break;
    }
    // A command the brick cannot carry out still gets the reply its row promises.
    reply.resize(*size, 0);
    return reply;
}

// The order of the checks decides which result the host sees when several things are wrong. The id
// must be checked before the free memory is worked out for it.
uint8_t Brick::DownloadHeader(std::span<const uint8_t> command) {
    const bool task = command[0] == 0x25;
    const int id = Arg(command, 2);
    const size_t size = Arg16(command, 4);
    if (!PowerMode()) return kNotPowerMode;
    if (m_download) return kAlreadyDownloading;
    if (id >= (task ? kTaskCount : kSubCount)) return kIllegalId;
    if (size > FreeProgramMemory(task, id)) return kNoMemory;
    // Chunk numbers count from 1, because 0 marks the last chunk.
    m_download = Download{task, id, Arg(command, 3), size, 1, {}};
    // An empty block has no chunks to wait for, so it is stored at once.
    if (size == 0) StoreDownload();
    return kDownloadOk;
}

// A refused chunk leaves the download untouched, so the host can send the same chunk again.
// Nothing is appended until all checks have passed.
uint8_t Brick::DownloadChunk(std::span<const uint8_t> command) {
    if (!m_download) return kNotDownloading;
    const uint16_t number = Arg16(command, 1);
    const size_t length = Arg16(command, 3);
    // Opcode, two bytes of number, two of length, the data and one checksum byte: three data bytes
    // make a command of nine. This check must come before the data and checksum are read, since
    // they are taken straight from the command.
    if (command.size() != length + 6) return kBadLength;
    const auto piece = command.subspan(5, length);
    uint8_t sum = 0;
    // The sum is kept modulo 256: F0 and 20 add up to 10.
    for (uint8_t byte : piece) sum = static_cast<uint8_t>(sum + byte);
    if (sum != command[5 + length]) return kBadChecksum;
    // Number 0 is accepted at any point in the sequence; whether it really is the last is decided
    // by the size check that follows.
    if (number != 0 && number != m_download->nextChunk) return kBadSequence;
    const size_t after = m_download->code.size() + length;
    // Chunk 0 must complete the announced size exactly, and no other chunk may. For 30 bytes in
    // pieces of 20, chunk 1 brings the total to 20 and chunk 0 to 30; a chunk 2 that reached 30
    // would be refused.
    if (after > m_download->size || (number == 0) != (after == m_download->size)) return kBadLength;
    m_download->code.insert(m_download->code.end(), piece.begin(), piece.end());
    ++m_download->nextChunk;
    if (number == 0) StoreDownload();
    return kDownloadOk;
}

// The block that the download will replace counts as free. With 1000 bytes in all, 300 in task 2
// and 500 elsewhere, a new task 2 may take 500.
size_t Brick::FreeProgramMemory(bool task, int id) const {
    size_t used = 0;
    for (int i = 0; i < kTaskCount; ++i) {
        if (m_tasks[i] && !(task && i == id)) used += m_tasks[i]->code.size();
    }
    for (int i = 0; i < kSubCount; ++i) {
        if (m_subs[i] && !(!task && i == id)) used += m_subs[i]->code.size();
    }
    // The comparison keeps the unsigned subtraction from wrapping when the blocks fill the memory
    // or exceed it.
    return used >= m_programMemory ? 0 : m_programMemory - used;
}

void Brick::StoreDownload() {
    Block block{m_download->calls, std::move(m_download->code)};
    if (m_download->task) {
        m_tasks[m_download->id] = std::move(block);
        // The task's position belongs to the code just replaced, so it must not go on running in
        // the new block.
        StopTask(static_cast<size_t>(m_download->id));
    } else {
        m_subs[m_download->id] = std::move(block);
    }
    // This comes last because the id and kind are read from the download up to here.
    m_download.reset();
}

// The state as text, one item a line. A block of two bytes in task 0 reads "task 0 calls 00 size
// 2: 25 0a".
std::string Brick::Dump() const {
    // Only pieces of bounded length are formatted here; code and histories of varying length go
    // straight into text.
    char line[96];
    std::string text;
    std::snprintf(line, sizeof line, "on %d\nmode %02x\nunlocked %d\ndownloading %d\n", m_on ? 1 : 0,
                  m_mode, m_unlocked ? 1 : 0, m_download ? 1 : 0);
    text += line;
    const auto blocks = [&](const char* kind, std::span<const std::optional<Block>> held) {
        for (size_t id = 0; id < held.size(); ++id) {
            if (!held[id]) continue;
            std::snprintf(line, sizeof line, "%s %zu calls %02x size %zu:", kind, id, held[id]->calls,
                          held[id]->code.size());
            text += line;
            AppendHex(text, held[id]->code);
            text += '\n';
        }
    };
    blocks("task", m_tasks);
    blocks("sub", m_subs);
    // Appending piece by piece: GCC 12 warns falsely (-Wrestrict) on " " + std::to_string(n).
    const auto number = [&](auto value) {
        text += ' ';
        text += std::to_string(value);
    };
    text += "running";
    for (int i = 0; i < kTaskCount; ++i) {
        if (Running(i)) number(i);
    }
    std::snprintf(line, sizeof line, "\nmotors %02x %02x\ntouch %u %u\nlight %u\nbattery %u\ntx %u\n",
                  MotorStatus(0), MotorStatus(1), m_touch[0], m_touch[1], m_light, m_battery, m_txPower);
    text += line;
    text += "sounds";
    for (uint8_t sound : m_sounds) number(sound);
    text += "\ntones";
    for (const Tone& tone : m_tones) {
        number(tone.frequency);
        text += '/';
        text += std::to_string(tone.time);
    }
    text += "\nevents";
    for (uint16_t event : m_events) number(event);
    text += "\nmessages";
    for (uint8_t message : m_messages) number(message);
    text += "\nremote";
    for (uint16_t remote : m_remote) number(remote);
    text += "\ncommands";
    number(m_commandCount);
    text += "\nsent";
    for (uint8_t message : m_sent) number(message);
    text += "\nvariables";
    for (int16_t var : m_vars) number(var);
    text += "\ntimers";
    for (int n = 0; n < 3; ++n) number(Timer(n));
    text += "\ncounters";
    for (int16_t counter : m_counters) number(counter);
    text += "\nclock";
    number(m_tick);
    text += " statements";
    number(m_statements);
    text += "\nfaults";
    for (uint64_t count : m_faults) number(count);
    text += "\nplayed";
    for (const Played& played : m_played) {
        number(played.value);
        // A tone is written as frequency/time and a sound as its bare number, which tells them
        // apart in the common list.
        if (played.tone) {
            text += '/';
            text += std::to_string(played.time);
        }
    }
    text += '\n';
    return text;
}

}  // namespace vimbo::sim
