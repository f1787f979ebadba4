// The virtual brick runs what it holds: each statement is decoded through the instruction
// table's fields, and a handler chosen by the row's long name does what the command says.
#include "interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vimbo::sim {
namespace {

// Event bits: the sensors' as the example definitions name them, then the limits.
constexpr uint16_t kTouchPress[2] = {0x0001, 0x0004};
constexpr uint16_t kTouchRelease[2] = {0x0002, 0x0008};
constexpr uint16_t kLightBright = 0x0010;
constexpr uint16_t kLightDark = 0x0040;
// Shifted by the timer number, 0 to 2, this gives 0x0200, 0x0400 and 0x0800, which stay clear of
// the counters' bits.
constexpr uint16_t kTimerLimitEvent = 0x0200;    // << timer number
constexpr uint16_t kCounterLimitEvent = 0x1000;  // << counter number
constexpr uint16_t kPressedBelow = 101;           // a touch value up to 100 is pressed

// Sources a value may come from.
enum Source : int32_t {
    kVariable = 0,
    kTimer = 1,
    kConstant = 2,
    kOutputStatus = 3,
    kRandom = 4,
    kSensor = 9,
    kTouchType = 10,
    kSensorRaw = 12,
    kMessage = 15,
    kOutputSetup = 17,
    kRules = 18,
    kCounter = 21,
    kEvents = 23,
    kSoundFeedback = 24,
};

// An opcode byte can stand for one command in a program and another when sent directly, so the two
// rows are kept apart. A null row means that the opcode is unknown in that mode.
struct OpcodeRows {
    const BltCommand* program = nullptr;
    const BltCommand* direct = nullptr;
    const BltCommand* first = nullptr;
};

// The rows of every opcode, found once in the table.
const std::array<OpcodeRows, 256>& Rows() {
    static const std::array<OpcodeRows, 256> rows = [] {
        std::array<OpcodeRows, 256> built{};
        for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
            const BltCommand* row = pvimboblt->commands[i];
            OpcodeRows& entry = built[static_cast<uint8_t>(row->opcode)];
            // Where several rows share an opcode and mode, the first in table order wins.
            if (entry.first == nullptr) entry.first = row;
            if ((row->modes & BLT_MODE_PROGRAM) && entry.program == nullptr) entry.program = row;
            if ((row->modes & BLT_MODE_DIRECT) && entry.direct == nullptr) entry.direct = row;
        }
        return built;
    }();
    return rows;
}

// Collects a field lowest bit first, across byte borders. For a field at bit offset 4 with width
// 8, the bytes A0 05 give 0x5A. Bits beyond the end read as 0, which is what lets Decode accept a
// padded command.
uint32_t FieldBits(std::span<const uint8_t> bytes, size_t at, const BltParameter& field) {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < field.width; ++i) {
        const size_t bit = field.bitOffset + i;
        const size_t byte = at + bit / 8;
        if (byte < bytes.size() && (bytes[byte] >> (bit % 8) & 1)) bits |= 1u << i;
    }
    return bits;
}

// The range a field checks a value against: its one range, or the one of the source.
const BltRange* RangeFor(const BltParameter& field, const BltParameter* selector, int32_t source) {
    // Null makes Decode report the value as out of range: the source is not one the field allows,
    // or a field without a source does not have exactly one range.
    if (selector == nullptr) return field.rangeCount == 1 ? field.ranges[0] : nullptr;
    for (int32_t i = 0; i < field.rangeCount; ++i) {
        if (field.ranges[i]->source == source) return field.ranges[i];
    }
    return nullptr;
}

// Undoes the packing of a relative field: the distance from the command's first byte.
int32_t Distance(const BltParameter& field, uint32_t bits) {
    const int32_t distance =
        field.flags & BLT_PARAM_SIGNED_RELATIVE ? BltUnpackSignedDistance(bits) : static_cast<int32_t>(bits);
    // The packed distance counts from the field's own byte, so that byte's offset is added. A
    // distance of 5 in a field at bit offset 8 is 6 from the start of the command.
    return distance + static_cast<int32_t>(field.bitOffset / 8);
}

bool Pressed(uint16_t value) { return value < kPressedBelow; }

// The bits of mask become those of bits in the byte of each output in the list: the outputs'
// status bytes or their global set-up.
void SetBits(std::span<uint8_t> outputs, int32_t list, uint8_t mask, uint8_t bits) {
    // Bit n of list selects output n. With mask 0xC0 and bits 0x80, a byte 0x4F becomes 0x8F; the
    // bits outside the mask stay.
    for (size_t motor = 0; motor < outputs.size(); ++motor) {
        uint8_t& byte = outputs[motor];
        if (list >> motor & 1) byte = static_cast<uint8_t>((byte & ~mask) | (bits & mask));
    }
}

// Bit 3 of each listed output's byte: 2 sets it (forward, or normal), 1 clears it, 0 turns it round.
void Direction(std::span<uint8_t> outputs, int32_t list, int32_t direction) {
    for (size_t motor = 0; motor < outputs.size(); ++motor) {
        if (!(list >> motor & 1)) continue;
        uint8_t& byte = outputs[motor];
        byte = static_cast<uint8_t>(direction == 2 ? byte | 0x08 : direction == 1 ? byte & ~0x08 : byte ^ 0x08);
    }
}

}  // namespace

// Reads the statement at bytes[at] into out. With padded set, missing operand bytes count as 0;
// without it the whole statement must be there. On kOk and kOutOfRange the row and all values are
// filled in; on kShort and kUnknown the values must not be used.
Decoded Decode(std::span<const uint8_t> bytes, size_t at, uint32_t mode, bool padded, Statement& out) {
    if (at >= bytes.size()) return Decoded::kShort;
    const OpcodeRows& rows = Rows()[bytes[at]];
    out.row = mode == BLT_MODE_PROGRAM ? rows.program : rows.direct;
    if (out.row == nullptr) return Decoded::kUnknown;
    const BltCommand& row = *out.row;
    if (!padded && at + static_cast<size_t>(row.length) > bytes.size()) return Decoded::kShort;
    // Keeps the loop below within the statement's fixed array of values.
    if (row.paramCount > Statement::kMaxValues) return Decoded::kUnknown;

    bool inRange = true;
    const BltParameter* selector = nullptr;
    for (uint32_t i = 0; i < row.paramCount; ++i) {
        const BltParameter& field = *row.params[i];
        const uint32_t bits = FieldBits(bytes, at, field);
        out.relative[i] = (field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) != 0;
        if (out.relative[i]) {
            // Every distance the packing holds lies in the field's range; only the target
            // can be wrong, which the jump itself finds out.
            out.values[i] = static_cast<int32_t>(at) + Distance(field, bits);
            selector = nullptr;
            continue;
        }
        // When the field before this one was a source, its decoded value picks the range for this
        // one. A selector is set only after a field has been decoded, so i - 1 exists.
        const BltRange* range = RangeFor(field, selector, selector ? out.values[i - 1] : 0);
        int32_t value = static_cast<int32_t>(bits);
        // Negative ranges are packed in two's complement.
        if (range != nullptr && range->min < 0 && field.width < 32 && (bits >> (field.width - 1) & 1)) {
            // In a field 8 bits wide, FE is 254 - 256 = -2. The width test above keeps the shift
            // below 32.
            value -= static_cast<int32_t>(1u << field.width);
        }
        out.values[i] = value;
        // Decoding goes on after a bad value, because ReplySize needs the remaining values to work
        // out the reply.
        if (range == nullptr || range->CheckValue(value) != BLT_OK) inRange = false;
        // A source governs only the field directly after it.
        selector = (field.flags & BLT_PARAM_SOURCE) ? &field : nullptr;
    }
    return inRange ? Decoded::kOk : Decoded::kOutOfRange;
}

std::string Describe(const Statement& statement) {
    std::string text = statement.row->mnemonic;
    char number[16];
    // Value 0 is the opcode itself, so the operands start at 1. Targets are printed in hex to
    // match the addresses in TraceHead.
    for (uint32_t i = 1; i < statement.row->paramCount; ++i) {
        const char* format = statement.relative[i] ? "%04x" : "%d";
        std::snprintf(number, sizeof number, format, statement.values[i]);
        text += i == 1 ? " " : ", ";
        text += number;
    }
    return text;
}

// What a handler gets to work with. For a direct command task is null and blockSize is 0; for a
// program statement reply is null. A handler that uses c.task or c.reply without a test therefore
// suits only rows of the matching mode.
struct Interpreter::Context {
    Brick& brick;
    const Statement& s;
    TaskState* task = nullptr;  // null for a direct command
    size_t taskId = 0;
    // Differs from task->at, which Step has already moved past the statement; faults are reported
    // with this one.
    TaskState::Frame at;  // where the statement itself starts
    size_t blockSize = 0;
    std::vector<uint8_t>* reply = nullptr;

    int32_t operator[](size_t i) const { return s.values[i]; }
    size_t Index(size_t i) const { return static_cast<size_t>(s.values[i]); }
    // The value of the source and number pair at values i and i + 1.
    int32_t From(size_t i) { return Value(*this, s.values[i], s.values[i + 1]); }
};

// One handler per command, by the row's long name; the program and direct rows of a command
// share it. Values are indexed as the row's fields are: [1] is the first operand.
const Interpreter::HandlerRow Interpreter::kHandlers[] = {
    {"KNAliveOrNot", [](Context&) {}},
    {"DeleteAllTasks", [](Context& c) {
        // The tasks are stopped before their blocks go. A download in progress is dropped too,
        // even one of a subroutine.
        c.brick.StopAll();
        c.brick.m_tasks = {};
        c.brick.m_download.reset();
    }},
    {"StopAllTasks", [](Context& c) { c.brick.StopAll(); }},
    {"KNTurnOff", [](Context& c) { c.brick.SwitchOff(); }},
    {"DeleteAllSubs", [](Context& c) {
        // Tasks are not stopped here: one that is inside a subroutine fails with kMissingSub at
        // its next step.
        c.brick.m_subs = {};
        c.brick.m_download.reset();
    }},
    {"ClearKNMessage", [](Context& c) { c.brick.m_message = 0; }},
    {"ExitAccessControl", [](Context& c) { c.task->resources = 0; }},
    {"ExitEventCheck", [](Context& c) { c.task->watching = false; }},
    {"OnOffFloat", [](Context& c) { SetBits(c.brick.m_motor, c[2], 0xC0, static_cast<uint8_t>(c[1] << 6)); }},
    {"PlaySystemSound", [](Context& c) {
        c.brick.PlaySound(static_cast<uint8_t>(c[1]));
    }},
    {"DeleteTask", [](Context& c) {
        // Stopping comes first; a task left running without its block would be counted as a fault
        // at its next step.
        c.brick.StopTask(c.Index(1));
        c.brick.m_tasks[c.Index(1)].reset();
    }},
    {"StartTask", [](Context& c) { c.brick.StartTask(c.Index(1)); }},
    {"StopTask", [](Context& c) { c.brick.StopTask(c.Index(1)); }},
    {"ClearTimer", [](Context& c) { c.brick.m_timerStart[c.Index(1)] = c.brick.m_tick; }},
    {"KNPowerDownTime", [](Context&) {}},
    {"DeleteSub", [](Context& c) { c.brick.m_subs[c.Index(1)].reset(); }},
    {"SetFwdSetRwdRewDir", [](Context& c) { Direction(c.brick.m_motor, c[2], c[1]); }},
    {"Gosub", [](Context& c) {
        // The checks run in order: a number from kSubCount up is passed over, a subroutine that is
        // not held fails the task, and so does a call at full depth, before any frame is saved.
        TaskState& t = *c.task;
        if (c[1] >= Brick::kSubCount) return;  // the brick's built-in subroutines do nothing here
        if (!c.brick.m_subs[c.Index(1)]) {
            return Fail(c.brick, c.taskId, c.at, Fault::kMissingSub, "call of a subroutine that is not held");
        }
        if (t.depth == TaskState::kCallDepth) {
            return Fail(c.brick, c.taskId, c.at, Fault::kCallDepth, "calls nested too deep");
        }
        // t.at already points behind the call, so the saved frame is where the caller goes on.
        t.returns[t.depth++] = t.at;
        t.at = {c[1], 0};
    }},
    {"SJump", [](Context& c) { Jump(c, c[1]); }},
    {"SetMode", [](Context& c) {
        // Operand 1 sets the power mode bit and any other value clears it. Only 0 also starts task
        // 0, and only while no task is running.
        c.brick.SetPowerMode(c[1] == 1);
        // Stand Alone: the brick runs what it holds by itself, from task 0.
        if (c[1] == 0 && !c.brick.Busy()) c.brick.StartTask(0);
    }},
    {"SetSound", [](Context& c) { c.brick.m_soundSetup = static_cast<uint8_t>(c[1] << 7 | c[2] << 6 | c[3]); }},
    {"ConnectDisconnect", [](Context& c) {
        // Operand 2 connects and any other value disconnects. MotorStatus reads this bit to decide
        // whether the drive bits count.
        SetBits(c.brick.m_motorSetup, c[2], 0x80, c[1] == 2 ? 0x80 : 0x00);
    }},
    {"SetNormSetInvAltDir", [](Context& c) { Direction(c.brick.m_motorSetup, c[2], c[1]); }},
    {"OnOffVLL", [](Context&) {}},
    {"IncCounter", [](Context& c) {
        const auto n = c.Index(1);
        int16_t& counter = c.brick.m_counters[n];
        counter = static_cast<int16_t>(counter + 1);
        // The event is raised only on the step that lands on the limit: with limit 5, going from 4
        // to 5 raises it and from 5 to 6 does not. A limit of 0 or less is off.
        if (c.brick.m_counterLimit[n] > 0 && counter == c.brick.m_counterLimit[n]) {
            c.brick.RaiseEvents(static_cast<uint16_t>(kCounterLimitEvent << n));
        }
    }},
    {"DecCounter", [](Context& c) {
        // Counting down does not look at the limit, so it raises no event.
        int16_t& counter = c.brick.m_counters[c.Index(1)];
        counter = static_cast<int16_t>(counter - 1);
    }},
    {"ClearCounter", [](Context& c) { c.brick.m_counters[c.Index(1)] = 0; }},
    {"LJump", [](Context& c) { Jump(c, c[1]); }},
    {"SendKNMessage", [](Context& c) { c.brick.Record(c.brick.m_sent, static_cast<uint8_t>(c.From(1))); }},
    {"PlayToneVar", [](Context& c) {
        // The first operand is the number of a variable holding the frequency, where PlayTone has
        // the frequency itself.
        const int32_t frequency = Value(c, kVariable, c[1]);
        c.brick.PlayTone(Tone{static_cast<uint16_t>(frequency), static_cast<uint8_t>(c[2])});
    }},
    {"SendVLL", [](Context&) {}},
    {"SetPower", [](Context& c) {
        // A value from a variable or sensor may lie outside the three power bits. Clamping turns 9
        // into 7 and -3 into 0; the mask alone would turn 9 into 1.
        const int32_t power = std::clamp(c.From(2), 0, 7);
        SetBits(c.brick.m_motor, c[1], 0x07, static_cast<uint8_t>(power));
    }},
    {"PlayTone", [](Context& c) {
        c.brick.PlayTone(Tone{static_cast<uint16_t>(c[1]), static_cast<uint8_t>(c[2])});
    }},
    {"Wait", [](Context& c) {
        const int32_t ticks = c.From(1);
        // A wait of 10 at tick 100 lets the next statement run in tick 110. Zero or less does not
        // wait, and the task goes on within the same tick.
        if (ticks > 0) c.task->wakeTick = c.brick.m_tick + static_cast<uint64_t>(ticks);
    }},
    {"DirectEvent", [](Context& c) {
        // The history for Dump gets the event whether or not a task is watching for it.
        c.brick.Record(c.brick.m_events, static_cast<uint16_t>(c[1]));
        c.brick.RaiseEvents(static_cast<uint16_t>(c[1]));
    }},
    {"UploadRam", [](Context& c) {
        // The reply code is already in the reply, so the memory bytes follow it.
        for (int32_t i = 0; i < c[2]; ++i) c.reply->push_back(c.brick.ReadMemory(static_cast<uint32_t>(c[1] + i)));
    }},
    {"EnterAccessControl", [](Context& c) { Claim(c); }},
    {"SetSoundFeedback", [](Context& c) { c.brick.m_soundFeedback = static_cast<uint16_t>(c.From(1)); }},
    {"SetMaxPower", [](Context& c) {
        // This limit sits in the set-up byte beside the power chosen by SetPower, and MotorStatus
        // reports the smaller of the two.
        const int32_t power = std::clamp(c.From(2), 0, 7);
        SetBits(c.brick.m_motorSetup, c[1], 0x07, static_cast<uint8_t>(power));
    }},
    {"SetLightUT", [](Context& c) { c.brick.m_lightUpper = static_cast<uint16_t>(c.From(1)); }},
    {"SetLightLT", [](Context& c) { c.brick.m_lightLower = static_cast<uint16_t>(c.From(1)); }},
    {"SetLightH", [](Context& c) { c.brick.m_lightHysteresis = static_cast<uint16_t>(c.From(1)); }},
    {"SetBlinkTime", [](Context&) {}},
    {"SetVar", [](Context& c) { c.brick.m_vars[c.Index(1)] = static_cast<int16_t>(c.From(2)); }},
    {"SumVar", [](Context& c) { Arithmetic(c, [](int32_t a, int32_t b) { return a + b; }); }},
    {"SubVar", [](Context& c) { Arithmetic(c, [](int32_t a, int32_t b) { return a - b; }); }},
    {"DivVar", [](Context& c) {
        const int32_t divisor = c.From(2);  // once: a random source gives a new number each time
        if (divisor == 0) {
            // Sent directly, a division by zero leaves the variable alone and counts no fault, as
            // there is no task to stop.
            if (c.task != nullptr) Fail(c.brick, c.taskId, c.at, Fault::kDivideByZero, "division by zero");
            return;
        }
        int16_t& var = c.brick.m_vars[c.Index(1)];
        // The quotient can leave the 16-bit range in one case: -32768 / -1 is 32768, which is
        // stored as -32768.
        var = static_cast<int16_t>(static_cast<uint16_t>((var / divisor) & 0xFFFF));
    }},
    {"MulVar", [](Context& c) { Arithmetic(c, [](int32_t a, int32_t b) { return a * b; }); }},
    {"SgnVar", [](Context& c) { Arithmetic(c, [](int32_t, int32_t b) { return b > 0 ? 1 : b < 0 ? -1 : 0; }); }},
    {"AbsVar", [](Context& c) { Arithmetic(c, [](int32_t, int32_t b) { return b < 0 ? -b : b; }); }},
    {"AndVar", [](Context& c) { Arithmetic(c, [](int32_t a, int32_t b) { return a & b; }); }},
    {"OrVar", [](Context& c) { Arithmetic(c, [](int32_t a, int32_t b) { return a | b; }); }},
    {"SEnterEventCheck", [](Context& c) {
        TaskState& t = *c.task;
        t.watching = true;
        // The source is read once, on entry; later changes to it do not alter the mask.
        t.eventMask = static_cast<uint16_t>(c.From(1));
        t.eventsSeen = 0;
        // The handler's address belongs to the block the statement is in, task or subroutine, so
        // that block is stored with it.
        t.eventHandler = {t.at.sub, static_cast<size_t>(std::max(c[3], 0))};
        // Remembered so that DispatchEvents can drop the calls opened after this point when it
        // moves the task to its handler.
        t.eventDepth = t.depth;
        if (c[3] < 0 || c.Index(3) > c.blockSize) Jump(c, c[3]);  // fails the task
    }},
    {"SetTimerLimit", [](Context& c) { c.brick.m_timerLimit[c.Index(1)] = static_cast<int16_t>(c.From(2)); }},
    {"SetCounterLimit", [](Context& c) { c.brick.m_counterLimit[c.Index(1)] = static_cast<int16_t>(c.From(2)); }},
    {"SCheckDo", [](Context& c) {
        const int32_t a = c.From(1);
        const int32_t b = c.From(4);
        const bool holds = c[3] == 0 ? a > b : c[3] == 1 ? a < b : c[3] == 2 ? a == b : a != b;
        // The jump is taken when the comparison fails; when it holds, the task falls through to
        // the next statement. With operator 1, 3 against 5 falls through and 5 against 3 jumps.
        if (!holds) Jump(c, c[6]);
    }},
    {"UnlockFirmware", [](Context& c) {
        c.brick.m_unlocked = true;
        c.reply->insert(c.reply->end(), std::begin(Brick::kUnlockText), std::end(Brick::kUnlockText));
    }},
    {"UnlockKerno", [](Context& c) {
        c.reply->insert(c.reply->end(), Brick::kVersionDigits.begin(), Brick::kVersionDigits.end());
    }},
    {"SetupStandAlone", [](Context& c) {
        // Shifted by one because value 0 is the opcode.
        for (size_t i = 0; i < c.brick.m_rules.size(); ++i) c.brick.m_rules[i] = static_cast<uint8_t>(c[i + 1]);
    }},
    {"SetPriority", [](Context& c) { c.task->priority = static_cast<uint8_t>(c[1]); }},
    {"AutoCalibrateLight", [](Context& c) {
        Brick& b = c.brick;
        // Centres the thresholds on the present light: 500 with a hysteresis of 30 gives 470 and
        // 530. The limits 0 and 1020 cut the band short near the ends.
        b.m_lightLower = static_cast<uint16_t>(std::max(0, b.m_light - b.m_lightHysteresis));
        b.m_lightUpper = static_cast<uint16_t>(std::min(1020, b.m_light + b.m_lightHysteresis));
    }},
    {"SDecVarJumpLTZero", [](Context& c) {
        int16_t& var = c.brick.m_vars[c.Index(1)];
        // The decrement comes before the test, so a variable starting at 3 falls through three
        // times, at 2, 1 and 0, and jumps the fourth time at -1.
        var = static_cast<int16_t>(var - 1);
        if (var < 0) Jump(c, c[2]);
    }},
    {"KnTXPower", [](Context& c) { c.brick.m_txPower = static_cast<uint8_t>(c[1]); }},
    {"RemoteCommand", [](Context& c) { c.brick.Record(c.brick.m_remote, static_cast<uint16_t>(c[1])); }},
    {"InternMessage", [](Context& c) {
        // m_message holds only the latest message, for the kMessage source; the history is what
        // Dump prints.
        c.brick.m_message = static_cast<uint8_t>(c[1]);
        c.brick.Record(c.brick.m_messages, static_cast<uint8_t>(c[1]));
    }},
    {"EndOfSub", [](Context& c) {
        TaskState& t = *c.task;
        if (t.depth == 0) {
            // The next step finds the position at the end of the block and stops the task there.
            t.at.pc = c.blockSize;  // a return with no call open ends the task
            return;
        }
        t.at = t.returns[--t.depth];
    }},
};

// The handlers of every program and direct row by opcode, looked up by name once.
Interpreter::Handler Interpreter::HandlerOf(const Statement& statement) {
    struct Handlers {
        std::array<Handler, 256> program{}, direct{};
    };
    // The names are compared only while these tables are built, not for each statement that runs.
    // A row without a handler leaves a null entry.
    static const Handlers handlers = [] {
        Handlers built;
        for (size_t op = 0; op < built.program.size(); ++op) {
            const OpcodeRows& rows = Rows()[op];
            if (rows.program != nullptr) built.program[op] = Find(*rows.program);
            if (rows.direct != nullptr) built.direct[op] = Find(*rows.direct);
        }
        return built;
    }();
    const auto op = static_cast<uint8_t>(statement.row->opcode);
    // A row that serves both modes gets the same handler from either table, because Find goes by
    // the row's name alone.
    return (statement.row->modes & BLT_MODE_PROGRAM) && statement.row == Rows()[op].program ? handlers.program[op]
                                                                                            : handlers.direct[op];
}

Interpreter::Handler Interpreter::Find(const BltCommand& row) {
    // The long and short forms of a command share their handler.
    static constexpr struct {
        // Name is the form in the table and as is the form that kHandlers lists. Sharing works
        // because Decode has already turned both kinds of address into an absolute target.
        const char* name;
        const char* as;
    } kSame[] = {
        {"LCheckDo", "SCheckDo"},
        {"LEnterEventCheck", "SEnterEventCheck"},
        {"LDecVarJumpLTZero", "SDecVarJumpLTZero"},
    };
    const char* name = row.name;
    for (const auto& same : kSame) {
        if (std::strcmp(name, same.name) == 0) name = same.as;
    }
    for (const HandlerRow& entry : kHandlers) {
        if (std::strcmp(entry.name, name) == 0) return entry.handler;
    }
    // Direct ignores a command without a handler, while Step fails the task with kBadStatement.
    return nullptr;
}

void Interpreter::Direct(Brick& brick, std::span<const uint8_t> command, std::vector<uint8_t>& reply) {
    Statement statement;
    // A command that is unknown here or has a value out of range does nothing and adds nothing to
    // the reply; Execute then fills the reply up with zeros.
    if (Decode(command, 0, BLT_MODE_DIRECT, true, statement) != Decoded::kOk) return;
    const Handler handler = HandlerOf(statement);
    Context context{brick, statement, nullptr, 0, {}, 0, &reply};
    if (handler != nullptr) handler(context);
}

void Interpreter::Tick(Brick& brick) {
    // Events go first, so a task sent to its handler begins it in this same tick.
    DispatchEvents(brick);
    // Each turn gives every ready task one statement, in task order, so tasks interleave and none
    // gets more than kStatementsPerTick steps a tick.
    for (int turn = 0; turn < Brick::kStatementsPerTick; ++turn) {
        bool anyone = false;
        for (size_t task = 0; task < brick.m_taskStates.size(); ++task) {
            const TaskState& t = brick.m_taskStates[task];
            // Tested again on every turn, so a task that waits or is stopped sits out the rest of
            // the tick, and one started by another task can join in.
            if (!t.running || t.wakeTick > brick.m_tick) continue;
            Step(brick, task);
            anyone = true;
        }
        // With no task ready, nothing can change before the next tick, so the remaining turns are
        // skipped.
        if (!anyone) break;
    }
    ++brick.m_tick;
}

// Carries out one statement of a running task, or one return from a subroutine that has reached
// its end. Any failure stops this task only.
void Interpreter::Step(Brick& brick, size_t task) {
    TaskState& t = brick.m_taskStates[task];
    // A negative sub means the task's own block; otherwise it is the number of the subroutine
    // being run.
    const std::optional<Block>& block =
        t.at.sub < 0 ? brick.m_tasks[task] : brick.m_subs[static_cast<size_t>(t.at.sub)];
    if (!block) return Fail(brick, task, t.at, Fault::kMissingSub, "the block it runs is gone");
    const std::vector<uint8_t>& code = block->code;
    if (t.at.pc >= code.size()) {
        // The end of a subroutine returns; the end of the task ends it.
        if (t.depth > 0) {
            t.at = t.returns[--t.depth];
        } else {
            brick.StopTask(task);
        }
        return;
    }
    Statement statement;
    // Unpadded, as a statement in a block must not borrow zeros from beyond the end.
    const Decoded decoded = Decode(code, t.at.pc, BLT_MODE_PROGRAM, false, statement);
    const Handler handler = decoded == Decoded::kOk ? HandlerOf(statement) : nullptr;
    if (handler == nullptr) {
        const char* why = decoded == Decoded::kShort      ? "statement cut short by the end of the block"
                          : decoded == Decoded::kOutOfRange ? "a value outside its field's range"
                                                            : "not a statement of a program";
        return Fail(brick, task, t.at, Fault::kBadStatement, why);
    }
    // Traced before it runs, so when a handler fails the statement's own line comes first and the
    // "stopped" line after it.
    if (brick.m_trace) brick.m_trace(TraceHead(brick, task, t.at) + Describe(statement));
    ++brick.m_statements;
    const TaskState::Frame at = t.at;
    // The position moves on before the handler runs: plain statements then fall through, Gosub
    // saves the right return place, and Jump can overwrite it. Moving it afterwards would spoil
    // every jump.
    t.at.pc += static_cast<size_t>(statement.row->length);
    Context context{brick, statement, &t, task, at, code.size(), nullptr};
    // Nothing may read block or code after this call, since a statement can delete the very block
    // it came from.
    handler(context);
}

void Interpreter::DispatchEvents(Brick& brick) {
    uint16_t events = brick.m_pendingEvents;
    // Pending events are used up here even if no task is watching, so they do not wait for a later
    // one.
    brick.m_pendingEvents = 0;
    for (size_t n = 0; n < brick.m_touch.size(); ++n) {
        const bool pressed = Pressed(brick.m_touch[n]);
        // Only a change since the last tick counts; a touch sensor held down gives one press
        // event.
        if (pressed != brick.m_wasPressed[n]) events |= pressed ? kTouchPress[n] : kTouchRelease[n];
        brick.m_wasPressed[n] = pressed;
    }
    // Leaving bright or dark takes the hysteresis back past the threshold.
    const int light = brick.m_light;
    // 1 is bright, -1 dark and 0 between them. With an upper threshold of 600 and a hysteresis of
    // 20, the zone becomes bright at 601, is still bright at 590 and ends at 580.
    int zone = light > brick.m_lightUpper ? 1 : light < brick.m_lightLower ? -1 : 0;
    if (zone == 0 && brick.m_lightZone == 1 && light + brick.m_lightHysteresis > brick.m_lightUpper) zone = 1;
    if (zone == 0 && brick.m_lightZone == -1 && light < brick.m_lightLower + brick.m_lightHysteresis) zone = -1;
    // Entering bright or dark raises an event; falling back to the middle raises none but lets the
    // next entry count again.
    if (zone != brick.m_lightZone && zone != 0) events |= zone > 0 ? kLightBright : kLightDark;
    brick.m_lightZone = zone;
    for (size_t n = 0; n < brick.m_timerLimit.size(); ++n) {
        // Compared for equality, so the event comes in the tick where the timer reads exactly the
        // limit and is not repeated in the next. A limit of 0 or less is off.
        if (brick.m_timerLimit[n] > 0 && brick.Timer(static_cast<int>(n)) == brick.m_timerLimit[n]) {
            events |= static_cast<uint16_t>(kTimerLimitEvent << n);
        }
    }
    if (events == 0) return;
    for (TaskState& t : brick.m_taskStates) {
        const uint16_t hit = t.eventMask & events;
        if (!t.running || !t.watching || hit == 0) continue;
        // Events add up until the task enters an event check again; the kEvents source reads them.
        t.eventsSeen |= hit;
        // The task leaves whatever it was doing: calls opened since the check began are dropped
        // and a wait is cut short. It stays watching, so another event sends it to the start of
        // the handler again until ExitEventCheck.
        t.at = t.eventHandler;
        t.depth = t.eventDepth;
        t.wakeTick = 0;
    }
}

// Reads one source and number pair. An unknown source or a number beyond the items gives 0, not a
// fault. Reading kRandom also advances the generator, so a caller that needs the same value twice
// must keep it.
int32_t Interpreter::Value(Context& c, int32_t source, int32_t number) {
    Brick& b = c.brick;
    // Made non-negative for use as an index; kConstant and kRandom use the number as given.
    const auto n = static_cast<size_t>(std::max(number, 0));
    const auto at = [n](const auto& items) { return n < items.size() ? items[n] : 0; };
    switch (source) {
    case kVariable: return at(b.m_vars);
    case kTimer: return n < b.m_timerStart.size() ? b.Timer(static_cast<int>(n)) : 0;
    case kConstant: return number;
    case kOutputStatus: return n < b.m_motor.size() ? b.MotorStatus(static_cast<int>(n)) : 0;
    case kRandom:
        b.m_random = b.m_random * 1103515245u + 12345u;
        // The result lies between 1 and number: for 6 the remainder is 0 to 5, plus one. A number
        // of 0 or less gives 0 and avoids dividing by zero.
        return number > 0 ? 1 + static_cast<int32_t>((b.m_random >> 16) % static_cast<uint32_t>(number)) : 0;
    case kSensor:
        if (n < b.m_touch.size()) return Pressed(b.m_touch[n]) ? 1 : 0;
        // Number 2 is the light sensor, scaled to a percentage: raw 1023 gives 100 and 512 gives
        // 50.
        return n == 2 ? b.m_light * 100 / 1023 : 0;
    case kTouchType: return 0;  // both touch sensors are plain switches
    case kSensorRaw:
        if (n < b.m_touch.size()) return b.m_touch[n];
        return n == 2 ? b.m_light : 0;
    case kMessage: return b.m_message;
    case kOutputSetup: return at(b.m_motorSetup);
    case kRules: return at(b.m_rules);
    case kCounter: return at(b.m_counters);
    case kEvents: return c.task != nullptr ? c.task->eventsSeen : 0;
    case kSoundFeedback: return b.m_soundFeedback;
    default: return 0;
    }
}

// Needs a task in the context. Targets are absolute positions in the current block; one outside it
// stops the task.
void Interpreter::Jump(Context& c, int32_t target) {
    if (target < 0 || static_cast<size_t>(target) > c.blockSize) {
        return Fail(c.brick, c.taskId, c.at, Fault::kJumpOutside, "jump outside the block");
    }
    c.task->at.pc = static_cast<size_t>(target);  // the end of the block ends it, as falling off does
}

// The one way a task ends by fault: it is counted by kind, traced with the place given, and
// stopped. Handlers must return straight afterwards, as the task's state is no longer meant to
// advance.
void Interpreter::Fail(Brick& brick, size_t task, TaskState::Frame at, Fault kind, const char* why) {
    ++brick.m_faults[static_cast<size_t>(kind)];
    if (brick.m_trace) brick.m_trace(TraceHead(brick, task, at) + "stopped: " + why);
    brick.StopTask(task);
}

// "12 task 0 0004 ", or "12 task 0 sub 1 0004 " inside a subroutine: tick, task, address.
std::string Interpreter::TraceHead(const Brick& brick, size_t task, TaskState::Frame at) {
    char head[64];
    const auto tick = static_cast<unsigned long long>(brick.m_tick);
    // Positions in a subroutine count from that subroutine's start, so its number is needed to
    // tell them from the task's own.
    if (at.sub < 0) {
        std::snprintf(head, sizeof head, "%llu task %zu %04zx ", tick, task, at.pc);
    } else {
        std::snprintf(head, sizeof head, "%llu task %zu sub %d %04zx ", tick, task, at.sub, at.pc);
    }
    return head;
}

// var = op(var, value of the source pair), kept to the variables' 16 bits.
void Interpreter::Arithmetic(Context& c, int32_t (*op)(int32_t, int32_t)) {
    int16_t& var = c.brick.m_vars[c.Index(1)];
    const int64_t result = op(var, c.From(2));
    // Results wrap rather than saturate: 32767 + 1 is stored as -32768.
    var = static_cast<int16_t>(static_cast<uint16_t>(result & 0xFFFF));
}

// Access control: a task gets the resources unless another task holds one of them with an
// equal or higher priority (a lower number); then it goes to its address. A task that
// takes resources away sends their holder to the holder's own address.
void Interpreter::Claim(Context& c) {
    TaskState& self = *c.task;
    const auto wanted = static_cast<uint8_t>(c[1]);
    const TaskState::Frame handler{self.at.sub, static_cast<size_t>(std::max(c[2], 0))};
    // A bad address fails the task through Jump before any holder is disturbed.
    if (c[2] < 0 || c.Index(2) > c.blockSize) return Jump(c, c[2]);
    // The first pass only decides. Taking resources away in the same pass could displace one
    // holder and then be refused because of another.
    for (size_t other = 0; other < c.brick.m_taskStates.size(); ++other) {
        const TaskState& holder = c.brick.m_taskStates[other];
        if (other == c.taskId || !holder.running || !(holder.resources & wanted)) continue;
        // With the claimant at priority 2, a holder at 1 or 2 refuses it and one at 3 gives way.
        if (holder.priority <= self.priority) {
            self.at = handler;
            return;
        }
    }
    for (size_t other = 0; other < c.brick.m_taskStates.size(); ++other) {
        TaskState& holder = c.brick.m_taskStates[other];
        if (other == c.taskId || !holder.running || !(holder.resources & wanted)) continue;
        // The holder loses everything it held, not just the contested part, and goes on at its own
        // handler with the call depth of its claim; a wait is cut short.
        holder.resources = 0;
        holder.at = holder.accessHandler;
        holder.depth = holder.accessDepth;
        holder.wakeTick = 0;
    }
    // The new set replaces what the task held before; it does not add to it.
    self.resources = wanted;
    self.accessHandler = handler;
    self.accessDepth = self.depth;
}

}  // namespace vimbo::sim
