// The lookup table engine: range checks, relative addresses, bit packing, reply-size
// expressions and the row lookups. Nothing here allocates; only a table's constructor
// writes to it.
#include "blt.h"

#include <cstdint>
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
// BltMessageText and Encode compare an index with BLT_MESSAGE_COUNT before they read this array,
// so a text added or removed without changing that constant must not compile.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == BLT_MESSAGE_COUNT);

// FNV-1a over the mnemonic's bytes, for the table's row index.
constexpr uint32_t HASH_BASIS = 2166136261u;

// The cast keeps bytes from 0x80 up from being sign-extended where char is signed. The
// multiplication is unsigned and wraps modulo 2^32, which the hash relies on.
constexpr uint32_t HashStep(uint32_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 16777619u; }

// The table's constructor places rows with this hash, while Lookup computes its own in a loop over
// HashStep. Both must start from HASH_BASIS and take the same bytes in the same order, or rows sit
// in slots that lookups do not probe.
uint32_t MnemonicHash(const char* text, uint32_t length) {
    uint32_t hash = HASH_BASIS;
    for (uint32_t i = 0; i < length; ++i) hash = HashStep(hash, text[i]);
    return hash;
}

// Mnemonics are a few bytes long, shorter than a library call costs.
bool SameBytes(const char* a, const char* b, uint32_t length) {
    // The caller has already found the two lengths equal, so no terminator is looked for here.
    for (uint32_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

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
    // The text must not be null and must end in a zero byte, since parsing stops on that byte.
    // Neither the text nor the values are copied.
    ReplyExpression(const char* text, uint32_t valueCount, const int32_t* values)
        : p_(text), valueCount_(valueCount), values_(values) {}

    // The whole text has to be consumed: "2)" parses a 2, stops at the bracket and yields 0. The
    // cast loses nothing because Checked has kept the result within 32 bits.
    int32_t Evaluate() {
        int64_t result = Expression(false);
        if (!ok_ || *p_ != '\0') return 0;
        return static_cast<int32_t>(result);
    }

private:
    // A minus before the rest negates the rest's first term, so chains such as 10-2+3 read
    // left to right.
    int64_t Expression(bool negateFirst) {
        // Takes one term, then its run of * and /, then at most one + or - whose right side is
        // parsed by recursion. For 10-2+3 the inner call negates 2, adds 3 and returns 1, so the
        // outer sum is 11. Without negateFirst it would be 10-(2+3) = 5.
        int64_t value = Term();
        // The sign goes on before any * or / is applied: in 10-2*3 the rest becomes -2*3 = -6, and
        // the result is 4.
        if (negateFirst) value = Checked(-value);
        while (ok_ && (*p_ == '*' || *p_ == '/')) {
            char op = *p_++;
            int64_t rhs = Term();
            if (!ok_) return 0;
            if (op == '/') {
                // Division by zero fails the whole expression, so Evaluate returns 0 rather than
                // trapping.
                if (rhs == 0) return Fail();
                // The 64-bit division matters for the smallest 32-bit number divided by -1: the
                // quotient 2147483648 is representable here and is then refused by Checked.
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

    // Reads one operand: a decimal number, a letter standing for a value, a bracketed expression,
    // or a signed operand. Signs bind tighter than * and /, and they may be repeated because the
    // sign cases call Term again.
    int64_t Term() {
        char c = *p_;
        if (c >= '0' && c <= '9') {
            int64_t number = 0;
            while (*p_ >= '0' && *p_ <= '9') {
                // Checking after each digit stops a long number as soon as it leaves 32 bits, long
                // before the 64-bit accumulator could overflow.
                number = Checked(number * 10 + (*p_++ - '0'));
                if (!ok_) return 0;
            }
            return number;
        }
        if ((c >= 'A' && c <= 'E') || (c >= 'a' && c <= 'e')) {
            ++p_;
            // Setting bit 0x20 folds upper case onto lower case. A maps to index 1 and E to index
            // 5, because values[0] holds the opcode and has no letter.
            uint32_t index = static_cast<uint32_t>((c | 0x20) - 'a') + 1;
            // A letter beyond the values given fails the expression instead of reading past the
            // array.
            if (index >= valueCount_ || values_ == nullptr) return Fail();
            return values_[index];
        }
        if (c == '(') {
            ++p_;
            int64_t inner = Expression(false);
            // Covers both a failed inner expression and a missing closing bracket.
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
        // Also reached at the end of the text, so an empty expression or one ending in an
        // operator, such as "3+", fails.
        return Fail();
    }

    // Every intermediate result passes through here. As both operands of the next operation then
    // fit in 32 bits, its sum or product cannot overflow 64 bits.
    int64_t Checked(int64_t value) {
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return Fail();
        return value;
    }

    // The failure is sticky: nothing sets ok_ back to true, so later terms cannot hide it. The 0
    // is just a harmless value to unwind with.
    int64_t Fail() {
        ok_ = false;
        return 0;
    }

    // The next unread character; parsing moves it forward and does not go back.
    const char* p_;
    uint32_t valueCount_;
    const int32_t* values_;
    bool ok_ = true;
};

// Almost every row's text is a plain number of a digit or two, which needs no parser; nine
// digits cannot overflow.
inline int32_t EvaluateReplySize(const char* text, uint32_t valueCount, const int32_t* values) {
    // "12" is answered here. "3+A" stops after one digit at the '+', and the parser then starts
    // again from the first character. An empty text or one of ten or more digits also goes to the
    // parser, which does the 32-bit check.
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

// Both bounds are inclusive. BltRange::CheckValue uses this same function, so the inline path and
// the virtual one cannot disagree.
inline int32_t RangeCheckValue(const BltRange& range, int32_t value) {
    if (value < range.min) return BLT_ERR_BELOWRANGE;
    if (value > range.max) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

// known: the range is the library's own, without a check of its type.
inline int32_t CheckInRange(const BltRange& range, int32_t value, bool known) {
    // known comes first so that the type comparison is skipped when the caller has already vouched
    // for the range.
    return known || IsOwn(range) ? RangeCheckValue(range, value) : range.CheckValue(value);
}

}  // namespace

// ---- BltRange ------------------------------------------------------------------------------

BltRange::BltRange(const char* name_, int32_t source_, int32_t min_, int32_t max_)
    : name(CopyText(nameText_, name_)), source(source_), min(min_), max(max_) {}

BltRange::~BltRange() = default;

// Calls the plain helper and not CheckInRange, which would dispatch a derived object back to its
// own override; an override that calls this base version would then recurse without end.
int32_t BltRange::CheckValue(int32_t value) const { return RangeCheckValue(*this, value); }

// Names are compared by content, so equal ranges held in separate objects or tables match.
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
    // For an 8-bit field the limit is 127: -127 and 127 pass, while -128 is below range even if
    // the field's range allows it.
    if ((field.flags & BLT_PARAM_SIGNED_RELATIVE) == 0) return BLT_OK;
    int64_t limit = SignedRelativeLimit(field.width);
    if (value < -limit) return BLT_ERR_BELOWRANGE;
    if (value > limit) return BLT_ERR_ABOVERANGE;
    return BLT_OK;
}

// Without a source there is nothing to choose a range by, so the field must have exactly one. The
// range is tested before the packing limit, and its code is the one reported when both would fail.
[[gnu::always_inline]] inline int32_t FieldCheckValue(const BltParameter& field, int32_t value, bool known) {
    if (field.rangeCount != 1) return BLT_ERR_RANGECOUNT;
    int32_t code = CheckInRange(*field.ranges[0], value, known);
    return code != BLT_OK ? code : CheckPacking(field, value);
}

// The first range with a matching source decides, and a later one with the same source is not
// consulted. A field with no ranges and a field without a match report different codes.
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

// A distance of 10 in a field at bit 8 becomes 9, since the field starts one byte into the
// command. A bit offset inside a byte rounds down to that byte.
inline int32_t FieldAdjustValue(const BltParameter& field, int32_t value) {
    if ((field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) == 0) return value;
    // The 64-bit operand also keeps the unsigned offset from turning a negative distance into a
    // large positive one.
    int64_t adjusted = int64_t{value} - field.bitOffset / 8;
    // Saturate, so a distance far below the range still reads as below it.
    if (adjusted < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(adjusted);
}

[[gnu::always_inline]] inline void FieldEncodeValue(const BltParameter& field, int32_t value, uint32_t bufferLength,
                                                    unsigned char* buffer) {
    // With no buffer the call does nothing, and callers still get success.
    if (buffer == nullptr) return;
    uint32_t bits = static_cast<uint32_t>(value);
    if (field.flags & BLT_PARAM_SIGNED_RELATIVE) {
        // Bit 7 of the first byte holds the direction, bits 0 to 6 hold the low seven bits of the
        // magnitude, and the rest moves up by one. For example, -200 has magnitude 0xC8, which
        // becomes 0x1C8 and is stored as C8 01; +200 is stored as 48 01.
        uint32_t direction = value < 0 ? 0x80u : 0u;
        // Subtracting in unsigned arithmetic gives the magnitude even for the smallest int32_t,
        // whose signed negation would overflow.
        uint32_t magnitude = value < 0 ? 0u - bits : bits;
        bits = ((magnitude & 0xFF80u) << 1) | (magnitude & 0x7Fu) | direction;
    }
    // Only the field's bits are ever written, so the value needs no mask.
    uint32_t remaining = field.width >= 32 ? 32 : field.width;
    // 64 bits wide, so stepping on from a large bit offset cannot wrap round to the start of the
    // buffer.
    uint64_t position = field.bitOffset;
    // Most fields are whole bytes, which take the value's bytes without any masking.
    if (position % 8 == 0 && remaining % 8 == 0) {
        // Low byte first: a 16-bit 0x1234 at bit 8 puts 0x34 in byte 1 and 0x12 in byte 2. Bytes
        // beyond the buffer are skipped without an error, so the caller has to supply the row's
        // full length.
        for (uint64_t byte = position / 8; remaining > 0; ++byte, remaining -= 8, bits >>= 8) {
            if (byte < bufferLength) buffer[byte] = static_cast<unsigned char>(bits);
        }
        return;
    }
    while (remaining > 0) {
        uint64_t byte = position / 8;
        uint32_t shift = static_cast<uint32_t>(position % 8);
        // Takes what is left of the current byte or of the field, whichever is smaller, so each
        // pass stays within one byte.
        uint32_t count = 8 - shift < remaining ? 8 - shift : remaining;
        if (byte < bufferLength) {
            // For a 4-bit field at bit 12 the shift and count are both 4 and the mask is 0xF0.
            // Writing 0xA over a byte of 0x0F gives 0xAF, which keeps the neighbouring field's
            // bits.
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
    // Written through a reference to a local when the caller passed null, so the loop needs no
    // null checks.
    fail = 0;
    // A value beyond the row's fields has no field to be checked against.
    if (valueCount > row.paramCount) return BLT_ERR_ARGUMENTCOUNT;
    uint32_t i = 0;
    while (i < valueCount) {
        // Set before the checks, so every return below leaves the current position. If the value
        // after a source fails, this still names the source.
        fail = i;
        const BltParameter& field = *row.params[i];
        int32_t code;
        if (known || IsOwn(field)) {
            // The adjusted value replaces the caller's, because the encoder and the reply size
            // work from the same array. Checking the same array twice would therefore subtract a
            // relative field's offset twice, and a later failure does not restore values already
            // adjusted.
            values[i] = FieldAdjustValue(field, values[i]);
            code = FieldCheckValue(field, values[i], known);
        } else {
            values[i] = field.AdjustValue(values[i]);
            code = field.CheckValue(values[i]);
        }
        if (code != BLT_OK) return code;
        // A source field and the value after it form a pair: the source picks which of the next
        // field's ranges applies. The second value is checked as given, without AdjustValue, and
        // the loop then steps over both.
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
    // Surplus values are ignored here, and fields without a value leave their bits in the buffer
    // as they were. Nothing is checked, so values should already have passed RowCheckValues.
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

// These members pass known as false, since a caller may build a field over ranges of a derived
// class. Like BltRange::CheckValue, they run the helper for this object directly, so overrides can
// call them.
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

// Letters in the expression read values from index 1 on, so the array must include the opcode slot
// at index 0.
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
    // A larger table leaves the index empty and Lookup scans the rows. The limit of half the slots
    // guarantees free ones, without which neither the probe below nor the one in Lookup would be
    // sure to end.
    if (!Indexed()) return;
    for (uint32_t i = 0; i < commandCount; ++i) {
        // This reads the rows' mnemonics, so the rows must be fully built before the table is
        // constructed.
        uint32_t slot = MnemonicHash(commands[i]->mnemonic, commands[i]->mnemonicLength) % INDEX_SLOTS;
        while (index_[slot] != 0) slot = (slot + 1) % INDEX_SLOTS;
        // Adding 1 keeps row 0 distinct from a free slot. The largest stored number is 256, well
        // inside 16 bits.
        index_[slot] = static_cast<uint16_t>(i + 1);
    }
}

BltBytecodeLookupTable::~BltBytecodeLookupTable() = default;

// Starts by writing the failure outputs, so every early return leaves found null and a text set; a
// fitting row overwrites both.
[[gnu::always_inline]] inline int32_t BltBytecodeLookupTable::Lookup(const char* mnemonic, uint32_t modeMask,
                                                                     uint32_t valueCount, const BltCommand** found,
                                                                     const char** errorText) const {
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    if (mnemonic == nullptr) return BLT_ERR_UNKNOWNOPCODE;

    int32_t result = BLT_ERR_UNKNOWNOPCODE;
    // The length and the index's hash in one pass; no row has a mnemonic that long.
    uint32_t hash = HASH_BASIS;
    const char* end = mnemonic;
    for (; *end != '\0'; ++end) hash = HashStep(hash, *end);
    // Stored mnemonics are cut to 31 characters, so a longer name must not be matched against a
    // shortened one.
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
        // A wrong count is reported ahead of a wrong mode. Each further row of the mnemonic
        // overwrites the result: if the first fails on mode and the last on count, the caller sees
        // BLT_ERR_ARGUMENTCOUNT.
        result = row->paramCount != valueCount ? BLT_ERR_ARGUMENTCOUNT : BLT_ERR_MODE;
        Set(errorText, kMessages[MessageIndex(result)]);
        return false;
    };
    if (Indexed()) {
        // A free slot ends the run, which holds because rows are not removed from the index. Rows
        // of other mnemonics can lie in the same run, hence the name test on each.
        for (uint32_t slot = hash % INDEX_SLOTS; index_[slot] != 0; slot = (slot + 1) % INDEX_SLOTS) {
            const BltCommand* row = commands[index_[slot] - 1u];
            // fits must run after named succeeds, as it changes the result and error text; an
            // unrelated row would otherwise replace the reported failure.
            if (named(row) && fits(row)) return BLT_OK;
        }
    } else {
        for (uint32_t i = 0; i < commandCount; ++i) {
            if (named(commands[i]) && fits(commands[i])) return BLT_OK;
        }
    }
    return result;
}

int32_t BltBytecodeLookupTable::FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                            const BltCommand** found, const char** errorText) const {
    return Lookup(mnemonic, modeMask, valueCount, found, errorText);
}

int32_t BltBytecodeLookupTable::FindOpcode(int32_t opcode, const BltCommand** found,
                                           const char** errorText) const {
    Set(errorText, kMessages[MessageIndex(BLT_ERR_UNKNOWNOPCODE)]);
    Set(found, static_cast<const BltCommand*>(nullptr));
    // Neither mode nor value count is considered, so where rows share an opcode the earliest in
    // the table is returned.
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
    // RowCheckValues also clears this, but it is not reached when there are no arguments or the
    // lookup fails.
    Set(failIndex, 0u);
    // The library's own table is made of the library's own rows, fields and ranges, whose
    // types need no check.
    const bool known = this == pvimboblt;
    int32_t result = BLT_OK;
    const BltCommand* row = nullptr;
    if (valueCount == 0 || values == nullptr) {
        result = BLT_ERR_NOARGUMENTS;
    } else if ((result = known || typeid(*this) == typeid(BltBytecodeLookupTable)
                             ? Lookup(mnemonic, modeMask, valueCount, &row, errorText)
                             : FindCommand(mnemonic, modeMask, valueCount, &row, errorText)) == BLT_OK) {
        // The caller's first value is only a placeholder and is overwritten. Storing the opcode
        // before the checks lets it be checked and packed as an ordinary field; the valueCount
        // test above ensures the slot exists.
        values[0] = row->opcode;
        result = RowCheckValues(*row, valueCount, values, failIndex, known);
        if (result == BLT_OK) {
            // Evaluated after the checks, so the expression sees relative values in their adjusted
            // form.
            Set(replySize, EvaluateReplySize(row->replySize, valueCount, values));
            RowEncodeValues(*row, valueCount, values, bufferLength, buffer, known);
        }
    }
    // Replaces the null that a successful lookup leaves with the empty text, and a lookup
    // failure's text with the same one. The bound matters because a derived FindCommand may return
    // a code that has no text.
    if (MessageIndex(result) < BLT_MESSAGE_COUNT) Set(errorText, kMessages[MessageIndex(result)]);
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

// Takes a full code or a bare index: 0xE1010007 and 7 give the same text.
extern "C" const char* BltMessageText(int32_t code) {
    uint32_t index = MessageIndex(code);
    return index < BLT_MESSAGE_COUNT ? kMessages[index] : nullptr;
}
