// The virtual brick's interpreter: statements decoded by the instruction table, what each
// command does (one handler per row name), and the round-robin scheduler of the tasks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blt.h"
#include "sim/brick.h"

namespace vimbo::sim {

// One statement as the table's fields give it.
struct Statement {
    static constexpr size_t kMaxValues = 8;
    const BltCommand* row = nullptr;
    // values[0] is the opcode, then one value per field in the row's order; a relative address
    // field holds the offset of its target in the block instead of the packed distance.
    std::array<int32_t, kMaxValues> values{};
    bool relative[kMaxValues] = {};
};

enum class Decoded { kOk, kUnknown, kShort, kOutOfRange };

// Decodes the statement that starts at `at` with the row of its opcode for mode
// (BLT_MODE_PROGRAM or BLT_MODE_DIRECT). A statement that runs past the bytes is kShort, unless
// padded: then the missing bytes read as 0, as a short direct command's do. The values are
// filled in also for kOutOfRange (a value outside its field's range or source).
Decoded Decode(std::span<const uint8_t> bytes, size_t at, uint32_t mode, bool padded, Statement& out);

// The statement as the trace shows it: "setv 0, 2, 2", relative targets as 4 hex digits.
std::string Describe(const Statement& statement);

class Interpreter {
public:
    // Runs a direct command; reply holds the reply code and receives what the command adds.
    static void Direct(Brick& brick, std::span<const uint8_t> command, std::vector<uint8_t>& reply);
    // One tick of the brick's clock: events first, then the ready tasks in turns of one
    // statement, up to Brick::kStatementsPerTick each.
    static void Tick(Brick& brick);

    struct Context;
    using Handler = void (*)(Context&);
    struct HandlerRow {
        const char* name;  // BltCommand::name
        Handler handler;
    };
    static const HandlerRow kHandlers[];
    // The handler of a row, by its long name; null for a name without one.
    static Handler Find(const BltCommand& row);
    // The same, for a decoded statement, from a table built once.
    static Handler HandlerOf(const Statement& statement);

private:
    static void Step(Brick& brick, size_t task);
    static void DispatchEvents(Brick& brick);
    static int32_t Value(Context& c, int32_t source, int32_t number);
    static void Jump(Context& c, int32_t target);
    static void Fail(Brick& brick, size_t task, TaskState::Frame at, Fault kind, const char* why);
    static std::string TraceHead(const Brick& brick, size_t task, TaskState::Frame at);
    static void Arithmetic(Context& c, int32_t (*op)(int32_t, int32_t));
    static void Claim(Context& c);
};

}  // namespace vimbo::sim
