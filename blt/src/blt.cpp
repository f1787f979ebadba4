// The lookup table engine: range checks, relative addresses, bit packing, reply-size
// expressions, and the plan through which a table finds and packs its rows. Nothing here
// allocates; only a table's constructor writes to it.
#include "blt.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Indexed by the low 16 bits of a code. The texts are the system's own, word for word ("with the
// current scope" included): they reach users and their scripts through the assembler's messages.
constexpr const char* MESSAGES[] = {
    /* 0x00 */ "",
    /* 0x01 */ "Value is outside range",
    /* 0x02 */ "Zero or more than one range was found",
    /* 0x03 */ "No range information could be found for the source",
    /* 0x04 */ "No range information could be found",
    /* 0x05 */ "No following number for the source",
    /* 0x06 */ "No arguments to encode",
    /* 0x07 */ "Unknown opcode",
    /* 0x08 */ "The opcode value does not match the table",
    /* 0x09 */ "Wrong number of arguments",
    /* 0x0A */ "Value is below valid range",
    /* 0x0B */ "Value is above valid range",
    /* 0x0C */ "The opcode is not allowed in this mode",
    /* 0x0D */ "The line contained more byte codes than expected",
    /* 0x0E */ "The line did not contain as many byte codes as expected",
    /* 0x0F */ "The file could not be opened for reading",
    /* 0x10 */ "The label has not been defined with the current scope",
    /* 0x11 */ "The command with the given number of parameters could not be found",
};
static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == BLT_MESSAGE_COUNT);

// Drops the failure bit and the rest of the high half: 0xE101000A gives 0x0A, and BLT_OK gives 0,
// the empty text.
constexpr uint32_t MessageIndex(int32_t code) { return static_cast<uint32_t>(code) & 0xFFFFu; }
// These checks pin each code to the position of its text in kMessages; renumbering a code alone
// stops the build.
static_assert(MessageIndex(BLT_ERR_RANGECOUNT) == 0x02 && MessageIndex(BLT_ERR_NOSOURCERANGE) == 0x03);
static_assert(MessageIndex(BLT_ERR_NORANGE) == 0x04 && MessageIndex(BLT_ERR_NOSOURCEVALUE) == 0x05);
static_assert(MessageIndex(BLT_ERR_NOARGUMENTS) == 0x06 && MessageIndex(BLT_ERR_UNKNOWNOPCODE) == 0x07);
static_assert(MessageIndex(BLT_ERR_ARGUMENTCOUNT) == 0x09 && MessageIndex(BLT_ERR_BELOWRANGE) == 0x0A);
static_assert(MessageIndex(BLT_ERR_ABOVERANGE) == 0x0B && MessageIndex(BLT_ERR_MODE) == 0x0C);

// Copies text into the object's own storage, cut to fit; returns the copy.
template <size_t N>
const char* CopyText(char (&storage)[N], const char* text) {
    // A null text becomes an empty string, so the object's text pointers can be compared and
    // measured without a null check. With N = 32 at most 31 characters are copied, which leaves
    // room for the terminator.
    size_t length = 0;
    if (text != nullptr) {
        while (length + 1 < N && text[length] != '\0') {
            storage[length] = text[length];
            ++length;
        }
    }
    storage[length] = '\0';
    return storage;
}

bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Lets the lookups treat their output pointers as optional. T is deduced from both arguments,
// which is why callers cast a nullptr value to the exact pointer type.
template <typename T>
void Set(T* out, T value) {
    if (out != nullptr) *out = value;
}

// The largest distance the direction-bit packing of a field this wide holds: its first byte
// gives one bit to the direction.
constexpr int64_t SignedRelativeLimit(uint32_t width) {
    // A zero width would make the shift count below wrap around. Otherwise one bit is lost to the
    // direction: width 8 gives 127 and width 16 gives 32767.
    if (width == 0) return 0;
    return width >= 32 ? std::numeric_limits<int32_t>::max() : (int64_t{1} << (width - 1)) - 1;
}

// Evaluates a reply-size expression. Arithmetic is done in 64 bits; a result outside 32 bits
// counts as an expression that cannot be evaluated.
class ReplyExpression {
public:
    ReplyExpression(const char* text, uint32_t valueCount, const int32_t* values)
        : m_cursor(text), m_valueCount(valueCount), m_values(values) {}

    int32_t Evaluate() {
        int64_t result = Expression(false);
        if (!m_ok || *m_cursor != '\0') return 0;
        return static_cast<int32_t>(result);
    }

private:
    // A minus before the rest negates the rest's first term, so chains such as 10-2+3 read
    // left to right.
    int64_t Expression(bool negateFirst) {
        int64_t value = Term();
        if (negateFirst) value = Checked(-value);
        while (m_ok && (*m_cursor == '*' || *m_cursor == '/')) {
            char op = *m_cursor++;
            int64_t rhs = Term();
            if (!m_ok) return 0;
            if (op == '/') {
                if (rhs == 0) return Fail();
                value = Checked(value / rhs);
            } else {
                value = Checked(value * rhs);
            }
        }
        if (!m_ok) return 0;
        if (*m_cursor == '+' || *m_cursor == '-') {
            bool minus = *m_cursor++ == '-';
            int64_t rest = Expression(minus);
            value = Checked(value + rest);
        }
        return m_ok ? value : 0;
    }

    int64_t Term() {
        char c = *m_cursor;
        if (c >= '0' && c <= '9') {
            int64_t number = 0;
            while (*m_cursor >= '0' && *m_cursor <= '9') {
                number = Checked(number * 10 + (*m_cursor++ - '0'));
                if (!m_ok) return 0;
            }
            return number;
        }
        if ((c >= 'A' && c <= 'E') || (c >= 'a' && c <= 'e')) {
            ++m_cursor;
            uint32_t index = static_cast<uint32_t>((c | 0x20) - 'a') + 1;
            if (index >= m_valueCount || m_values == nullptr) return Fail();
            return m_values[index];
        }
        if (c == '(') {
            ++m_cursor;
            int64_t inner = Expression(false);
            if (!m_ok || *m_cursor != ')') return Fail();
            ++m_cursor;
            return inner;
        }
        if (c == '+') {
            ++m_cursor;
            return Term();
        }
        if (c == '-') {
            ++m_cursor;
            return Checked(-Term());
        }
        return Fail();
    }

    // Every intermediate result passes through here. As both operands of the next operation then
    // fit in 32 bits, its sum or product cannot overflow 64 bits.
    int64_t Checked(int64_t value) {
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return Fail();
        return value;
    }

    int64_t Fail() {
        m_ok = false;
        return 0;
    }

    const char* m_cursor;
    uint32_t m_valueCount;
    const int32_t* m_values;
    bool m_ok = true;
};

// A reply size that is a plain number, as almost every row's is: the number. Nine digits cannot
// overflow.
bool FixedReplySize(const char* text, int32_t& number) {
    number = 0;
    uint32_t digits = 0;
    while (digits < 9 && text[digits] >= '0' && text[digits] <= '9') number = number * 10 + (text[digits++] - '0');
    return digits > 0 && text[digits] == '\0';
}

inline int32_t EvaluateReplySize(const char* text, uint32_t valueCount, const int32_t* values) {
    int32_t number = 0;
    return FixedReplySize(text, number) ? number : ReplyExpression(text, valueCount, values).Evaluate();
}

// A signed distance whose magnitude the direction-bit packing cannot hold would pack as a
// different distance, so it is refused like any value outside the range.
inline int32_t CheckPacking(const BltParameter& field, int32_t value) {
    // For an 8-bit field the limit is 127: -127 and 127 pass, while -128 is below range even if
    // the field's range allows it.
    if ((field.flags & BLT_PARAM_SIGNED_RELATIVE) == 0) return BLT_OK;
    int64_t limit = SignedRelativeLimit(field.width);
    if (value < -limit) return BLT_ERR_BELOWRANGE;
    if (value > limit) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

}  // namespace

// ---- BltRange ------------------------------------------------------------------------------

BltRange::BltRange(const char* name_, int32_t source_, int32_t min_, int32_t max_)
    : name(CopyText(m_nameText, name_)), source(source_), min(min_), max(max_) {}

int32_t BltRange::CheckValue(int32_t value) const {
    if (value < min) return BLT_ERR_BELOWRANGE;
    if (value > max) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

// Names are compared by content, so equal ranges held in separate objects or tables match.
int32_t BltRange::IsEqual(const BltRange* other) const {
    if (other == nullptr) return 0;
    return SameText(name, other->name) && source == other->source && min == other->min &&
           max == other->max;
}

// ---- BltParameter --------------------------------------------------------------------------

BltParameter::BltParameter(const char* name_, uint32_t flags_, uint32_t width_, uint32_t bitOffset_,
                           int32_t rangeCount_, const BltRange* const* ranges_)
    : name(CopyText(m_nameText, name_)),
      flags(flags_),
      width(width_),
      bitOffset(bitOffset_),
      rangeCount(rangeCount_),
      ranges(ranges_) {}

int32_t BltParameter::CheckValue(int32_t value) const {
    if (rangeCount != 1) return BLT_ERR_RANGECOUNT;
    int32_t code = ranges[0]->CheckValue(value);
    return code != BLT_OK ? code : CheckPacking(*this, value);
}

int32_t BltParameter::CheckSourceValue(int32_t source, int32_t value) const {
    if (rangeCount < 1) return BLT_ERR_NORANGE;
    for (int32_t i = 0; i < rangeCount; ++i) {
        if (ranges[i]->source == source) {
            int32_t code = ranges[i]->CheckValue(value);
            return code != BLT_OK ? code : CheckPacking(*this, value);
        }
    }
    return BLT_ERR_NOSOURCERANGE;
}

int32_t BltParameter::AdjustValue(int32_t value) const {
    if ((flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) == 0) return value;
    // The brick counts from the field's own byte. The range is checked after this, so a short
    // jump's 128 becomes 127 and is accepted.
    int64_t adjusted = int64_t{value} - bitOffset / 8;
    // Saturate, so a distance far below the range still reads as below it.
    if (adjusted < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(adjusted);
}

int32_t BltParameter::EncodeValue(int32_t value, uint32_t bufferLength, unsigned char* buffer) const {
    if (buffer == nullptr) return BLT_OK;
    uint32_t bits = flags & BLT_PARAM_SIGNED_RELATIVE ? BltPackSignedDistance(value) : static_cast<uint32_t>(value);
    // Only the field's bits are ever written, so the value needs no mask.
    uint32_t remaining = width >= 32 ? 32 : width;
    uint64_t position = bitOffset;
    // Most fields are whole bytes, which take the value's bytes without any masking.
    if (position % 8 == 0 && remaining % 8 == 0) {
        for (uint64_t byte = position / 8; remaining > 0; ++byte, remaining -= 8, bits >>= 8) {
            if (byte < bufferLength) buffer[byte] = static_cast<unsigned char>(bits);
        }
        return BLT_OK;
    }
    while (remaining > 0) {
        uint64_t byte = position / 8;
        uint32_t shift = static_cast<uint32_t>(position % 8);
        uint32_t count = 8 - shift < remaining ? 8 - shift : remaining;
        if (byte < bufferLength) {
            uint32_t mask = ((1u << count) - 1u) << shift;
            uint32_t merged = (buffer[byte] & ~mask) | ((bits << shift) & mask);
            buffer[byte] = static_cast<unsigned char>(merged);
        }
        bits >>= count;
        remaining -= count;
        position += count;
    }
    return BLT_OK;
}


int32_t BltParameter::IsEqual(const BltParameter* other) const {
    if (other == nullptr) return 0;
    if (!SameText(name, other->name) || flags != other->flags || width != other->width ||
        bitOffset != other->bitOffset || rangeCount != other->rangeCount)
        return 0;
    // The counts were found equal above, so both arrays can be indexed together. The order of
    // ranges matters: the same ranges in another order do not compare equal.
    for (int32_t i = 0; i < rangeCount; ++i)
        if (!ranges[i]->IsEqual(other->ranges[i])) return 0;
    return 1;
}

// ---- BltCommand ----------------------------------------------------------------------------

BltCommand::BltCommand(const char* name_, const char* mnemonic_, uint32_t modes_, int32_t opcode_,
                       int32_t length_, const char* replySize_, uint32_t paramCount_,
                       const BltParameter* const* params_)
    : name(CopyText(m_nameText, name_)),
      mnemonic(CopyText(m_mnemonicText, mnemonic_)),
      mnemonicLength(static_cast<uint32_t>(std::strlen(m_mnemonicText))),
      modes(modes_),
      opcode(opcode_),
      length(length_),
      replySize(CopyText(m_replySizeText, replySize_)),
      paramCount(paramCount_),
      params(params_) {}

int32_t BltCommand::CheckValues(uint32_t valueCount, int32_t* values, uint32_t* failIndex) const {
    uint32_t unused = 0;
    uint32_t& fail = failIndex != nullptr ? *failIndex : unused;
    fail = 0;
    // A value beyond the row's fields has no field to be checked against.
    if (valueCount > paramCount) return BLT_ERR_ARGUMENTCOUNT;
    uint32_t i = 0;
    while (i < valueCount) {
        fail = i;
        const BltParameter& field = *params[i];
        values[i] = field.AdjustValue(values[i]);
        int32_t code = field.CheckValue(values[i]);
        if (code != BLT_OK) return code;
        if (field.flags & BLT_PARAM_SOURCE) {
            if (i + 1 >= valueCount) return BLT_ERR_NOSOURCEVALUE;
            code = params[i + 1]->CheckSourceValue(values[i], values[i + 1]);
            if (code != BLT_OK) return code;
            i += 2;
        } else {
            i += 1;
        }
    }
    return BLT_OK;
}

// Letters in the expression read values from index 1 on, so the array must include the opcode slot
// at index 0.
int32_t BltCommand::ReplySize(uint32_t valueCount, const int32_t* values) const {
    return EvaluateReplySize(replySize, valueCount, values);
}

int32_t BltCommand::EncodeValues(uint32_t valueCount, const int32_t* values, uint32_t bufferLength,
                                 unsigned char* buffer) const {
    uint32_t count = valueCount < paramCount ? valueCount : paramCount;
    for (uint32_t i = 0; i < count; ++i) params[i]->EncodeValue(values[i], bufferLength, buffer);
    return BLT_OK;
}

int32_t BltCommand::IsEqual(const BltCommand* other) const {
    if (other == nullptr) return 0;
    if (!SameText(name, other->name) || !SameText(mnemonic, other->mnemonic) ||
        !SameText(replySize, other->replySize) || modes != other->modes || opcode != other->opcode ||
        length != other->length || paramCount != other->paramCount)
        return 0;
    for (uint32_t i = 0; i < paramCount; ++i)
        if (!params[i]->IsEqual(other->params[i])) return 0;
    return 1;
}

// ---- The plan --------------------------------------------------------------------------------

namespace {

// Each table works out, when it is made, how it finds and packs its rows: its mnemonics in one
// index, each mnemonic's outcome for every mode and count of values, and each row's checks and
// packing in one contiguous record. A table the plan cannot hold (too many rows, modes beyond
// the program and direct bits) is walked row by row; a row whose shape a record cannot hold
// exactly is checked and packed by its objects.
constexpr uint32_t PLAN_ROWS = 128;
constexpr uint32_t PLAN_STEPS = 8;                // values of a row, the opcode included
constexpr uint32_t PLAN_COUNTS = PLAN_STEPS + 2;  // value counts 0 to PLAN_STEPS, then any larger one
constexpr uint32_t PLAN_MODES = 4;                // the program and direct bits of a mode mask
constexpr uint32_t PLAN_SOURCES = 32;             // source numbers a selector can pass
constexpr uint32_t PLAN_SELECTED = 32;            // distinct fields that follow a selector
constexpr uint32_t PLAN_SLOTS = 256;              // mnemonic slots, a power of two
constexpr uint32_t PLAN_KEY_BYTES = 8;            // a mnemonic's first bytes, held in its key
constexpr uint32_t PLAN_BYTES = 8;                // a row's bytes, packed into one word

// The bounds a value passes, with the signed-relative packing limit folded into the range.
struct PlanBounds {
    int32_t min;
    int32_t max;
};

enum PlanStepFlags : uint8_t {
    STEP_SOURCE = 1,  // checks the next value against the range of this value's source
    STEP_SIGNED = 2,  // packed as direction bit and split magnitude
};

struct PlanStep {
    PlanBounds bounds;   // for a value checked by its own field
    uint32_t valueMask;  // the field's width
    uint8_t adjust;      // subtracted from a relative distance: the field's first byte
    uint8_t selected;    // source selector: the next field's row of TablePlan::sourceBounds
    uint8_t flags;
    uint8_t bitOffset;
};
static_assert(sizeof(PlanStep) == 16);

struct PlanRow {
    bool flat;            // the plan holds this row exactly
    bool fixedReply;      // reply is the row's reply size whatever the values
    uint8_t span;         // bytes up to the last one a field writes, 1 to PLAN_BYTES
    int32_t opcode;
    int32_t reply;
    uint64_t keep;        // bits of those bytes that no field covers
    bool opcodePasses;    // the row's own opcode passes the first field as it stands
    uint64_t opcodeBits;  // and packs as these bits
    PlanStep steps[PLAN_STEPS];
};

// The outcome of a lookup: a row index, or one of these failures.
constexpr int16_t OUTCOME_COUNT = -1;
constexpr int16_t OUTCOME_MODE = -2;
constexpr int32_t OUTCOME_UNKNOWN = -3;

struct TablePlan {
    bool ready;                   // the table's lookups go through the plan
    uintptr_t firstRow;           // address of the first row, to know a row by its address
    uintptr_t rowBytes;           // from there to the end of the last row, were they side by side
    uint8_t rowGroup[PLAN_ROWS];  // mnemonic group of each row
    const char* rowMnemonic[PLAN_ROWS];
    const char* groupMnemonic[PLAN_ROWS];
    uint64_t slotKey[PLAN_SLOTS];  // 0 for a free slot
    uint8_t slotGroup[PLAN_SLOTS];
    int16_t outcome[PLAN_ROWS][PLAN_MODES][PLAN_COUNTS];
    PlanRow rows[PLAN_ROWS];
    uint32_t sources[PLAN_SELECTED];  // the sources each field after a selector has a range for
    PlanBounds sourceBounds[PLAN_SELECTED][PLAN_SOURCES];
};

// The first PLAN_KEY_BYTES bytes of a text, zero from its end on, reading nothing beyond it.
inline uint64_t TextKey(const char* text) {
    static constexpr unsigned char END = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint64_t key = 0;
    for (uint32_t i = 0; i < PLAN_KEY_BYTES; ++i) {
        const unsigned char c = *p;
        key |= uint64_t{c} << (8 * i);
        p = c != 0 ? p + 1 : &END;
    }
    return key;
}

constexpr uint32_t KeySlot(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 56); }
static_assert(PLAN_SLOTS == 256);

// Whether a key holds a whole mnemonic: its last byte is the end or beyond it. Longer
// mnemonics with the same key are told apart by their whole text.
constexpr bool WholeKey(uint64_t key) { return (key >> (8 * (PLAN_KEY_BYTES - 1))) == 0; }

// The slot of a mnemonic's group, or of the free slot where it would go, for a mnemonic
// longer than its key: its whole text is compared.
[[gnu::noinline]] uint32_t LongSlotOf(const TablePlan& plan, const char* mnemonic, uint64_t key) {
    uint32_t slot = KeySlot(key);
    while (plan.slotKey[slot] != 0 &&
           (plan.slotKey[slot] != key || !SameText(plan.groupMnemonic[plan.slotGroup[slot]], mnemonic)))
        slot = (slot + 1) % PLAN_SLOTS;
    return slot;
}

// The slot of a mnemonic's group, or of the free slot where it would go.
inline uint32_t SlotOf(const TablePlan& plan, const char* mnemonic, uint64_t key) {
    if (!WholeKey(key)) return LongSlotOf(plan, mnemonic, key);
    uint32_t slot = KeySlot(key);
    while (plan.slotKey[slot] != 0 && plan.slotKey[slot] != key) slot = (slot + 1) % PLAN_SLOTS;
    return slot;
}

// The bounds that the range and the field's packing limit check together, when one pair of
// bounds gives every value the same code as the two checks in turn.
bool FoldBounds(const BltRange& range, const BltParameter& field, PlanBounds& out) {
    out = {range.min, range.max};
    if ((field.flags & BLT_PARAM_SIGNED_RELATIVE) == 0) return true;
    const int64_t limit = SignedRelativeLimit(field.width);
    // A value above the range but below the packing limit's negative is above, not below.
    if (int64_t{range.max} < -limit - 1) return false;
    out.min = static_cast<int32_t>(std::max<int64_t>(range.min, -limit));
    out.max = static_cast<int32_t>(std::min<int64_t>(range.max, limit));
    return true;
}

// Where a field's bits go in the row's word. Fields that share a bit are packed one after the
// other, which a word of all of them cannot show.
bool PlaceField(const BltParameter& field, PlanStep& step, uint64_t& covered) {
    const uint32_t width = field.width;
    if (width == 0 || width > 16 || field.bitOffset + width > 8 * PLAN_BYTES) return false;
    step.bitOffset = static_cast<uint8_t>(field.bitOffset);
    step.valueMask = (1u << width) - 1u;
    const uint64_t bits = uint64_t{step.valueMask} << field.bitOffset;
    if ((covered & bits) != 0) return false;
    covered |= bits;
    return true;
}

// The fields that follow a selector, each with the sources it has a range for and their bounds:
// the first range of each source.
struct Selected {
    uint32_t count = 0;
    const BltParameter* fields[PLAN_SELECTED] = {};
};

bool PlanSelected(TablePlan& plan, const BltParameter& field, PlanStep& step, Selected& selected) {
    if (field.rangeCount < 1) return false;
    uint32_t index = 0;
    while (index < selected.count && selected.fields[index] != &field) ++index;
    if (index == PLAN_SELECTED) return false;
    step.selected = static_cast<uint8_t>(index);
    if (index < selected.count) return true;
    plan.sources[index] = 0;
    for (uint32_t source = 0; source < PLAN_SOURCES; ++source) {
        for (int32_t r = 0; r < field.rangeCount; ++r) {
            if (field.ranges[r]->source != static_cast<int32_t>(source)) continue;
            PlanBounds bounds{};
            if (!FoldBounds(*field.ranges[r], field, bounds)) return false;
            plan.sourceBounds[index][source] = bounds;
            plan.sources[index] |= 1u << source;
            break;
        }
    }
    selected.fields[selected.count++] = &field;
    return true;
}

// A value's bits at its place in the row's word.
inline uint64_t PlanPack(const PlanStep& step, int32_t value) {
    const uint32_t bits = step.flags & STEP_SIGNED ? BltPackSignedDistance(value) : static_cast<uint32_t>(value);
    return uint64_t{bits & step.valueMask} << step.bitOffset;
}

// The record of one row; false when the record cannot hold the row exactly.
bool PlanCommand(TablePlan& plan, const BltCommand& row, PlanRow& out, Selected& selected) {
    if (row.paramCount == 0 || row.paramCount > PLAN_STEPS || row.params == nullptr) return false;
    out.opcode = row.opcode;
    out.fixedReply = FixedReplySize(row.replySize, out.reply);
    uint64_t covered = 0;
    for (uint32_t i = 0; i < row.paramCount; ++i) {
        const BltParameter& field = *row.params[i];
        PlanStep& step = out.steps[i];
        step.flags = field.flags & BLT_PARAM_SIGNED_RELATIVE ? STEP_SIGNED : 0;
        // A field that ends within the row's word starts in one of its bytes.
        if (!PlaceField(field, step, covered)) return false;
        step.adjust = field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)
                          ? static_cast<uint8_t>(field.bitOffset / 8) : 0;
    }
    uint32_t span = 1;
    while (span < PLAN_BYTES && (covered >> (8 * span)) != 0) ++span;
    out.span = static_cast<uint8_t>(span);
    out.keep = ~covered & (span == PLAN_BYTES ? ~uint64_t{0} : (uint64_t{1} << (8 * span)) - 1);
    // The values checked by their own field, walked as the check walks them.
    for (uint32_t i = 0; i < row.paramCount;) {
        const BltParameter& field = *row.params[i];
        PlanStep& step = out.steps[i];
        if (field.rangeCount != 1 || !FoldBounds(*field.ranges[0], field, step.bounds)) return false;
        if ((field.flags & BLT_PARAM_SOURCE) == 0) {
            i += 1;
            continue;
        }
        // Any source that passes must index the source bounds.
        if (i + 1 >= row.paramCount || step.bounds.min < 0 ||
            step.bounds.max >= static_cast<int32_t>(PLAN_SOURCES))
            return false;
        if (!PlanSelected(plan, *row.params[i + 1], step, selected)) return false;
        step.flags |= STEP_SOURCE;
        i += 2;
    }
    const PlanStep& first = out.steps[0];
    out.opcodePasses = first.adjust == 0 && (first.flags & STEP_SOURCE) == 0 && out.opcode >= first.bounds.min &&
                       out.opcode <= first.bounds.max;
    out.opcodeBits = out.opcodePasses ? PlanPack(first, out.opcode) : 0;
    out.flat = true;
    return true;
}

// Fills the plan of a table; leaves it not ready when the table's lookups do not fit it.
void MakePlan(TablePlan& plan, uint32_t count, const BltCommand* const* rows) {
    // A row's word holds its first byte in its lowest bits, as memory does on this byte order.
    if constexpr (std::endian::native != std::endian::little) return;
    if (count == 0 || count > PLAN_ROWS || rows == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        const BltCommand& row = *rows[i];
        if ((row.modes & ~(BLT_MODE_PROGRAM | BLT_MODE_DIRECT)) != 0) return;
        // An empty mnemonic's key would mark a free slot; a longer row would share the count
        // that stands for every larger one.
        if (row.mnemonicLength == 0 || row.paramCount > PLAN_STEPS) return;
    }
    uint32_t groups = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* mnemonic = rows[i]->mnemonic;
        const uint64_t key = TextKey(mnemonic);
        const uint32_t slot = SlotOf(plan, mnemonic, key);
        if (plan.slotKey[slot] == 0) {
            plan.slotKey[slot] = key;
            plan.slotGroup[slot] = static_cast<uint8_t>(groups);
            plan.groupMnemonic[groups++] = mnemonic;
        }
        plan.rowGroup[i] = plan.slotGroup[slot];
        plan.rowMnemonic[i] = mnemonic;
    }
    // The lookup's walk for every group, mode and count: the rows of a mnemonic in table order,
    // the first that fits wins, else the last one decides the failure.
    for (uint32_t modes = 0; modes < PLAN_MODES; ++modes) {
        for (uint32_t values = 0; values < PLAN_COUNTS; ++values) {
            bool decided[PLAN_ROWS] = {};
            for (uint32_t i = 0; i < count; ++i) {
                const BltCommand& row = *rows[i];
                const uint8_t group = plan.rowGroup[i];
                if (decided[group]) continue;
                int16_t& outcome = plan.outcome[group][modes][values];
                if ((row.modes & (modes << 1)) != 0 && row.paramCount == values) {
                    outcome = static_cast<int16_t>(i);
                    decided[group] = true;
                } else {
                    outcome = row.paramCount != values ? OUTCOME_COUNT : OUTCOME_MODE;
                }
            }
        }
    }
    Selected selected;
    for (uint32_t i = 0; i < count; ++i) {
        if (!PlanCommand(plan, *rows[i], plan.rows[i], selected)) plan.rows[i] = PlanRow{};
    }
    plan.firstRow = reinterpret_cast<uintptr_t>(rows[0]);
    plan.rowBytes = uintptr_t{count} * sizeof(BltCommand);
    plan.ready = true;
}

// The mnemonic group of a text, or -1 when no row has it. A row's own mnemonic, which Encode
// is usually handed, is known by its address.
inline int32_t PlanGroup(const TablePlan& plan, const char* mnemonic) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(mnemonic) - plan.firstRow;
    if (offset < plan.rowBytes) {
        const uintptr_t row = offset / sizeof(BltCommand);
        if (plan.rowMnemonic[row] == mnemonic) return plan.rowGroup[row];
    }
    const uint64_t key = TextKey(mnemonic);
    const uint32_t slot = SlotOf(plan, mnemonic, key);
    return plan.slotKey[slot] != 0 ? plan.slotGroup[slot] : -1;
}

// The lookup's outcome for a group: a row index, or OUTCOME_COUNT or OUTCOME_MODE.
inline int32_t PlanOutcome(const TablePlan& plan, int32_t group, uint32_t modeMask, uint32_t valueCount) {
    const uint32_t modes = (modeMask >> 1) & (PLAN_MODES - 1);
    const uint32_t values = valueCount < PLAN_COUNTS - 1 ? valueCount : PLAN_COUNTS - 1;
    return plan.outcome[group][modes][values];
}

// The planned record of a row that a lookup found, known by its address, or null when it has
// none.
inline const PlanRow* FlatRow(const TablePlan& plan, const BltCommand* row, const BltCommand* const* rows) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(row) - plan.firstRow;
    if (!plan.ready || offset >= plan.rowBytes) return nullptr;
    const uintptr_t index = offset / sizeof(BltCommand);
    if (rows[index] != row) return nullptr;
    return plan.rows[index].flat ? &plan.rows[index] : nullptr;
}

// CheckValues of a flat row, which has as many fields as values: the same writes to values and
// *failIndex in the same order. Packs the values as they pass into *packed. Starts at value
// first, the values before it passed and packed as bits.
[[gnu::always_inline]] inline int32_t PlanCheckValues(const TablePlan& plan, const PlanRow& row, uint32_t valueCount,
                                                      int32_t* values, uint32_t* failIndex, uint64_t* packed,
                                                      uint32_t first, uint64_t bits) {
    uint32_t unused = 0;
    uint32_t* const fail = failIndex != nullptr ? failIndex : &unused;
    *fail = 0;
    const PlanStep* step = row.steps + first;
    for (uint32_t i = first; i < valueCount; ++i, ++step) {
        *fail = i;
        // Saturated, as AdjustValue does; fields without a distance subtract 0.
        int32_t value;
        if (__builtin_sub_overflow(values[i], int32_t{step->adjust}, &value)) value = std::numeric_limits<int32_t>::min();
        values[i] = value;
        if (value < step->bounds.min) return BLT_ERR_BELOWRANGE;
        if (value > step->bounds.max) return BLT_ERR_ABOVERANGE;
        bits |= PlanPack(*step, value);
        if ((step->flags & STEP_SOURCE) == 0) continue;
        if ((plan.sources[step->selected] >> value & 1u) == 0) return BLT_ERR_NOSOURCERANGE;
        const PlanBounds& bounds = plan.sourceBounds[step->selected][value];
        ++i;
        ++step;
        const int32_t next = values[i];
        if (next < bounds.min) return BLT_ERR_BELOWRANGE;
        if (next > bounds.max) return BLT_ERR_ABOVERANGE;
        bits |= PlanPack(*step, next);
    }
    *packed = bits;
    return BLT_OK;
}

template <typename T>
inline void Merge(unsigned char* at, uint64_t bits, uint64_t keep) {
    T old;
    std::memcpy(&old, at, sizeof old);
    const T merged = static_cast<T>((old & static_cast<T>(keep)) | static_cast<T>(bits));
    std::memcpy(at, &merged, sizeof merged);
}

// Writes a row's word into its span of bytes, keeping the bits no field covers, in two writes
// of T that meet or overlap. The second place is read before the first write, so that its load
// does not wait for that store.
template <typename T>
inline void PlanWriteIn(unsigned char* buffer, uint32_t span, uint64_t bits, uint64_t keep) {
    unsigned char* const last = buffer + span - sizeof(T);
    const uint32_t high = 8 * (span - static_cast<uint32_t>(sizeof(T)));
    T second;
    std::memcpy(&second, last, sizeof second);
    Merge<T>(buffer, bits, keep);
    second = static_cast<T>((second & static_cast<T>(keep >> high)) | static_cast<T>(bits >> high));
    std::memcpy(last, &second, sizeof second);
}

inline void PlanWrite(unsigned char* buffer, uint32_t span, uint64_t bits, uint64_t keep) {
    if (span >= 4) {
        PlanWriteIn<uint32_t>(buffer, span, bits, keep);
    } else if (span >= 2) {
        PlanWriteIn<uint16_t>(buffer, span, bits, keep);
    } else {
        Merge<uint8_t>(buffer, bits, keep);
    }
}

// Whether an object of size bytes at p lies wholly outside the values.
inline bool Apart(const void* p, uintptr_t size, const int32_t* values, uint32_t valueCount) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(values);
    return at + size <= begin || at >= begin + uintptr_t{valueCount} * sizeof(int32_t);
}

// A table's plan, made in place by its constructor.
const TablePlan& PlanIn(const unsigned char* storage) {
    return *std::launder(reinterpret_cast<const TablePlan*>(storage));
}

// The walk of a table the plan cannot hold: the rows of the mnemonic in table order, the first
// that fits wins, else the last one decides the failure.
[[gnu::noinline]] int32_t WalkRows(uint32_t count, const BltCommand* const* rows, const char* mnemonic, uint32_t modeMask,
                 uint32_t valueCount, const BltCommand** found) {
    const size_t length = std::strlen(mnemonic);
    int32_t result = BLT_ERR_UNKNOWNOPCODE;
    for (uint32_t i = 0; i < count; ++i) {
        const BltCommand& row = *rows[i];
        if (row.mnemonicLength != length || std::memcmp(row.mnemonic, mnemonic, length) != 0) continue;
        if ((row.modes & modeMask) != 0 && row.paramCount == valueCount) {
            *found = &row;
            return BLT_OK;
        }
        result = row.paramCount != valueCount ? BLT_ERR_ARGUMENTCOUNT : BLT_ERR_MODE;
    }
    return result;
}

constexpr int32_t OutcomeCode(int32_t outcome) {
    return outcome == OUTCOME_UNKNOWN ? BLT_ERR_UNKNOWNOPCODE
         : outcome == OUTCOME_COUNT   ? BLT_ERR_ARGUMENTCOUNT
                                      : BLT_ERR_MODE;
}

// Checks and packs the values of a flat row as its objects would: the same writes to the
// caller's memory in the same order.
[[gnu::always_inline]] inline int32_t EncodeFlat(const TablePlan& plan, const PlanRow& flat, const BltCommand& row,
                                                 uint32_t valueCount, int32_t* values, uint32_t bufferLength,
                                                 unsigned char* buffer, int32_t* replySize, uint32_t* failIndex) {
    // Checking the opcode would write what value 0 and *failIndex hold already, unless *failIndex
    // lies over the values.
    const bool failApart = Apart(failIndex, sizeof *failIndex, values, valueCount);
    const bool skipOpcode = failApart && flat.opcodePasses;
    uint64_t bits = 0;
    const int32_t result = PlanCheckValues(plan, flat, valueCount, values, failIndex, &bits, skipOpcode ? 1 : 0,
                                           skipOpcode ? flat.opcodeBits : 0);
    if (result != BLT_OK) return result;
    Set(replySize, flat.fixedReply ? flat.reply : EvaluateReplySize(row.replySize, valueCount, values));
    // The packed word holds the values as checked; the fields read them after the reply size
    // and each other's bytes are written, which changes them only when those overlap them.
    if (buffer != nullptr && bufferLength >= flat.span && Apart(buffer, flat.span, values, valueCount) &&
        Apart(replySize, sizeof *replySize, values, valueCount) && failApart) {
        PlanWrite(buffer, flat.span, bits, flat.keep);
    } else {
        row.EncodeValues(valueCount, values, bufferLength, buffer);
    }
    return BLT_OK;
}

}  // namespace

// ---- BltBytecodeLookupTable ----------------------------------------------------------------

static_assert(sizeof(TablePlan) <= BltBytecodeLookupTable::PLAN_STORAGE);
static_assert(alignof(TablePlan) <= 8);

BltBytecodeLookupTable::BltBytecodeLookupTable(const char* name_, int32_t taskCount_, int32_t subCount_,
                                               int32_t maxTransferSize_, int32_t reserved1_,
                                               int32_t reserved2_, uint32_t commandCount_,
                                               const BltCommand* const* commands_)
    : name(CopyText(m_nameText, name_)),
      taskCount(taskCount_),
      subCount(subCount_),
      maxTransferSize(maxTransferSize_),
      reserved1(reserved1_),
      reserved2(reserved2_),
      commandCount(commandCount_),
      commands(commands_) {
    MakePlan(*new (m_plan) TablePlan{}, commandCount, commands);
}

BltBytecodeLookupTable::~BltBytecodeLookupTable() = default;

int32_t BltBytecodeLookupTable::FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                            const BltCommand** found, const char** errorText) const {
    Set(errorText, MESSAGES[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    if (mnemonic == nullptr) return BLT_ERR_UNKNOWNOPCODE;
    const TablePlan& plan = PlanIn(m_plan);
    const BltCommand* row = nullptr;
    int32_t result = BLT_OK;
    if (plan.ready) {
        const int32_t group = PlanGroup(plan, mnemonic);
        const int32_t outcome = group >= 0 ? PlanOutcome(plan, group, modeMask, valueCount) : OUTCOME_UNKNOWN;
        if (outcome >= 0) {
            row = commands[outcome];
        } else {
            result = OutcomeCode(outcome);
        }
    } else {
        result = WalkRows(commandCount, commands, mnemonic, modeMask, valueCount, &row);
    }
    if (result != BLT_OK) {
        Set(errorText, MESSAGES[MessageIndex(result)]);
        return result;
    }
    Set(found, row);
    Set(errorText, static_cast<const char*>(nullptr));
    return BLT_OK;
}

int32_t BltBytecodeLookupTable::FindOpcode(int32_t opcode, const BltCommand** found,
                                           const char** errorText) const {
    Set(errorText, MESSAGES[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    for (uint32_t i = 0; i < commandCount; ++i) {
        if (commands[i]->opcode == opcode) {
            Set(found, commands[i]);
            Set(errorText, static_cast<const char*>(nullptr));
            return BLT_OK;
        }
    }
    return BLT_ERR_UNKNOWNOPCODE;
}

// The row is found through FindCommand, so that a table derived from this one finds its rows
// as its own override does.
int32_t BltBytecodeLookupTable::Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                       int32_t* values, uint32_t bufferLength, unsigned char* buffer,
                                       int32_t* replySize, uint32_t* failIndex,
                                       const char** errorText) const {
    Set(failIndex, 0u);
    int32_t result = BLT_ERR_NOARGUMENTS;
    const BltCommand* row = nullptr;
    if (valueCount != 0 && values != nullptr &&
        (result = FindCommand(mnemonic, modeMask, valueCount, &row, errorText)) == BLT_OK) {
        values[0] = row->opcode;  // the caller's first value is ignored: the row decides the opcode
        const TablePlan& plan = PlanIn(m_plan);
        const PlanRow* flat = row->paramCount == valueCount ? FlatRow(plan, row, commands) : nullptr;
        if (flat != nullptr) {
            result = EncodeFlat(plan, *flat, *row, valueCount, values, bufferLength, buffer, replySize, failIndex);
        } else if ((result = row->CheckValues(valueCount, values, failIndex)) == BLT_OK) {
            Set(replySize, row->ReplySize(valueCount, values));
            row->EncodeValues(valueCount, values, bufferLength, buffer);
        }
    }
    if (MessageIndex(result) < BLT_MESSAGE_COUNT) Set(errorText, MESSAGES[MessageIndex(result)]);
    return result;
}

int32_t BltBytecodeLookupTable::IsEqual(const BltBytecodeLookupTable* other) const {
    if (other == nullptr) return 0;
    if (!SameText(name, other->name) || taskCount != other->taskCount || subCount != other->subCount ||
        maxTransferSize != other->maxTransferSize || reserved1 != other->reserved1 ||
        reserved2 != other->reserved2 || commandCount != other->commandCount)
        return 0;
    // Rows are compared pairwise in table order, each down through its fields and ranges, so
    // reordered rows make tables unequal.
    for (uint32_t i = 0; i < commandCount; ++i)
        if (!commands[i]->IsEqual(other->commands[i])) return 0;
    return 1;
}

extern "C" const char* BltMessageText(int32_t code) {
    uint32_t index = MessageIndex(code);
    return index < BLT_MESSAGE_COUNT ? MESSAGES[index] : nullptr;
}
