// The records the parser builds for one line of source: the statement, its parameter list
// and the expression tree of each parameter, with the operations that make and release them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "pool.h"

class BltCommand;
struct AssemblyContext;
class WordPool;
struct Symbol;

// ExpressionNode::kind.
inline constexpr int32_t EXPR_CONSTANT = 0;
inline constexpr int32_t EXPR_UNARY = 1;
inline constexpr int32_t EXPR_BINARY = 2;
inline constexpr int32_t EXPR_SYMBOL = 3;

// Operator codes of unary and binary nodes.
inline constexpr int32_t OP_PLUS = 1001;
inline constexpr int32_t OP_NEGATE = 1002;
inline constexpr int32_t OP_NOT = 1003;
inline constexpr int32_t OP_ADD = 2001;
inline constexpr int32_t OP_SUBTRACT = 2002;
inline constexpr int32_t OP_MULTIPLY = 2003;
inline constexpr int32_t OP_DIVIDE = 2004;
inline constexpr int32_t OP_AND_AND = 2005;
inline constexpr int32_t OP_OR_OR = 2006;
inline constexpr int32_t OP_AND = 2007;
inline constexpr int32_t OP_OR = 2008;
inline constexpr int32_t OP_EQUAL = 2009;
inline constexpr int32_t OP_NOT_EQUAL = 2010;
inline constexpr int32_t OP_LESS = 2011;
inline constexpr int32_t OP_GREATER = 2012;
inline constexpr int32_t OP_LESS_EQUAL = 2013;
inline constexpr int32_t OP_GREATER_EQUAL = 2014;

struct ExpressionNode {
    int32_t kind;
    int32_t value;          // EXPR_CONSTANT: the constant; operations: the operator code
    Symbol* symbol;         // EXPR_SYMBOL; the symbol table owns it
    ExpressionNode* left;   // EXPR_BINARY
    ExpressionNode* right;  // EXPR_BINARY: right operand; EXPR_UNARY: the operand
};

// The parameters of the statements of one item, side by side in one buffer, each statement's
// from its first index on. A lone number or name, the most common parameter, is its own node
// here and needs no tree; an expression is the copy of its root, whose operands stay in the
// pool. The buffer grows by doubling and is kept from item to item.
class ParameterBuffer {
public:
    ParameterBuffer() = default;
    ParameterBuffer(const ParameterBuffer&) = delete;
    ParameterBuffer& operator=(const ParameterBuffer&) = delete;
    ~ParameterBuffer() { std::free(m_nodes); }

    uint32_t Size() const { return m_size; }
    ExpressionNode* At(uint32_t index) { return m_nodes + index; }
    // Appends a copy of node; false when memory runs out.
    bool Push(const ExpressionNode& node) {
        if (m_size == m_capacity && !Grow()) {
            return false;
        }
        m_nodes[m_size++] = node;
        return true;
    }
    // Drops the parameters from index size on, whose operands must have been released.
    void Truncate(uint32_t size) { m_size = size; }

private:
    bool Grow();

    ExpressionNode* m_nodes = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

// One statement. In the first statement of a block, size is the size of the whole block and
// last is the block's last statement.
struct Statement {
    char* word;                 // the command word as written, from the context's word pool
    const BltCommand* command;  // null after a failed lookup
    int32_t line;
    int32_t address;            // of the statement's first byte within its block
    int32_t size;
    int32_t count;              // parameters as written
    int32_t kept;               // the first of them, which are in the item's parameter buffer
    uint32_t parameters;        // index of the first one kept there
    Statement* next;
    Statement* last;
};

// Where the records of one parse come from: each slot has room for an expression node or a
// statement.
using StatementPool = SlotPool<std::max(sizeof(ExpressionNode), sizeof(Statement)),
                               std::max(alignof(ExpressionNode), alignof(Statement))>;

// The one place where constants are folded: an operation on operands given by value is a
// constant when its operands are constants that it has a value for; otherwise it is a node
// whose operands are copied into the pool. result may be one of the operands. False when
// memory runs out, the operands released then.
bool MakeUnary(StatementPool& pool, int32_t operation, const ExpressionNode& operand, ExpressionNode& result);
bool MakeBinary(StatementPool& pool, int32_t operation, const ExpressionNode& left, const ExpressionNode& right,
                ExpressionNode& result);
void DestroyExpression(StatementPool& pool, ExpressionNode* expression);

// Releases the operands of a parameter in the buffer, or of a root node taken out of the pool.
void DestroyOperands(StatementPool& pool, const ExpressionNode& node);
// Releases the operands of the parameters from index first on and drops them from the buffer.
void DestroyParameters(StatementPool& pool, ParameterBuffer& parameters, uint32_t first);

// Makes the statement of a complete line of count parameters, the kept ones in the buffer from
// index first to its end: looks word up in the table for the context's mode and reports a
// failed lookup. Takes over word (from the context's word pool) and the parameters; null when
// memory runs out (both released and the context stopped then).
Statement* MakeStatement(StatementPool& pool, ParameterBuffer& parameters, AssemblyContext& context, char* word,
                         int32_t count, uint32_t first, int32_t line);
// Appends statement to the block whose first statement is first and grows the block's size.
void AppendStatement(Statement* first, Statement* statement);
// Releases a chain of statements with their words and the operands of their parameters; the
// parameters stay in the buffer until it is truncated.
void DestroyStatements(StatementPool& pool, ParameterBuffer& parameters, WordPool& words, Statement* statements);
// Ends an item: gives back the words of its statements and, at once, every record of the
// pool, which must hold nothing else then.
void ReleaseItem(StatementPool& pool, WordPool& words, Statement* statements);
