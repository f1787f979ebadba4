// The virtual brick's command side: what every command does to the brick's state and the
// reply bytes it sends back. Link framing lives in Transceiver; this class sees whole commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// One sound as it was played: a system sound's number, or a tone.
struct Played {
    bool tone = false;
    uint16_t value = 0;  // the system sound's number, or the tone's frequency
    uint8_t time = 0;    // a tone's time
};

// Why the brick stopped a task that it could not run on.
enum class Fault : uint8_t {
    kBadStatement,   // an opcode no program row has, a statement cut short, a field out of range
    kJumpOutside,    // a jump, check or handler address outside the block
    kMissingSub,     // a call of a subroutine that is not held
    kDivideByZero,
    kCallDepth,      // calls nested deeper than the brick keeps return addresses for
};
constexpr size_t kFaultKinds = 5;

// Where a task is and what it waits for.
struct TaskState {
    static constexpr size_t kCallDepth = 4;
    struct Frame {
        int sub = -1;  // -1: the task's own block
        size_t pc = 0;
    };
    bool running = false;
    Frame at;                                 // the next statement
    std::array<Frame, kCallDepth> returns{};  // where each open call goes back to
    size_t depth = 0;
    uint64_t wakeTick = 0;                    // a wait ends at this tick
    bool watching = false;                    // in an event check
    uint16_t eventMask = 0;
    uint16_t eventsSeen = 0;                  // events that took the task to its handler
    Frame eventHandler;
    size_t eventDepth = 0;
    uint8_t priority = 0;                     // lower runs first for the outputs it claims
    uint8_t resources = 0;                    // outputs and sound held under access control
    Frame accessHandler;
    size_t accessDepth = 0;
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
    friend class Interpreter;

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
    static constexpr int kStatementsPerTick = 10;  // per running task, in turns of one
    static constexpr int kTickMs = 10;             // wait, timers and the clock count ticks
    static constexpr size_t kRunningAddress = 0x012B;  // bit n: task n runs
    static constexpr size_t kHistory = 4096;  // sounds, events and messages kept for the dump


    // Runs one command and returns the reply (empty for the commands that send none).
    std::vector<uint8_t> Execute(std::span<const uint8_t> command);

    // Runs the held programs for this many ticks of the brick's clock.
    void Run(uint64_t ticks);
    uint64_t Ticks() const { return m_tick; }
    // True while a task runs, waits or watches for events: then every tick counts.
    bool Busy() const;

    // One line per statement a task executes ("12 task 0 0004 setv 0, 2, 2"), and per fault.
    using TraceSink = std::function<void(const std::string&)>;
    void SetTrace(TraceSink sink) { m_trace = std::move(sink); }

    // The brick's power switch. Off, it hears nothing; its memory is kept.
    bool IsOn() const { return m_on; }
    void SwitchOn();
    void SwitchOff();
    // Times it was switched off or on again, so that its link can forget what it heard before.
    uint64_t PowerChanges() const { return m_powerChanges; }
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
    bool Running(int task) const { return m_taskStates.at(static_cast<size_t>(task)).running; }
    const TaskState& State(int task) const { return m_taskStates.at(static_cast<size_t>(task)); }
    // The output's status byte as the status block shows it: bit 7 on, bit 6 brake, bit 3
    // forward, bits 0-2 power, after the global set-up (gout, gdir, gpwr).
    uint8_t MotorStatus(int motor) const;
    int16_t Variable(int n) const { return m_vars.at(static_cast<size_t>(n)); }
    int16_t Timer(int n) const;
    int16_t Counter(int n) const { return m_counters.at(static_cast<size_t>(n)); }
    uint64_t Faults() const;
    uint64_t Faults(Fault kind) const { return m_faults[static_cast<size_t>(kind)]; }
    uint64_t Statements() const { return m_statements; }
    const std::vector<uint8_t>& Sounds() const { return m_sounds; }
    const std::vector<Tone>& Tones() const { return m_tones; }
    // System sounds and tones together, in the order played.
    const std::vector<Played>& PlayedSounds() const { return m_played; }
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
    void StopTask(size_t task);
    void StopAll();
    void StartTask(size_t task);
    void RaiseEvents(uint16_t events) { m_pendingEvents |= events; }
    // Records a sound, unless sound is off.
    void PlaySound(uint8_t number);
    void PlayTone(Tone tone);
    template <typename T>
    void Record(std::vector<T>& history, T item);

    bool m_on = true;
    uint64_t m_powerChanges = 0;
    bool m_unlocked = false;
    uint8_t m_mode = kPowerModeBit;
    std::array<uint16_t, 2> m_touch = {kReleasedTouch, kReleasedTouch};
    uint16_t m_light = 500;
    uint8_t m_battery = 84;  // (84 + 6) / 10 = 9.0 volts
    // Per output: what out, dir and pwr set, and the global set-up of gout, gdir and gpwr.
    std::array<uint8_t, 3> m_motor = {0x08, 0x08, 0x08};  // off, floating, forward, power 0
    std::array<uint8_t, 3> m_motorSetup = {0x8F, 0x8F, 0x8F};  // connected, normal, max 7
    std::array<int16_t, 32> m_vars = {};
    std::array<uint64_t, 3> m_timerStart = {};
    std::array<int16_t, 3> m_timerLimit = {};
    std::array<int16_t, 2> m_counters = {};
    std::array<int16_t, 2> m_counterLimit = {};
    std::array<uint8_t, 5> m_rules = {};
    uint16_t m_lightLower = 300;  // below it the light sensor sees dark
    uint16_t m_lightUpper = 700;  // above it, bright
    uint16_t m_lightHysteresis = 100;
    uint8_t m_soundSetup = 0x80;  // enabled
    uint16_t m_soundFeedback = 0;
    uint8_t m_message = 0;        // the last message received
    uint16_t m_pendingEvents = 0;
    std::array<bool, 2> m_wasPressed = {};
    int m_lightZone = 0;          // -1 dark, 0 between the thresholds, 1 bright
    uint64_t m_tick = 0;
    uint64_t m_statements = 0;
    std::array<uint64_t, kFaultKinds> m_faults = {};
    std::array<TaskState, kTaskCount> m_taskStates = {};
    TraceSink m_trace;
    uint32_t m_random = 1;
    uint8_t m_txPower = 0;
    size_t m_programMemory = kDefaultProgramMemory;
    std::array<std::optional<Block>, kTaskCount> m_tasks;
    std::array<std::optional<Block>, kSubCount> m_subs;
    std::optional<Download> m_download;
    std::vector<uint8_t> m_sounds;
    std::vector<Tone> m_tones;
    std::vector<Played> m_played;
    std::vector<uint16_t> m_events;
    std::vector<uint8_t> m_messages;
    std::vector<uint8_t> m_sent;  // messages the programs sent
    std::vector<uint16_t> m_remote;
    uint64_t m_commandCount = 0;
};

}  // namespace vimbo::sim
