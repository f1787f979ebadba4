// The virtual brick's command side: what every command does to the brick's state and the
// reply bytes it sends back. Link framing lives in Transceiver; this class sees whole commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vimbo::sim {

// Second reply byte of a download header or chunk.
enum DownloadStatus : uint8_t {
    kDownloadOk = 0,
    kNoMemory = 1,          // the block does not fit in program memory
    kIllegalId = 2,         // task or subroutine number out of range
    kAlreadyDownloading = 5,
    kNotDownloading = 6,
    kNotPowerMode = 7,
    kBadChecksum = 8,       // a chunk's sum does not match its bytes
    kBadSequence = 9,       // a chunk number other than the next one (or 0 for the last)
    kBadLength = 10,        // a chunk's length field disagrees with its bytes or the block size
};

struct Block {
    uint8_t calls = 0;
    std::vector<uint8_t> code;
};

struct Tone {
    uint16_t frequency = 0;
    uint8_t time = 0;
};

// Reply size (reply code byte included) of a command, from its opcode and, for UploadRam,
// its size byte; nullopt for an opcode the brick does not know.
std::optional<size_t> ReplySize(std::span<const uint8_t> command);

// The command's mnemonic for logs ("ping", "pollm", "chunk", ...), or null when unknown.
const char* Mnemonic(uint8_t opcode);

// Appends each byte as a blank and two lower-case hex digits, as the log and the dump show them.
void AppendHex(std::string& text, std::span<const uint8_t> bytes);

// The reply code byte that starts every reply: the complement of the opcode.
constexpr uint8_t ReplyCode(uint8_t opcode) { return static_cast<uint8_t>(~opcode); }

class Brick {
public:
    static constexpr int kTaskCount = 6;
    static constexpr int kSubCount = 3;
    static constexpr size_t kMemorySize = 1088;  // addresses UploadRam may read
    static constexpr uint16_t kModeAddress = 0x012A;
    static constexpr uint8_t kPowerModeBit = 0x02;
    static constexpr uint16_t kStatusAddress = 0x0134;  // touch, light, battery, motors
    static constexpr size_t kStatusSize = 22;
    static constexpr size_t kDefaultProgramMemory = 4096;
    static constexpr uint16_t kReleasedTouch = 1023;
    static constexpr char kUnlockText[] = "Vimbo firmware unlocked.";  // 24 characters + NUL
    static constexpr std::array<uint8_t, 8> kVersionDigits = {0, 1, 0, 0, 0, 3, 0, 1};
    static_assert(sizeof(kUnlockText) == 25);

    // Runs one command and returns the reply (empty for the commands that send none).
    std::vector<uint8_t> Execute(std::span<const uint8_t> command);

    // The brick's power switch. Off, it hears nothing; its memory is kept.
    bool IsOn() const { return m_on; }
    void SwitchOn() { m_on = true; }
    void SwitchOff();
    // Forgets a block whose download has not finished, as after a lost link.
    void EndDownload() { m_download.reset(); }

    // Sensors and battery, as whoever runs the brick sets them.
    void SetTouch(int sensor, uint16_t value) { m_touch[sensor == 2 ? 1 : 0] = value; }
    void SetLight(uint16_t value) { m_light = value; }
    void SetBattery(uint8_t value) { m_battery = value; }
    void SetPowerMode(bool on);
    void SetProgramMemory(size_t bytes) { m_programMemory = bytes; }

    // State as the brick holds it.
    uint8_t ReadMemory(uint32_t address) const;
    bool PowerMode() const { return (m_mode & kPowerModeBit) != 0; }
    bool Downloading() const { return m_download.has_value(); }
    bool Unlocked() const { return m_unlocked; }
    const std::optional<Block>& Task(int id) const { return m_tasks.at(static_cast<size_t>(id)); }
    const std::optional<Block>& Sub(int id) const { return m_subs.at(static_cast<size_t>(id)); }
    bool Running(int task) const { return m_running.at(static_cast<size_t>(task)); }
    uint8_t MotorStatus(int motor) const { return m_motor.at(static_cast<size_t>(motor)); }
    const std::vector<uint8_t>& Sounds() const { return m_sounds; }
    const std::vector<Tone>& Tones() const { return m_tones; }
    const std::vector<uint16_t>& Events() const { return m_events; }
    const std::vector<uint8_t>& Messages() const { return m_messages; }
    const std::vector<uint16_t>& RemoteCommands() const { return m_remote; }
    uint64_t CommandCount() const { return m_commandCount; }

    // The whole state as text, one item per line ("task 1 calls 00 size 45: 13 07 ...").
    std::string Dump() const;

private:
    struct Download {
        bool task = true;
        int id = 0;
        uint8_t calls = 0;
        size_t size = 0;
        uint16_t nextChunk = 1;
        std::vector<uint8_t> code;
    };

    uint8_t DownloadHeader(std::span<const uint8_t> command);
    uint8_t DownloadChunk(std::span<const uint8_t> command);
    size_t FreeProgramMemory(bool task, int id) const;
    void StoreDownload();
    void Outputs(uint8_t list, uint8_t mask, uint8_t bits);
    uint8_t Direction(uint8_t status, uint8_t dir) const;
    int32_t SourceValue(uint8_t source, int32_t value);

    bool m_on = true;
    bool m_unlocked = false;
    uint8_t m_mode = kPowerModeBit;
    std::array<uint16_t, 2> m_touch = {kReleasedTouch, kReleasedTouch};
    uint16_t m_light = 500;
    uint8_t m_battery = 84;  // (84 + 6) / 10 = 9.0 volts
    std::array<uint8_t, 2> m_motor = {0x08, 0x08};  // off, floating, forward, power 0
    std::array<int16_t, 32> m_vars = {};
    uint32_t m_random = 1;
    uint8_t m_txPower = 0;
    size_t m_programMemory = kDefaultProgramMemory;
    std::array<std::optional<Block>, kTaskCount> m_tasks;
    std::array<std::optional<Block>, kSubCount> m_subs;
    std::array<bool, kTaskCount> m_running = {};
    std::optional<Download> m_download;
    std::vector<uint8_t> m_sounds;
    std::vector<Tone> m_tones;
    std::vector<uint16_t> m_events;
    std::vector<uint8_t> m_messages;
    std::vector<uint16_t> m_remote;
    uint64_t m_commandCount = 0;
};

}  // namespace vimbo::sim
