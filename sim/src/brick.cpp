// The virtual brick's commands: reply sizes of the instruction set, the download state
// machine, memory served by UploadRam, outputs, sounds, events, tasks and subroutines.
#include "sim/brick.h"

#include <cstdio>

namespace vimbo::sim {
namespace {

// Reply size of every opcode the brick knows (reply code byte included); UploadRam adds
// its size byte to the 1 given here.
struct ReplyRow {
    uint8_t opcode;
    uint8_t reply;
    const char* mnemonic;
};

constexpr ReplyRow kReplyRows[] = {
    {0x10,  1, "ping"},
    {0x40,  1, "delt"},
    {0x50,  1, "stop"},
    {0x60,  1, "offp"},
    {0x70,  1, "dels"},
    {0x90,  1, "msgz"},
    {0xA0,  1, "monax"},
    {0xB0,  1, "monex"},
    {0x21,  1, "out"},
    {0x51,  1, "plays"},
    {0x61,  1, "delt"},
    {0x71,  1, "start"},
    {0x81,  1, "stop"},
    {0xA1,  1, "tmrz"},
    {0xB1,  1, "tout"},
    {0xC1,  1, "dels"},
    {0xE1,  1, "dir"},
    {0x17,  1, "calls"},
    {0x27,  1, "jmp"},
    {0x47,  1, "vimbo"},
    {0x57,  1, "sound"},
    {0x67,  1, "gout"},
    {0x77,  1, "gdir"},
    {0x87,  1, "light"},
    {0x97,  1, "cnti"},
    {0xA7,  1, "cntd"},
    {0xB7,  1, "cntz"},
    {0x72,  1, "jmpl"},
    {0xB2,  1, "msg"},
    {0x02,  1, "playv"},
    {0xE2,  1, "vll"},
    {0x13,  1, "pwr"},
    {0x23,  1, "playt"},
    {0x43,  1, "wait"},
    {0x03,  1, "event"},
    {0x63,  1, "pollm"},
    {0x73,  1, "monal"},
    {0x83,  1, "setfb"},
    {0xA3,  1, "gpwr"},
    {0xB3,  1, "lsut"},
    {0xC3,  1, "lslt"},
    {0xD3,  1, "lsh"},
    {0xE3,  1, "lsbt"},
    {0x14,  1, "setv"},
    {0x24,  1, "sumv"},
    {0x34,  1, "subv"},
    {0x44,  1, "divv"},
    {0x54,  1, "mulv"},
    {0x64,  1, "sgnv"},
    {0x74,  1, "absv"},
    {0x84,  1, "andv"},
    {0x94,  1, "orv"},
    {0xB4,  1, "mone"},
    {0xC4,  1, "tmrs"},
    {0xD4,  1, "cnts"},
    {0x85,  1, "chk"},
    {0x95,  1, "chkl"},
    {0xB5,  1, "monel"},
    {0xA5, 26, "boot"},
    {0x15,  9, "pollp"},
    {0xD5,  1, "rules"},
    {0xD7,  1, "setp"},
    {0xC0,  1, "lscal"},
    {0xF2,  1, "decvjn"},
    {0xF3,  1, "decvjnl"},
    {0x31,  1, "txs"},
    {0xD2,  0, "remote"},
    {0xF7,  0, "msgs"},
    {0xF6,  1, "rets"},
    // The download sequence: task header, subroutine header, chunk.
    {0x25,  2, "task header"},
    {0x35,  2, "sub header"},
    {0x45,  2, "chunk"},
};
static_assert(std::size(kReplyRows) == 69 + 3, "69 opcodes of the instruction set, 3 of download");

constexpr uint8_t kUploadRam = 0x63;

const ReplyRow* FindRow(uint8_t opcode) {
    for (const ReplyRow& row : kReplyRows) {
        if (row.opcode == opcode) return &row;
    }
    return nullptr;
}

uint8_t Arg(std::span<const uint8_t> command, size_t index) {
    return index < command.size() ? command[index] : 0;
}

uint16_t Arg16(std::span<const uint8_t> command, size_t index) {
    return static_cast<uint16_t>(Arg(command, index) | (Arg(command, index + 1) << 8));
}

}  // namespace

void AppendHex(std::string& text, std::span<const uint8_t> bytes) {
    char digits[4];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, " %02x", byte);
        text += digits;
    }
}

std::optional<size_t> ReplySize(std::span<const uint8_t> command) {
    if (command.empty()) return std::nullopt;
    const ReplyRow* row = FindRow(command[0]);
    if (row == nullptr) return std::nullopt;
    if (command[0] == kUploadRam) return size_t{row->reply} + Arg(command, 3);
    return row->reply;
}

const char* Mnemonic(uint8_t opcode) {
    const ReplyRow* row = FindRow(opcode);
    return row != nullptr ? row->mnemonic : nullptr;
}

void Brick::SwitchOff() {
    m_on = false;
    m_download.reset();  // a download cut short by the power switch is lost
}

void Brick::SetPowerMode(bool on) {
    m_mode = on ? static_cast<uint8_t>(m_mode | kPowerModeBit)
                : static_cast<uint8_t>(m_mode & ~kPowerModeBit);
}

uint8_t Brick::ReadMemory(uint32_t address) const {
    if (address == kModeAddress) return m_mode;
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
        case 16: return m_motor[0];
        case 17: return m_motor[1];
        default: return 0;
        }
    }
    return 0;
}

std::vector<uint8_t> Brick::Execute(std::span<const uint8_t> command) {
    if (command.empty()) return {};
    ++m_commandCount;
    const uint8_t op = command[0];
    std::vector<uint8_t> reply;
    const std::optional<size_t> size = ReplySize(command);
    if (!size) return {ReplyCode(op)};
    if (*size > 0) reply.push_back(ReplyCode(op));

    switch (op) {
    case 0x40:  // DeleteAllTasks
        m_tasks = {};
        m_running = {};
        m_download.reset();
        break;
    case 0x70:  // DeleteAllSubs
        m_subs = {};
        m_download.reset();
        break;
    case 0x61:  // DeleteTask
        if (Arg(command, 1) < kTaskCount) {
            m_tasks[Arg(command, 1)].reset();
            m_running[Arg(command, 1)] = false;
        }
        break;
    case 0xC1:  // DeleteSub
        if (Arg(command, 1) < kSubCount) m_subs[Arg(command, 1)].reset();
        break;
    case 0x71:  // StartTask
        if (Arg(command, 1) < kTaskCount) {
            m_running[Arg(command, 1)] = m_tasks[Arg(command, 1)].has_value();
        }
        break;
    case 0x81:  // StopTask
        if (Arg(command, 1) < kTaskCount) m_running[Arg(command, 1)] = false;
        break;
    case 0x50:  // StopAllTasks
        m_running = {};
        break;
    case 0x60:  // KNTurnOff: answers, then goes off
        SwitchOff();
        break;
    case 0x47:  // SetMode: bit 7 of byte 1 selects Power mode
        SetPowerMode((Arg(command, 1) & 0x80) != 0);
        break;
    case 0x21:  // OnOffFloat: bits 6-7 become the outputs' on and brake bits
        Outputs(Arg(command, 1), 0xC0, Arg(command, 1) & 0xC0);
        break;
    case 0xE1:  // SetFwdSetRwdRewDir
        for (int motor = 0; motor < 2; ++motor) {
            if (Arg(command, 1) & (1 << motor)) {
                m_motor[motor] = Direction(m_motor[motor], Arg(command, 1) >> 6);
            }
        }
        break;
    case 0x13: {  // SetPower
        const int32_t power = SourceValue(Arg(command, 2) & 0x3F, Arg(command, 3));
        Outputs(Arg(command, 1), 0x07, static_cast<uint8_t>(power < 0 ? 0 : power > 7 ? 7 : power));
        break;
    }
    case 0x14:  // SetVar
        if (Arg(command, 1) < m_vars.size()) {
            m_vars[Arg(command, 1)] = static_cast<int16_t>(
                SourceValue(Arg(command, 2) & 0x3F, static_cast<int16_t>(Arg16(command, 3))));
        }
        break;
    case 0x51:  // PlaySystemSound
        m_sounds.push_back(Arg(command, 1));
        break;
    case 0x23:  // PlayTone
        m_tones.push_back({Arg16(command, 1), Arg(command, 3)});
        break;
    case 0x02:  // PlayToneVar
        m_tones.push_back({static_cast<uint16_t>(SourceValue(0, Arg(command, 1))), Arg(command, 2)});
        break;
    case 0x03:  // DirectEvent: the event number is in bytes 2 and 3
        m_events.push_back(Arg16(command, 2));
        break;
    case 0x31:  // KnTXPower
        m_txPower = Arg(command, 1);
        break;
    case 0xD2:  // RemoteCommand
        m_remote.push_back(Arg16(command, 1));
        break;
    case 0xF7:  // InternMessage
        m_messages.push_back(Arg(command, 1));
        break;
    case kUploadRam: {
        const uint32_t address = Arg16(command, 1);
        for (uint32_t i = 0; i < Arg(command, 3); ++i) reply.push_back(ReadMemory(address + i));
        break;
    }
    case 0xA5:  // UnlockFirmware
        m_unlocked = true;
        reply.insert(reply.end(), std::begin(kUnlockText), std::end(kUnlockText));
        break;
    case 0x15:  // UnlockKerno: the version digits
        reply.insert(reply.end(), kVersionDigits.begin(), kVersionDigits.end());
        break;
    case 0x25:
    case 0x35:
        reply.push_back(DownloadHeader(command));
        break;
    case 0x45:
        reply.push_back(DownloadChunk(command));
        break;
    default:
        break;  // understood and answered; it changes nothing the brick shows
    }
    return reply;
}

uint8_t Brick::DownloadHeader(std::span<const uint8_t> command) {
    const bool task = command[0] == 0x25;
    const int id = Arg(command, 2);
    const size_t size = Arg16(command, 4);
    if (!PowerMode()) return kNotPowerMode;
    if (m_download) return kAlreadyDownloading;
    if (id >= (task ? kTaskCount : kSubCount)) return kIllegalId;
    if (size > FreeProgramMemory(task, id)) return kNoMemory;
    m_download = Download{task, id, Arg(command, 3), size, 1, {}};
    if (size == 0) StoreDownload();
    return kDownloadOk;
}

uint8_t Brick::DownloadChunk(std::span<const uint8_t> command) {
    if (!m_download) return kNotDownloading;
    const uint16_t number = Arg16(command, 1);
    const size_t length = Arg16(command, 3);
    if (command.size() != length + 6) return kBadLength;
    const auto piece = command.subspan(5, length);
    uint8_t sum = 0;
    for (uint8_t byte : piece) sum = static_cast<uint8_t>(sum + byte);
    if (sum != command[5 + length]) return kBadChecksum;
    if (number != 0 && number != m_download->nextChunk) return kBadSequence;
    const size_t after = m_download->code.size() + length;
    if (after > m_download->size || (number == 0) != (after == m_download->size)) return kBadLength;
    m_download->code.insert(m_download->code.end(), piece.begin(), piece.end());
    ++m_download->nextChunk;
    if (number == 0) StoreDownload();
    return kDownloadOk;
}

size_t Brick::FreeProgramMemory(bool task, int id) const {
    size_t used = 0;
    for (int i = 0; i < kTaskCount; ++i) {
        if (m_tasks[i] && !(task && i == id)) used += m_tasks[i]->code.size();
    }
    for (int i = 0; i < kSubCount; ++i) {
        if (m_subs[i] && !(!task && i == id)) used += m_subs[i]->code.size();
    }
    return used >= m_programMemory ? 0 : m_programMemory - used;
}

void Brick::StoreDownload() {
    Block block{m_download->calls, std::move(m_download->code)};
    if (m_download->task) {
        m_tasks[m_download->id] = std::move(block);
        m_running[m_download->id] = false;
    } else {
        m_subs[m_download->id] = std::move(block);
    }
    m_download.reset();
}

void Brick::Outputs(uint8_t list, uint8_t mask, uint8_t bits) {
    for (int motor = 0; motor < 2; ++motor) {
        if (list & (1 << motor)) {
            m_motor[motor] = static_cast<uint8_t>((m_motor[motor] & ~mask) | (bits & mask));
        }
    }
}

// Direction 2 sets forward (bit 3), 1 sets reverse, 0 turns the direction round.
uint8_t Brick::Direction(uint8_t status, uint8_t dir) const {
    switch (dir) {
    case 2: return static_cast<uint8_t>(status | 0x08);
    case 1: return static_cast<uint8_t>(status & ~0x08);
    case 0: return static_cast<uint8_t>(status ^ 0x08);
    default: return status;
    }
}

// Source 0 names a variable, 2 a constant, 4 a random number from 1 to the value.
int32_t Brick::SourceValue(uint8_t source, int32_t value) {
    switch (source) {
    case 0: return value >= 0 && static_cast<size_t>(value) < m_vars.size() ? m_vars[value] : 0;
    case 2: return value;
    case 4:
        m_random = m_random * 1103515245u + 12345u;
        return value > 0 ? 1 + static_cast<int32_t>((m_random >> 16) % static_cast<uint32_t>(value)) : 0;
    default: return 0;
    }
}

std::string Brick::Dump() const {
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
        if (m_running[i]) number(i);
    }
    std::snprintf(line, sizeof line, "\nmotors %02x %02x\ntouch %u %u\nlight %u\nbattery %u\ntx %u\n",
                  m_motor[0], m_motor[1], m_touch[0], m_touch[1], m_light, m_battery, m_txPower);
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
    text += '\n';
    return text;
}

}  // namespace vimbo::sim
