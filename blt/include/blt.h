// Public face of the bytecode lookup table library (libvimbo.so): the brick's instruction set
// as read-only objects, the engine that finds a command and packs its operands, and its codes.
#pragma once

#include <cstdint>

#define VIMBO_API __attribute__((visibility("default")))

constexpr int32_t BltCode(uint32_t value) { return static_cast<int32_t>(value); }

// Result codes; every failure has bit 31 set, so a negative code is a failure. The low
// 16 bits index the message texts (BltMessageText).
constexpr int32_t BLT_OK = 0;
constexpr int32_t BLT_ERR_RANGECOUNT = BltCode(0xE1010002);
constexpr int32_t BLT_ERR_NOSOURCERANGE = BltCode(0xE1010003);
constexpr int32_t BLT_ERR_NORANGE = BltCode(0xE1010004);
constexpr int32_t BLT_ERR_NOSOURCEVALUE = BltCode(0xE1010005);  // a source selector with no value after it
constexpr int32_t BLT_ERR_NOARGUMENTS = BltCode(0xE1010006);
constexpr int32_t BLT_ERR_UNKNOWNOPCODE = BltCode(0xE1010007);
constexpr int32_t BLT_ERR_ARGUMENTCOUNT = BltCode(0xE1010009);
constexpr int32_t BLT_ERR_BELOWRANGE = BltCode(0xE101000A);
constexpr int32_t BLT_ERR_ABOVERANGE = BltCode(0xE101000B);
constexpr int32_t BLT_ERR_MODE = BltCode(0xE101000C);

// Number of message texts; indexes 0x00 to 0x11.
constexpr uint32_t BLT_MESSAGE_COUNT = 0x12;

// Where a command may be used (BltCommand::modes, the modeMask of the lookups).
constexpr uint32_t BLT_MODE_PROGRAM = 2;
constexpr uint32_t BLT_MODE_DIRECT = 4;

// BltParameter::flags.
constexpr uint32_t BLT_PARAM_SOURCE = 0x08;
constexpr uint32_t BLT_PARAM_VALUE = 0x10;
constexpr uint32_t BLT_PARAM_RELATIVE = 0x20;
constexpr uint32_t BLT_PARAM_SIGNED_RELATIVE = 0x40;

// BltRange::source of a range that no source selector can pick.
constexpr int32_t BLT_SOURCE_NONE = -1;

// Every object keeps its own copy of each text inside itself, so building one allocates
// nothing; a text is cut to BLT_TEXT_CAPACITY - 1 characters (the library's own fit).
constexpr uint32_t BLT_TEXT_CAPACITY = 32;

// A signed distance as a field packs it: the magnitude's low seven bits, 0x80 for a distance
// backwards, and the magnitude's higher bits from bit 8 on.
constexpr uint32_t BltPackSignedDistance(int32_t distance) {
    const uint32_t bits = static_cast<uint32_t>(distance);
    const uint32_t magnitude = distance < 0 ? 0u - bits : bits;
    return ((magnitude & 0xFF80u) << 1) | (magnitude & 0x7Fu) | (distance < 0 ? 0x80u : 0u);
}

// The distance that a field's bits packed by BltPackSignedDistance stand for.
constexpr int32_t BltUnpackSignedDistance(uint32_t bits) {
    const int32_t magnitude = static_cast<int32_t>((bits & 0x7Fu) | ((bits >> 1) & ~0x7Fu));
    return (bits & 0x80u) != 0 ? -magnitude : magnitude;
}

// The values allowed for one source in one kind of field.
class VIMBO_API BltRange {
public:
    BltRange(const char* name, int32_t source, int32_t min, int32_t max);
    BltRange(const BltRange&) = delete;
    BltRange& operator=(const BltRange&) = delete;

    // 0 when min <= value <= max, else BLT_ERR_BELOWRANGE or BLT_ERR_ABOVERANGE.
    int32_t CheckValue(int32_t value) const;
    // 1 when name, source, min and max are equal, else 0 (also for a null other).
    int32_t IsEqual(const BltRange* other) const;

    const char* const name;
    const int32_t source;
    const int32_t min;
    const int32_t max;

private:
    char m_nameText[BLT_TEXT_CAPACITY];
};

// One field of a command's bytes. ranges points at rangeCount ranges; neither is owned.
class VIMBO_API BltParameter {
public:
    BltParameter(const char* name, uint32_t flags, uint32_t width, uint32_t bitOffset,
                 int32_t rangeCount, const BltRange* const* ranges);
    BltParameter(const BltParameter&) = delete;
    BltParameter& operator=(const BltParameter&) = delete;

    // Checks a value against the field's single range.
    int32_t CheckValue(int32_t value) const;
    // Checks a value against the field's range for the given source.
    int32_t CheckSourceValue(int32_t source, int32_t value) const;
    // Turns a distance from the command's first byte into one from the field's first byte;
    // other fields return the value unchanged.
    int32_t AdjustValue(int32_t value) const;
    // Writes the value's bits into buffer, touching no other bit and no byte at or beyond
    // bufferLength. Returns 0.
    int32_t EncodeValue(int32_t value, uint32_t bufferLength, unsigned char* buffer) const;
    int32_t IsEqual(const BltParameter* other) const;

    const char* const name;
    const uint32_t flags;
    const uint32_t width;      // bits
    const uint32_t bitOffset;  // from bit 0 of the command's first byte
    const int32_t rangeCount;
    const BltRange* const* const ranges;

private:
    char m_nameText[BLT_TEXT_CAPACITY];
};

// One command row. params points at paramCount fields, the opcode field first; not owned.
class VIMBO_API BltCommand {
public:
    BltCommand(const char* name, const char* mnemonic, uint32_t modes, int32_t opcode,
               int32_t length, const char* replySize, uint32_t paramCount,
               const BltParameter* const* params);
    BltCommand(const BltCommand&) = delete;
    BltCommand& operator=(const BltCommand&) = delete;

    // Adjusts relative values in place and checks every value against its field; more values
    // than fields fail with BLT_ERR_ARGUMENTCOUNT. On failure *failIndex (if given) names the
    // value that failed, or the source before it.
    int32_t CheckValues(uint32_t valueCount, int32_t* values, uint32_t* failIndex) const;
    // The number of reply bytes the replySize expression gives for these values; 0 when the
    // expression cannot be evaluated.
    int32_t ReplySize(uint32_t valueCount, const int32_t* values) const;
    // Packs every value into its field of buffer. Returns 0.
    int32_t EncodeValues(uint32_t valueCount, const int32_t* values, uint32_t bufferLength,
                         unsigned char* buffer) const;
    int32_t IsEqual(const BltCommand* other) const;

    const char* const name;
    const char* const mnemonic;
    const uint32_t mnemonicLength;
    const uint32_t modes;
    const int32_t opcode;
    const int32_t length;  // encoded bytes
    const char* const replySize;
    const uint32_t paramCount;
    const BltParameter* const* const params;

private:
    char m_nameText[BLT_TEXT_CAPACITY];
    char m_mnemonicText[BLT_TEXT_CAPACITY];
    char m_replySizeText[BLT_TEXT_CAPACITY];
};

// The instruction table. commands points at commandCount rows in table order; not owned, and
// neither the array nor the rows may change while the table lives. No operation changes the
// table; any number of threads may call it at once.
class VIMBO_API BltBytecodeLookupTable {
public:
    BltBytecodeLookupTable(const char* name, int32_t taskCount, int32_t subCount,
                           int32_t maxTransferSize, int32_t reserved1, int32_t reserved2,
                           uint32_t commandCount, const BltCommand* const* commands);
    BltBytecodeLookupTable(const BltBytecodeLookupTable&) = delete;
    BltBytecodeLookupTable& operator=(const BltBytecodeLookupTable&) = delete;

    virtual ~BltBytecodeLookupTable();
    // Finds the row with this mnemonic, a mode in modeMask and valueCount values (the opcode
    // counted). found and errorText may be null; on success *errorText is null.
    virtual int32_t FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                const BltCommand** found, const char** errorText) const;
    // Finds the first row with this opcode. found and errorText may be null.
    virtual int32_t FindOpcode(int32_t opcode, const BltCommand** found,
                               const char** errorText) const;
    // Finds the row as FindCommand does, stores its opcode in values[0], checks and adjusts
    // the values in place and packs them into buffer. *replySize is written on success only;
    // *errorText always receives the code's message text ("" on success).
    virtual int32_t Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                           int32_t* values, uint32_t bufferLength, unsigned char* buffer,
                           int32_t* replySize, uint32_t* failIndex, const char** errorText) const;
    virtual int32_t IsEqual(const BltBytecodeLookupTable* other) const;

    const char* const name;
    const int32_t taskCount;
    const int32_t subCount;
    const int32_t maxTransferSize;  // code bytes per download chunk
    const int32_t reserved1;
    const int32_t reserved2;
    const uint32_t commandCount;
    const BltCommand* const* const commands;

    // Room for the plan through which the table finds and packs its rows, made by the
    // constructor; its layout is the library's own and may change with any build.
    static constexpr uint32_t PLAN_STORAGE = 45056;

private:
    alignas(8) unsigned char m_plan[PLAN_STORAGE];
    char m_nameText[BLT_TEXT_CAPACITY];
};

extern "C" {

// The message text for the low 16 bits of a code (index 0 is ""); null beyond index 0x11.
// The texts are static; callers never free them.
VIMBO_API const char* BltMessageText(int32_t code);

// The library's one table, built when the library loads and never changed.
VIMBO_API const BltBytecodeLookupTable* GetBlt();
// The build number of the library: 56.
VIMBO_API int GetBuild();
// The same table as GetBlt() returns.
VIMBO_API extern const BltBytecodeLookupTable* const pvimboblt;

}  // extern "C"
