// Code emission: parameter evaluation, packing through the lookup table, and the block
// records of tasks, subroutines and direct commands.
#include "emitter.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "blt.h"
#include "context.h"
#include "lists.h"
#include "messages.h"
#include "statements.h"
#include "symbols.h"

namespace {

constexpr const char* TASK_ID_TOO_BIG = "Error - line %-4ld: Task id (%ld) too big (max %ld)\n";
constexpr const char* SUB_ID_TOO_BIG  = "Error - line %-4ld: Sub id (%ld) too big (max %ld)\n";
constexpr const char* ILL_DEFINED     = "Error - line %-4ld: Parameter expression (%lu) ill-defined\n";
constexpr const char* ENCODE_FAILED   = "Error - line %-4ld: %s - '%s' (parameter %ld)\n";

// "Success: Task  3 assembled in 127 bytes\n" comes with every block, so it is put together
// here rather than through a format: the number takes two columns at least. "Sub" keeps its
// two blanks: the texts are the system's own, and tools and scripts read them as they stand.
constexpr std::string_view TASK_ASSEMBLED = "Success: Task ";
constexpr std::string_view SUB_ASSEMBLED  = "Success: Sub  ";
constexpr std::string_view ASSEMBLED_IN   = " assembled in ";
constexpr std::string_view BYTES          = " bytes\n";

// Everything but a binary node.
bool EvaluateOperand(ExpressionNode* node, int32_t address, int32_t& result) {
    switch (node->kind) {
    case EXPR_CONSTANT:
        result = node->value;
        return true;
    case EXPR_SYMBOL: {
        const Symbol* symbol = node->symbol;
        if ((symbol->flags & (SYM_LABEL | SYM_ADDRESS)) != (SYM_LABEL | SYM_ADDRESS)) {
            return false;
        }
        result = static_cast<int32_t>(static_cast<uint32_t>(symbol->value) -
                                      static_cast<uint32_t>(address));
        return true;
    }
    case EXPR_UNARY: {
        int32_t v = 0;
        return Evaluate(node->right, address, v) && ApplyUnary(node->value, v, result);
    }
    }
    return false;
}

// The text followed by the number, blanks in front of it up to width places, at the place
// out; the place after them.
char* Append(char* out, std::string_view text, uint32_t number, size_t width) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    // The digits go to a place of their own, which always has room for them.
    char digits[10];
    const char* const last = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const size_t count = static_cast<size_t>(last - digits);
    for (size_t blanks = count; blanks < width; ++blanks) *out++ = ' ';
    std::memcpy(out, digits, count);
    return out + count;
}

bool AddAssembled(AssemblyContext& context, bool task, uint32_t number, uint32_t size) {
    // Room for the words, a blank, two numbers of ten digits and the terminator.
    char text[TASK_ASSEMBLED.size() + 1 + 10 + ASSEMBLED_IN.size() + 10 + BYTES.size() + 1];
    char* out = Append(text, task ? TASK_ASSEMBLED : SUB_ASSEMBLED, number, 2);
    out = Append(out, ASSEMBLED_IN, size, 0);
    std::memcpy(out, BYTES.data(), BYTES.size());
    out[BYTES.size()] = '\0';
    return AddMessageText(context, 0, text);
}

// What the statements of one block come to.
struct Emission {
    int32_t error = 0;
    uint32_t calls = 0;
    int32_t replySize = 0;
};

// Evaluates and packs one statement into its place in buffer; false when memory ran out.
bool EmitStatement(AssemblyContext& context, Statement& statement, ExpressionNode* parameters, uint32_t mode,
                   unsigned char* buffer, Emission& emission) {
    const BltCommand* command = statement.command;
    if (command == nullptr) {
        emission.error = SRC_ERR_SCANNER;  // its lookup was reported when it was made
        return true;
    }
    const uint32_t count = static_cast<uint32_t>(statement.count) + 1;
    // Every row of the brick's table fits the array on the stack; a longer line takes the heap.
    int32_t local[16];
    std::unique_ptr<int32_t[]> heap;
    if (count > std::size(local)) {
        heap.reset(new (std::nothrow) int32_t[count]());
        if (heap == nullptr) {
            context.stopped = true;
            return false;
        }
    }
    int32_t* values = heap != nullptr ? heap.get() : local;
    values[0] = command->opcode;
    ExpressionNode* parameter = parameters + statement.parameters;
    const uint32_t kept = static_cast<uint32_t>(statement.kept) + 1;
    uint32_t index = 1;
    for (; index < kept; ++index, ++parameter) {
        int32_t value = parameter->value;
        if (parameter->kind != EXPR_CONSTANT && !Evaluate(parameter, statement.address, value)) {
            AddMessage(context, SRC_ERR_EXPRESSION, ILL_DEFINED, static_cast<long>(statement.line),
                       static_cast<unsigned long>(index));
            emission.error = SRC_ERR_EXPRESSION;
            value = 0;
        }
        values[index] = value;
    }
    // The parameters past the kept ones only count; no row takes them.
    for (; index < count; ++index) {
        values[index] = 0;
    }

    int32_t replySize = 0;
    uint32_t failIndex = 0;
    const char* errorText = nullptr;
    const int32_t result = context.table->Encode(
        command->mnemonic, mode, count, values, static_cast<uint32_t>(command->length),
        buffer + statement.address, &replySize, &failIndex, &errorText);
    if (result != 0) {
        AddMessage(context, result, ENCODE_FAILED, static_cast<long>(statement.line),
                   errorText != nullptr ? errorText : "", statement.word,
                   static_cast<long>(failIndex));
        emission.error = result;
    } else {
        if (count > 1 && values[1] >= 0 && values[1] < 8 &&
            std::string_view(command->mnemonic, command->mnemonicLength) == "calls") {
            emission.calls |= 1u << values[1];
        }
        emission.replySize = replySize;
    }
    return !context.stopped;
}

// The block record of the statements, or null when one of them failed or memory ran out.
// The statements are packed straight into the record's zeroed data.
_bcl* Emit(AssemblyContext& context, int32_t kind, int32_t id, uint32_t mode,
           Statement* statements, ExpressionNode* parameters) {
    const int32_t size = statements->size;  // the first statement carries the block's size
    _bcl* record = NewRecord(kind, id, nullptr, size > 0 ? static_cast<uint32_t>(size) : 0);
    if (record == nullptr) {
        context.stopped = true;
        return nullptr;
    }
    // A block of no bytes still gives its statements somewhere to pack nothing into.
    unsigned char none[1] = {};
    unsigned char* const buffer = record->data != nullptr ? record->data : none;
    Emission emission;
    for (Statement* statement = statements; statement != nullptr; statement = statement->next) {
        if (!EmitStatement(context, *statement, parameters, mode, buffer, emission)) {
            free_bytecodelist(record);
            return nullptr;
        }
    }
    if (emission.error != 0) {
        free_bytecodelist(record);
        return nullptr;
    }
    record->calls = emission.calls;
    record->replySize = emission.replySize;
    return record;
}

}  // namespace

bool ApplyUnary(int32_t operation, int32_t operand, int32_t& result) {
    switch (operation) {
    case OP_PLUS:   result = operand; return true;
    case OP_NEGATE: result = static_cast<int32_t>(0u - static_cast<uint32_t>(operand)); return true;
    case OP_NOT:    result = ~operand; return true;
    }
    return false;
}

bool ApplyBinary(int32_t operation, int32_t l, int32_t r, int32_t& result) {
    const uint32_t ul = static_cast<uint32_t>(l);
    const uint32_t ur = static_cast<uint32_t>(r);
    switch (operation) {
    case OP_ADD:           result = static_cast<int32_t>(ul + ur); return true;
    case OP_SUBTRACT:      result = static_cast<int32_t>(ul - ur); return true;
    case OP_MULTIPLY:      result = static_cast<int32_t>(ul * ur); return true;
    case OP_DIVIDE:
        if (r == 0) {
            return false;
        }
        result = r == -1 ? static_cast<int32_t>(0u - ul) : l / r;
        return true;
    case OP_AND_AND:       result = l != 0 && r != 0; return true;
    case OP_OR_OR:         result = l != 0 || r != 0; return true;
    case OP_AND:           result = l & r; return true;
    case OP_OR:            result = l | r; return true;
    case OP_EQUAL:         result = l == r; return true;
    case OP_NOT_EQUAL:     result = l != r; return true;
    case OP_LESS:          result = l < r; return true;
    case OP_GREATER:       result = l > r; return true;
    case OP_LESS_EQUAL:    result = l <= r; return true;
    case OP_GREATER_EQUAL: result = l >= r; return true;
    }
    return false;
}

bool Evaluate(ExpressionNode* node, int32_t address, int32_t& result) {
    // Down the left spine with its links reversed, so that the climb back needs no stack: a
    // chain such as 1 + 1 + ... + 1 nests leftwards as deep as the line is long. Rightward
    // nesting is bounded by the parser's stack.
    ExpressionNode* parent = nullptr;
    while (node->kind == EXPR_BINARY) {
        ExpressionNode* left = node->left;
        node->left = parent;
        parent = node;
        node = left;
    }
    bool defined = EvaluateOperand(node, address, result);
    while (parent != nullptr) {
        ExpressionNode* up = parent->left;
        parent->left = node;
        node = parent;
        parent = up;
        int32_t right = 0;
        // A failed left operand stops before the right one is evaluated.
        defined = defined && Evaluate(node->right, address, right) &&
                  ApplyBinary(node->value, result, right, result);
    }
    return defined;
}

_bcl* AssembleBlock(AssemblyContext& context, int32_t kind, int32_t number, int32_t line,
                    Statement* statements, ExpressionNode* parameters) {
    const bool task = kind == BCL_TASK;
    const int32_t count = task ? context.table->taskCount : context.table->subCount;
    if (number < 0 || number >= count) {
        AddMessage(context, BLT_ERR_ABOVERANGE, task ? TASK_ID_TOO_BIG : SUB_ID_TOO_BIG,
                   static_cast<long>(line), static_cast<long>(number), static_cast<long>(count) - 1);
        return nullptr;
    }
    _bcl* block = Emit(context, kind, number, MODE_IN_BLOCK, statements, parameters);
    if (block != nullptr) {
        AddAssembled(context, task, static_cast<uint32_t>(number), block->size);
    }
    return block;
}

_bcl* AssembleCommand(AssemblyContext& context, Statement* statement, ExpressionNode* parameters) {
    return Emit(context, BCL_COMMAND, -1, MODE_OUTSIDE, statement, parameters);
}
