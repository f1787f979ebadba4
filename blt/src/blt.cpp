// The lookup table engine: range checks, relative addresses, bit packing, reply-size
// expressions and the row lookups. Nothing here allocates; only a table's constructor
// writes to it.
#include "blt.h"

#include <cstdint>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace {

// Indexed by the low 16 bits of a code.
constexpr const char* kMessages[] = {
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
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == BLT_MESSAGE_COUNT);

// FNV-1a over the mnemonic's bytes, for the table's row index.
constexpr uint32_t HASH_BASIS = 2166136261u;

constexpr uint32_t HashStep(uint32_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 16777619u; }

uint32_t MnemonicHash(const char* text, uint32_t length) {
    uint32_t hash = HASH_BASIS;
    for (uint32_t i = 0; i < length; ++i) hash = HashStep(hash, text[i]);
    return hash;
}

// Mnemonics are a few bytes long, shorter than a library call costs.
bool SameBytes(const char* a, const char* b, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

constexpr uint32_t MessageIndex(int32_t code) { return static_cast<uint32_t>(code) & 0xFFFFu; }
static_assert(MessageIndex(BLT_ERR_RANGECOUNT) == 0x02 && MessageIndex(BLT_ERR_NOSOURCERANGE) == 0x03);
static_assert(MessageIndex(BLT_ERR_NORANGE) == 0x04 && MessageIndex(BLT_ERR_NOSOURCEVALUE) == 0x05);
static_assert(MessageIndex(BLT_ERR_NOARGUMENTS) == 0x06 && MessageIndex(BLT_ERR_UNKNOWNOPCODE) == 0x07);
static_assert(MessageIndex(BLT_ERR_ARGUMENTCOUNT) == 0x09 && MessageIndex(BLT_ERR_BELOWRANGE) == 0x0A);
static_assert(MessageIndex(BLT_ERR_ABOVERANGE) == 0x0B && MessageIndex(BLT_ERR_MODE) == 0x0C);

// Copies text into the object's own storage, cut to fit; returns the copy.
template <size_t N>
const char* CopyText(char (&storage)[N], const char* text) {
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

template <typename T>
void Set(T* out, T value) {
    if (out != nullptr) *out = value;
}

// The largest distance the direction-bit packing of a field this wide holds: its first byte
// gives one bit to the direction.
constexpr int64_t SignedRelativeLimit(uint32_t width) {
    if (width == 0) return 0;
    return width >= 32 ? std::numeric_limits<int32_t>::max() : (int64_t{1} << (width - 1)) - 1;
}

// Evaluates a reply-size expression. Arithmetic is done in 64 bits; a result outside 32 bits
// counts as an expression that cannot be evaluated.
class ReplyExpression {
public:
    ReplyExpression(const char* text, uint32_t valueCount, const int32_t* values)
        : p_(text), valueCount_(valueCount), values_(values) {}

    int32_t Evaluate() {
        int64_t result = Expression(false);
        if (!ok_ || *p_ != '\0') return 0;
        return static_cast<int32_t>(result);
    }

private:
    // A minus before the rest negates the rest's first term, so chains such as 10-2+3 read
    // left to right.
    int64_t Expression(bool negateFirst) {
        int64_t value = Term();
        if (negateFirst) value = Checked(-value);
        while (ok_ && (*p_ == '*' || *p_ == '/')) {
            char op = *p_++;
            int64_t rhs = Term();
            if (!ok_) return 0;
            if (op == '/') {
                if (rhs == 0) return Fail();
                value = Checked(value / rhs);
            } else {
                value = Checked(value * rhs);
            }
        }
        if (!ok_) return 0;
        if (*p_ == '+' || *p_ == '-') {
            bool minus = *p_++ == '-';
            int64_t rest = Expression(minus);
            value = Checked(value + rest);
        }
        return ok_ ? value : 0;
    }

    int64_t Term() {
        char c = *p_;
        if (c >= '0' && c <= '9') {
            int64_t number = 0;
            while (*p_ >= '0' && *p_ <= '9') {
                number = Checked(number * 10 + (*p_++ - '0'));
                if (!ok_) return 0;
            }
            return number;
        }
        if ((c >= 'A' && c <= 'E') || (c >= 'a' && c <= 'e')) {
            ++p_;
            uint32_t index = static_cast<uint32_t>((c | 0x20) - 'a') + 1;
            if (index >= valueCount_ || values_ == nullptr) return Fail();
            return values_[index];
        }
        if (c == '(') {
            ++p_;
            int64_t inner = Expression(false);
            if (!ok_ || *p_ != ')') return Fail();
            ++p_;
            return inner;
        }
        if (c == '+') {
            ++p_;
            return Term();
        }
        if (c == '-') {
            ++p_;
            return Checked(-Term());
        }
        return Fail();
    }

    int64_t Checked(int64_t value) {
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return Fail();
        return value;
    }

    int64_t Fail() {
        ok_ = false;
        return 0;
    }

    const char* p_;
    uint32_t valueCount_;
    const int32_t* values_;
    bool ok_ = true;
};

// Almost every row's text is a plain number of a digit or two, which needs no parser; nine
// digits cannot overflow.
inline int32_t EvaluateReplySize(const char* text, uint32_t valueCount, const int32_t* values) {
    int32_t number = 0;
    uint32_t digits = 0;
    while (digits < 9 && text[digits] >= '0' && text[digits] <= '9')
        number = number * 10 + (text[digits++] - '0');
    if (digits > 0 && text[digits] == '\0') return number;
    return ReplyExpression(text, valueCount, values).Evaluate();
}

// The table runs the operations of the library's own fields and ranges inline; an object of
// a class derived from one has its virtual operations called, overrides and all.
inline bool IsOwn(const BltRange& range) { return typeid(range) == typeid(BltRange); }
inline bool IsOwn(const BltParameter& field) { return typeid(field) == typeid(BltParameter); }

inline int32_t RangeCheckValue(const BltRange& range, int32_t value) {
    if (value < range.min) return BLT_ERR_BELOWRANGE;
    if (value > range.max) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

// known: the range is the library's own, without a check of its type.
inline int32_t CheckInRange(const BltRange& range, int32_t value, bool known) {
    return known || IsOwn(range) ? RangeCheckValue(range, value) : range.CheckValue(value);
}

}  // namespace

// ---- BltRange ------------------------------------------------------------------------------

BltRange::BltRange(const char* name_, int32_t source_, int32_t min_, int32_t max_)
    : name(CopyText(nameText_, name_)), source(source_), min(min_), max(max_) {}

BltRange::~BltRange() = default;

int32_t BltRange::CheckValue(int32_t value) const { return RangeCheckValue(*this, value); }

int32_t BltRange::IsEqual(const BltRange* other) const {
    if (other == nullptr) return 0;
    return SameText(name, other->name) && source == other->source && min == other->min &&
           max == other->max;
}

// ---- BltParameter --------------------------------------------------------------------------

BltParameter::BltParameter(const char* name_, uint32_t flags_, uint32_t width_, uint32_t bitOffset_,
                           int32_t rangeCount_, const BltRange* const* ranges_)
    : name(CopyText(nameText_, name_)),
      flags(flags_),
      width(width_),
      bitOffset(bitOffset_),
      rangeCount(rangeCount_),
      ranges(ranges_) {}

BltParameter::~BltParameter() = default;

namespace {

// A signed distance whose magnitude the direction-bit packing cannot hold would pack as a
// different distance, so it is refused like any value outside the range.
inline int32_t CheckPacking(const BltParameter& field, int32_t value) {
    if ((field.flags & BLT_PARAM_SIGNED_RELATIVE) == 0) return BLT_OK;
    int64_t limit = SignedRelativeLimit(field.width);
    if (value < -limit) return BLT_ERR_BELOWRANGE;
    if (value > limit) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

[[gnu::always_inline]] inline int32_t FieldCheckValue(const BltParameter& field, int32_t value, bool known) {
    if (field.rangeCount != 1) return BLT_ERR_RANGECOUNT;
    int32_t code = CheckInRange(*field.ranges[0], value, known);
    return code != BLT_OK ? code : CheckPacking(field, value);
}

[[gnu::always_inline]] inline int32_t FieldCheckSourceValue(const BltParameter& field, int32_t source,
                                                            int32_t value, bool known) {
    if (field.rangeCount < 1) return BLT_ERR_NORANGE;
    for (int32_t i = 0; i < field.rangeCount; ++i) {
        if (field.ranges[i]->source == source) {
            int32_t code = CheckInRange(*field.ranges[i], value, known);
            return code != BLT_OK ? code : CheckPacking(field, value);
        }
    }
    return BLT_ERR_NOSOURCERANGE;
}

inline int32_t FieldAdjustValue(const BltParameter& field, int32_t value) {
    if ((field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) == 0) return value;
    int64_t adjusted = int64_t{value} - field.bitOffset / 8;
    // Saturate, so a distance far below the range still reads as below it.
    if (adjusted < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(adjusted);
}

[[gnu::always_inline]] inline void FieldEncodeValue(const BltParameter& field, int32_t value, uint32_t bufferLength,
                                                    unsigned char* buffer) {
    if (buffer == nullptr) return;
    uint32_t bits = static_cast<uint32_t>(value);
    if (field.flags & BLT_PARAM_SIGNED_RELATIVE) {
        uint32_t direction = value < 0 ? 0x80u : 0u;
        uint32_t magnitude = value < 0 ? 0u - bits : bits;
        bits = ((magnitude & 0xFF80u) << 1) | (magnitude & 0x7Fu) | direction;
    }
    // Only the field's bits are ever written, so the value needs no mask.
    uint32_t remaining = field.width >= 32 ? 32 : field.width;
    uint64_t position = field.bitOffset;
    // Most fields are whole bytes, which take the value's bytes without any masking.
    if (position % 8 == 0 && remaining % 8 == 0) {
        for (uint64_t byte = position / 8; remaining > 0; ++byte, remaining -= 8, bits >>= 8) {
            if (byte < bufferLength) buffer[byte] = static_cast<unsigned char>(bits);
        }
        return;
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
}

// The row operations, shared by BltCommand's members and the table's Encode; known: the
// row's fields and their ranges are the library's own.
[[gnu::always_inline]] inline int32_t RowCheckValues(const BltCommand& row, uint32_t valueCount, int32_t* values,
                                                     uint32_t* failIndex, bool known) {
    uint32_t unused = 0;
    uint32_t& fail = failIndex != nullptr ? *failIndex : unused;
    fail = 0;
    // A value beyond the row's fields has no field to be checked against.
    if (valueCount > row.paramCount) return BLT_ERR_ARGUMENTCOUNT;
    uint32_t i = 0;
    while (i < valueCount) {
        fail = i;
        const BltParameter& field = *row.params[i];
        int32_t code;
        if (known || IsOwn(field)) {
            values[i] = FieldAdjustValue(field, values[i]);
            code = FieldCheckValue(field, values[i], known);
        } else {
            values[i] = field.AdjustValue(values[i]);
            code = field.CheckValue(values[i]);
        }
        if (code != BLT_OK) return code;
        if (field.flags & BLT_PARAM_SOURCE) {
            if (i + 1 >= valueCount) return BLT_ERR_NOSOURCEVALUE;
            const BltParameter& next = *row.params[i + 1];
            code = known || IsOwn(next) ? FieldCheckSourceValue(next, values[i], values[i + 1], known)
                                        : next.CheckSourceValue(values[i], values[i + 1]);
            if (code != BLT_OK) return code;
            i += 2;
        } else {
            i += 1;
        }
    }
    return BLT_OK;
}

[[gnu::always_inline]] inline void RowEncodeValues(const BltCommand& row, uint32_t valueCount, const int32_t* values,
                                                   uint32_t bufferLength, unsigned char* buffer, bool known) {
    uint32_t count = valueCount < row.paramCount ? valueCount : row.paramCount;
    for (uint32_t i = 0; i < count; ++i) {
        const BltParameter& field = *row.params[i];
        if (known || IsOwn(field)) {
            FieldEncodeValue(field, values[i], bufferLength, buffer);
        } else {
            field.EncodeValue(values[i], bufferLength, buffer);
        }
    }
}

}  // namespace

int32_t BltParameter::CheckValue(int32_t value) const { return FieldCheckValue(*this, value, false); }

int32_t BltParameter::CheckSourceValue(int32_t source, int32_t value) const {
    return FieldCheckSourceValue(*this, source, value, false);
}

int32_t BltParameter::AdjustValue(int32_t value) const { return FieldAdjustValue(*this, value); }

int32_t BltParameter::EncodeValue(int32_t value, uint32_t bufferLength, unsigned char* buffer) const {
    FieldEncodeValue(*this, value, bufferLength, buffer);
    return BLT_OK;
}

int32_t BltParameter::IsEqual(const BltParameter* other) const {
    if (other == nullptr) return 0;
    if (!SameText(name, other->name) || flags != other->flags || width != other->width ||
        bitOffset != other->bitOffset || rangeCount != other->rangeCount)
        return 0;
    for (int32_t i = 0; i < rangeCount; ++i)
        if (!ranges[i]->IsEqual(other->ranges[i])) return 0;
    return 1;
}

// ---- BltCommand ----------------------------------------------------------------------------

BltCommand::BltCommand(const char* name_, const char* mnemonic_, uint32_t modes_, int32_t opcode_,
                       int32_t length_, const char* replySize_, uint32_t paramCount_,
                       const BltParameter* const* params_)
    : name(CopyText(nameText_, name_)),
      mnemonic(CopyText(mnemonicText_, mnemonic_)),
      mnemonicLength(static_cast<uint32_t>(std::strlen(mnemonicText_))),
      modes(modes_),
      opcode(opcode_),
      length(length_),
      replySize(CopyText(replySizeText_, replySize_)),
      paramCount(paramCount_),
      params(params_) {}

BltCommand::~BltCommand() = default;

int32_t BltCommand::CheckValues(uint32_t valueCount, int32_t* values, uint32_t* failIndex) const {
    return RowCheckValues(*this, valueCount, values, failIndex, false);
}

int32_t BltCommand::ReplySize(uint32_t valueCount, const int32_t* values) const {
    return EvaluateReplySize(replySize, valueCount, values);
}

int32_t BltCommand::EncodeValues(uint32_t valueCount, const int32_t* values, uint32_t bufferLength,
                                 unsigned char* buffer) const {
    RowEncodeValues(*this, valueCount, values, bufferLength, buffer, false);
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

// ---- The library's own table, flattened ------------------------------------------------------

namespace {

// Encode and FindCommand on the library's own table read this plan instead of the objects: each
// row's checks and packing in one contiguous record, and each mnemonic's outcome for every mode
// and count worked out in advance. The own table's constructor fills it during the library's
// static initialisation, before any caller can reach the table; it is only read from then on.
// A row whose shape the plan cannot hold exactly keeps the objects' path.
constexpr uint32_t PLAN_ROWS = 128;
constexpr uint32_t PLAN_STEPS = 8;      // values of a row, the opcode included
constexpr uint32_t PLAN_COUNTS = PLAN_STEPS + 2;  // value counts 0 to PLAN_STEPS, then any larger one
constexpr uint32_t PLAN_MODES = 4;      // the program and direct bits of a mode mask
constexpr uint32_t PLAN_SOURCES = 32;   // source numbers a selector can pass
constexpr uint32_t PLAN_SELECTED = 32;  // distinct fields that follow a selector
constexpr uint32_t PLAN_SLOTS = 256;    // mnemonic slots, a power of two
constexpr uint32_t PLAN_KEY_BYTES = 8;  // a mnemonic's bytes held in its key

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
    uint8_t selected;    // source selector: the next field's row of PlanOwn::sourceBounds
    uint8_t flags;
    uint8_t bitOffset;
};
static_assert(sizeof(PlanStep) == 16);

// A row's bytes are packed into one word, whose bits go to the buffer in a few wide writes.
constexpr uint32_t PLAN_BYTES = 8;

struct PlanRow {
    bool flat;        // the plan holds this row exactly
    bool fixedReply;  // reply is the row's reply size whatever the values
    uint8_t span;     // bytes up to the last one a field writes, 1 to PLAN_BYTES
    int32_t opcode;
    int32_t reply;
    uint64_t keep;    // bits of those bytes that no field covers
    bool opcodePasses;    // the row's own opcode passes the first field as it stands
    uint64_t opcodeBits;  // and packs as these bits
    PlanStep steps[PLAN_STEPS];
};

// The outcome of a lookup: a row index, or one of these failures.
constexpr int16_t OUTCOME_COUNT = -1;
constexpr int16_t OUTCOME_MODE = -2;
constexpr int32_t OUTCOME_UNKNOWN = -3;

struct PlanOwn {
    bool ready;
    uint32_t groupCount;
    uintptr_t firstMnemonic;  // address of the first row's mnemonic; the rows lie in one array
    uint8_t rowGroup[PLAN_ROWS];  // mnemonic group of each row
    const char* rowMnemonic[PLAN_ROWS];
    uint64_t slotKey[PLAN_SLOTS];  // 0 for a free slot
    uint8_t slotGroup[PLAN_SLOTS];
    int16_t outcome[PLAN_ROWS][PLAN_MODES][PLAN_COUNTS];
    PlanRow rows[PLAN_ROWS];
    uint32_t sources[PLAN_SELECTED];  // the sources each field after a selector has a range for
    PlanBounds sourceBounds[PLAN_SELECTED][PLAN_SOURCES];
};

// Zero until the own table's constructor fills it, whatever order the static objects are built in.
constinit PlanOwn gPlan{};

// The first PLAN_KEY_BYTES bytes of a text, zero from its end on, reading nothing beyond it; a
// text this long or longer has all of them set.
inline uint64_t TextKey(const char* text) {
    static constexpr unsigned char kEnd = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint64_t key = 0;
    for (uint32_t i = 0; i < PLAN_KEY_BYTES; ++i) {
        const unsigned char c = *p;
        key |= uint64_t{c} << (8 * i);
        p = c != 0 ? p + 1 : &kEnd;
    }
    return key;
}

constexpr uint32_t KeySlot(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 56); }
static_assert(PLAN_SLOTS == 256);

// Whether a key holds a whole mnemonic: its last byte is the end or beyond it.
constexpr bool WholeKey(uint64_t key) { return (key >> (8 * (PLAN_KEY_BYTES - 1))) == 0; }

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

// The sources a field has a range for, and their bounds: the first range of each source.
bool PlanSelected(const BltParameter& field, PlanStep& step, uint32_t& selectedCount,
                  const BltParameter* (&selectedFields)[PLAN_SELECTED]) {
    if (field.rangeCount < 1) return false;
    uint32_t index = 0;
    while (index < selectedCount && selectedFields[index] != &field) ++index;
    if (index == PLAN_SELECTED) return false;
    step.selected = static_cast<uint8_t>(index);
    if (index < selectedCount) return true;
    gPlan.sources[index] = 0;
    for (uint32_t source = 0; source < PLAN_SOURCES; ++source) {
        for (int32_t r = 0; r < field.rangeCount; ++r) {
            if (field.ranges[r]->source != static_cast<int32_t>(source)) continue;
            PlanBounds bounds{};
            if (!FoldBounds(*field.ranges[r], field, bounds)) return false;
            gPlan.sourceBounds[index][source] = bounds;
            gPlan.sources[index] |= 1u << source;
            break;
        }
    }
    selectedFields[selectedCount++] = &field;
    return true;
}

// A value's bits at its place in the row's word.
inline uint64_t PlanPack(const PlanStep& step, int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    if (step.flags & STEP_SIGNED) {
        const uint32_t direction = value < 0 ? 0x80u : 0u;
        const uint32_t magnitude = value < 0 ? 0u - bits : bits;
        bits = ((magnitude & 0xFF80u) << 1) | (magnitude & 0x7Fu) | direction;
    }
    return uint64_t{bits & step.valueMask} << step.bitOffset;
}

bool PlanCommand(const BltCommand& row, PlanRow& out, uint32_t& selectedCount,
                 const BltParameter* (&selectedFields)[PLAN_SELECTED]) {
    if (row.paramCount == 0 || row.paramCount > PLAN_STEPS || row.params == nullptr) return false;
    out.opcode = row.opcode;
    int32_t number = 0;
    uint32_t digits = 0;
    while (digits < 9 && row.replySize[digits] >= '0' && row.replySize[digits] <= '9')
        number = number * 10 + (row.replySize[digits++] - '0');
    out.fixedReply = digits > 0 && row.replySize[digits] == '\0';
    out.reply = number;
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
        if (!PlanSelected(*row.params[i + 1], step, selectedCount, selectedFields)) return false;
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

// Fills gPlan from the own table; leaves it not ready when the table's lookups do not fit it.
void PlanOwnTable(const BltBytecodeLookupTable& table) {
    // A row's word holds its first byte in its lowest bits, as memory does on this byte order.
    if constexpr (std::endian::native != std::endian::little) return;
    const uint32_t count = table.commandCount;
    if (count == 0 || count > PLAN_ROWS || table.commands == nullptr) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(table.commands[0]);
    for (uint32_t i = 0; i < count; ++i) {
        const BltCommand& row = *table.commands[i];
        if (reinterpret_cast<uintptr_t>(&row) != first + i * sizeof(BltCommand)) return;
        if ((row.modes & ~(BLT_MODE_PROGRAM | BLT_MODE_DIRECT)) != 0) return;
        if (row.mnemonicLength == 0 || row.mnemonicLength >= PLAN_KEY_BYTES) return;
        if (row.paramCount > PLAN_STEPS) return;
    }
    // A key holds a whole mnemonic, so rows with equal keys share their mnemonic.
    uint32_t groups = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t key = TextKey(table.commands[i]->mnemonic);
        uint32_t slot = KeySlot(key);
        while (gPlan.slotKey[slot] != 0 && gPlan.slotKey[slot] != key) slot = (slot + 1) % PLAN_SLOTS;
        if (gPlan.slotKey[slot] == 0) {
            gPlan.slotKey[slot] = key;
            gPlan.slotGroup[slot] = static_cast<uint8_t>(groups++);
        }
        gPlan.rowGroup[i] = gPlan.slotGroup[slot];
        gPlan.rowMnemonic[i] = table.commands[i]->mnemonic;
    }
    // The lookup's walk for every group, mode and count: the rows of a mnemonic in table order,
    // the first that fits wins, else the last one decides the failure.
    for (uint32_t modes = 0; modes < PLAN_MODES; ++modes) {
        for (uint32_t values = 0; values < PLAN_COUNTS; ++values) {
            bool decided[PLAN_ROWS] = {};
            for (uint32_t i = 0; i < count; ++i) {
                const BltCommand& row = *table.commands[i];
                const uint8_t group = gPlan.rowGroup[i];
                if (decided[group]) continue;
                int16_t& outcome = gPlan.outcome[group][modes][values];
                if ((row.modes & (modes << 1)) != 0 && row.paramCount == values) {
                    outcome = static_cast<int16_t>(i);
                    decided[group] = true;
                } else {
                    outcome = row.paramCount != values ? OUTCOME_COUNT : OUTCOME_MODE;
                }
            }
        }
    }
    uint32_t selectedCount = 0;
    const BltParameter* selectedFields[PLAN_SELECTED] = {};
    for (uint32_t i = 0; i < count; ++i) {
        PlanRow& row = gPlan.rows[i];
        if (!PlanCommand(*table.commands[i], row, selectedCount, selectedFields)) row = PlanRow{};
    }
    gPlan.groupCount = groups;
    gPlan.firstMnemonic = reinterpret_cast<uintptr_t>(table.commands[0]->mnemonic);
    gPlan.ready = true;
}

// The mnemonic group of a text, or -1 when no row has it.
inline int32_t PlanGroup(const char* mnemonic) {
    const uint64_t key = TextKey(mnemonic);
    if (!WholeKey(key)) return -1;
    for (uint32_t slot = KeySlot(key); gPlan.slotKey[slot] != 0; slot = (slot + 1) % PLAN_SLOTS) {
        if (gPlan.slotKey[slot] == key) return gPlan.slotGroup[slot];
    }
    return -1;
}

// As PlanGroup; a row's own mnemonic, which Encode is usually handed, is known by its address.
inline int32_t PlanGroupOrRow(const char* mnemonic, uint32_t count) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(mnemonic) - gPlan.firstMnemonic;
    const uintptr_t row = offset / sizeof(BltCommand);
    if (row < count && gPlan.rowMnemonic[row] == mnemonic) return gPlan.rowGroup[row];
    return PlanGroup(mnemonic);
}

// The lookup's outcome for a group: a row index, or OUTCOME_COUNT or OUTCOME_MODE.
inline int32_t PlanOutcome(int32_t group, uint32_t modeMask, uint32_t valueCount) {
    const uint32_t modes = (modeMask >> 1) & (PLAN_MODES - 1);
    const uint32_t values = valueCount < PLAN_COUNTS - 1 ? valueCount : PLAN_COUNTS - 1;
    return gPlan.outcome[group][modes][values];
}

constexpr int32_t OutcomeCode(int32_t outcome) {
    return outcome == OUTCOME_COUNT ? BLT_ERR_ARGUMENTCOUNT : BLT_ERR_MODE;
}

// CheckValues of a flat row, which has as many fields as values: the same writes to values and
// *failIndex in the same order. Packs the values as they pass into *packed. Starts at value
// first, the values before it passed and packed as bits.
[[gnu::always_inline]] inline int32_t PlanCheckValues(const PlanRow& row, uint32_t valueCount, int32_t* values,
                                                      uint32_t* failIndex, uint64_t* packed, uint32_t first,
                                                      uint64_t bits) {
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
        if ((gPlan.sources[step->selected] >> value & 1u) == 0) return BLT_ERR_NOSOURCERANGE;
        const PlanBounds& bounds = gPlan.sourceBounds[step->selected][value];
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

// Encode of every table but the library's own with its plan. A table of the base class finds
// its row as a derived one does, through FindCommand, which is the same lookup.
[[gnu::noinline]] int32_t EncodeRows(const BltBytecodeLookupTable& table, const char* mnemonic, uint32_t modeMask,
                                     uint32_t valueCount, int32_t* values, uint32_t bufferLength,
                                     unsigned char* buffer, int32_t* replySize, uint32_t* failIndex,
                                     const char** errorText) {
    Set(failIndex, 0u);
    // The library's own table is made of the library's own rows, fields and ranges, whose
    // types need no check.
    const bool known = &table == pvimboblt;
    int32_t result = BLT_OK;
    const BltCommand* row = nullptr;
    if (valueCount == 0 || values == nullptr) {
        result = BLT_ERR_NOARGUMENTS;
    } else if ((result = table.FindCommand(mnemonic, modeMask, valueCount, &row, errorText)) == BLT_OK) {
        values[0] = row->opcode;
        result = RowCheckValues(*row, valueCount, values, failIndex, known);
        if (result == BLT_OK) {
            Set(replySize, EvaluateReplySize(row->replySize, valueCount, values));
            RowEncodeValues(*row, valueCount, values, bufferLength, buffer, known);
        }
    }
    if (MessageIndex(result) < BLT_MESSAGE_COUNT) Set(errorText, kMessages[MessageIndex(result)]);
    return result;
}

// The objects' packing of a row's values, out of the plan's way.
[[gnu::noinline]] void EncodeRowValues(const BltCommand& row, uint32_t valueCount, const int32_t* values,
                                       uint32_t bufferLength, unsigned char* buffer) {
    RowEncodeValues(row, valueCount, values, bufferLength, buffer, true);
}

// FindCommand on the library's own table, through the plan. Out of line, so that the other
// tables' path costs the own table nothing, and with FindCommand's arguments in their places.
[[gnu::noinline]] int32_t FindOwn(const BltBytecodeLookupTable& table, const char* mnemonic, uint32_t modeMask,
                                  uint32_t valueCount, const BltCommand** found, const char** errorText) {
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    if (mnemonic == nullptr) return BLT_ERR_UNKNOWNOPCODE;
    const int32_t group = PlanGroup(mnemonic);
    if (group < 0) return BLT_ERR_UNKNOWNOPCODE;
    const int32_t outcome = PlanOutcome(group, modeMask, valueCount);
    if (outcome < 0) {
        Set(errorText, kMessages[MessageIndex(OutcomeCode(outcome))]);
        return OutcomeCode(outcome);
    }
    Set(found, table.commands[outcome]);
    Set(errorText, static_cast<const char*>(nullptr));
    return BLT_OK;
}

// Encode on the library's own table, through the plan; the same writes to the caller's memory
// in the same order as the objects' path.
[[gnu::always_inline]] inline int32_t EncodeOwn(const BltBytecodeLookupTable& table, const char* mnemonic, uint32_t modeMask,
                                    uint32_t valueCount, int32_t* values, uint32_t bufferLength, unsigned char* buffer,
                                    int32_t* replySize, uint32_t* failIndex, const char** errorText) {
    Set(failIndex, 0u);
    if (valueCount == 0 || values == nullptr) {
        Set(errorText, kMessages[MessageIndex(BLT_ERR_NOARGUMENTS)]);
        return BLT_ERR_NOARGUMENTS;
    }
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    const int32_t group = mnemonic != nullptr ? PlanGroupOrRow(mnemonic, table.commandCount) : -1;
    const int32_t outcome = group >= 0 ? PlanOutcome(group, modeMask, valueCount) : OUTCOME_UNKNOWN;
    if (outcome < 0) {
        const int32_t code = outcome == OUTCOME_UNKNOWN ? BLT_ERR_UNKNOWNOPCODE : OutcomeCode(outcome);
        Set(errorText, kMessages[MessageIndex(code)]);
        return code;
    }
    const PlanRow& plan = gPlan.rows[outcome];
    // Writing the same values again changes nothing the caller sees.
    if (!plan.flat)
        return EncodeRows(table, mnemonic, modeMask, valueCount, values, bufferLength, buffer, replySize, failIndex,
                          errorText);
    Set(errorText, static_cast<const char*>(nullptr));  // as the found row leaves it
    values[0] = plan.opcode;
    // Checking the opcode would write what value 0 and *failIndex hold already, unless *failIndex
    // lies over the values.
    const bool failApart = Apart(failIndex, sizeof *failIndex, values, valueCount);
    const bool skipOpcode = failApart && plan.opcodePasses;
    uint64_t bits = 0;
    const int32_t result = PlanCheckValues(plan, valueCount, values, failIndex, &bits, skipOpcode ? 1 : 0,
                                           skipOpcode ? plan.opcodeBits : 0);
    if (result == BLT_OK) {
        Set(replySize, plan.fixedReply ? plan.reply
                                       : EvaluateReplySize(table.commands[outcome]->replySize, valueCount, values));
        // The packed word holds the values as checked; the fields read them after the reply size
        // and each other's bytes are written, which changes them only when those overlap them.
        if (buffer != nullptr && bufferLength >= plan.span && Apart(buffer, plan.span, values, valueCount) &&
            Apart(replySize, sizeof *replySize, values, valueCount) && failApart) {
            PlanWrite(buffer, plan.span, bits, plan.keep);
        } else {
            EncodeRowValues(*table.commands[outcome], valueCount, values, bufferLength, buffer);
        }
    }
    Set(errorText, kMessages[MessageIndex(result)]);
    return result;
}

}  // namespace

// ---- BltBytecodeLookupTable ----------------------------------------------------------------

BltBytecodeLookupTable::BltBytecodeLookupTable(const char* name_, int32_t taskCount_, int32_t subCount_,
                                               int32_t maxTransferSize_, int32_t reserved1_,
                                               int32_t reserved2_, uint32_t commandCount_,
                                               const BltCommand* const* commands_)
    : name(CopyText(nameText_, name_)),
      taskCount(taskCount_),
      subCount(subCount_),
      maxTransferSize(maxTransferSize_),
      reserved1(reserved1_),
      reserved2(reserved2_),
      commandCount(commandCount_),
      commands(commands_) {
    if (this == pvimboblt) PlanOwnTable(*this);
    if (!Indexed()) return;
    for (uint32_t i = 0; i < commandCount; ++i) {
        uint32_t slot = MnemonicHash(commands[i]->mnemonic, commands[i]->mnemonicLength) % INDEX_SLOTS;
        while (index_[slot] != 0) slot = (slot + 1) % INDEX_SLOTS;
        index_[slot] = static_cast<uint16_t>(i + 1);
    }
}

BltBytecodeLookupTable::~BltBytecodeLookupTable() = default;

namespace {

// The lookup of every table but the library's own; index is the table's row index, or null
// for a table too large for one.
[[gnu::noinline]] int32_t LookupRows(const BltBytecodeLookupTable& table, const uint16_t* index, uint32_t slots,
                                     const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                     const BltCommand** found, const char** errorText) {
    const uint32_t commandCount = table.commandCount;
    const BltCommand* const* const commands = table.commands;
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    if (mnemonic == nullptr) return BLT_ERR_UNKNOWNOPCODE;

    int32_t result = BLT_ERR_UNKNOWNOPCODE;
    // The length and the index's hash in one pass; no row has a mnemonic that long.
    uint32_t hash = HASH_BASIS;
    const char* end = mnemonic;
    for (; *end != '\0'; ++end) hash = HashStep(hash, *end);
    if (end - mnemonic >= BLT_TEXT_CAPACITY) return result;
    const uint32_t length = static_cast<uint32_t>(end - mnemonic);
    // Encode is given a row's own mnemonic, which is found without reading it.
    const auto named = [&](const BltCommand* row) {
        return row->mnemonic == mnemonic ||
               (row->mnemonicLength == length && SameBytes(row->mnemonic, mnemonic, length));
    };
    // Rows of the mnemonic come in table order; the last one decides what a failed lookup reports.
    const auto fits = [&](const BltCommand* row) {
        if ((row->modes & modeMask) != 0 && row->paramCount == valueCount) {
            Set(found, row);
            Set(errorText, static_cast<const char*>(nullptr));
            return true;
        }
        result = row->paramCount != valueCount ? BLT_ERR_ARGUMENTCOUNT : BLT_ERR_MODE;
        Set(errorText, kMessages[MessageIndex(result)]);
        return false;
    };
    if (index != nullptr) {
        for (uint32_t slot = hash % slots; index[slot] != 0; slot = (slot + 1) % slots) {
            const BltCommand* row = commands[index[slot] - 1u];
            if (named(row) && fits(row)) return BLT_OK;
        }
    } else {
        for (uint32_t i = 0; i < commandCount; ++i) {
            if (named(commands[i]) && fits(commands[i])) return BLT_OK;
        }
    }
    return result;
}

}  // namespace

inline int32_t BltBytecodeLookupTable::Lookup(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                              const BltCommand** found, const char** errorText) const {
    return LookupRows(*this, Indexed() ? index_ : nullptr, INDEX_SLOTS, mnemonic, modeMask, valueCount, found,
                      errorText);
}

int32_t BltBytecodeLookupTable::FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                            const BltCommand** found, const char** errorText) const {
    if (this == pvimboblt && gPlan.ready) return FindOwn(*this, mnemonic, modeMask, valueCount, found, errorText);
    return Lookup(mnemonic, modeMask, valueCount, found, errorText);
}

int32_t BltBytecodeLookupTable::FindOpcode(int32_t opcode, const BltCommand** found,
                                           const char** errorText) const {
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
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

int32_t BltBytecodeLookupTable::Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                       int32_t* values, uint32_t bufferLength, unsigned char* buffer,
                                       int32_t* replySize, uint32_t* failIndex,
                                       const char** errorText) const {
    if (this == pvimboblt && gPlan.ready)
        return EncodeOwn(*this, mnemonic, modeMask, valueCount, values, bufferLength, buffer, replySize,
                         failIndex, errorText);
    return EncodeRows(*this, mnemonic, modeMask, valueCount, values, bufferLength, buffer, replySize, failIndex,
                      errorText);
}

int32_t BltBytecodeLookupTable::IsEqual(const BltBytecodeLookupTable* other) const {
    if (other == nullptr) return 0;
    if (!SameText(name, other->name) || taskCount != other->taskCount || subCount != other->subCount ||
        maxTransferSize != other->maxTransferSize || reserved1 != other->reserved1 ||
        reserved2 != other->reserved2 || commandCount != other->commandCount)
        return 0;
    for (uint32_t i = 0; i < commandCount; ++i)
        if (!commands[i]->IsEqual(other->commands[i])) return 0;
    return 1;
}

extern "C" const char* BltMessageText(int32_t code) {
    uint32_t index = MessageIndex(code);
    return index < BLT_MESSAGE_COUNT ? kMessages[index] : nullptr;
}
