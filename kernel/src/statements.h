// The records the parser builds for one line of source: the statement, its parameter list
// and the expression tree of each parameter, with the operations that make and release them.
#pragma once

#include <algorithm>
#include <cstdint>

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

// One node per parameter; the first node of a list carries the count and its tail. Most
// parameters are a lone number or name: that one is held in the node's own leaf, which
// expression points at, and needs no tree.
struct ParameterList {
    int32_t count;
    ExpressionNode* expression;
    ParameterList* next;
    ParameterList* last;
    ExpressionNode leaf;
};

// One statement. In the first statement of a block, size is the size of the whole block and
// last is the block's last statement.
struct Statement {
    char* word;                 // the command word as written, from the context's word pool
    const BltCommand* command;  // null after a failed lookup
    int32_t line;
    int32_t address;            // of the statement's first byte within its block
    int32_t size;
    ParameterList* parameters;  // or null
    Statement* next;
    Statement* last;
};

// Where the records of one parse come from: each slot has room for a record of any of the
// three kinds.
using StatementPool =
    SlotPool<std::max({sizeof(ExpressionNode), sizeof(ParameterList), sizeof(Statement)}),
             std::max({alignof(ExpressionNode), alignof(ParameterList), alignof(Statement)})>;

// The node makers take over their operands; null when memory runs out, the operands
// released then. An operation on constants that has a value is that constant: the operand
// node (the left one of two) holds it, and no node is made.
ExpressionNode* NewConstant(StatementPool& pool, int32_t value);
ExpressionNode* NewSymbolReference(StatementPool& pool, Symbol* symbol);
ExpressionNode* NewUnary(StatementPool& pool, int32_t operation, ExpressionNode* operand);
ExpressionNode* NewBinary(StatementPool& pool, int32_t operation, ExpressionNode* left, ExpressionNode* right);
void DestroyExpression(StatementPool& pool, ExpressionNode* expression);

// Appends the parameter of the tree expression to list, which a first parameter starts; false
// when memory runs out (the expression released, the list kept). A list that holds kept
// parameters already only counts the new one and releases it: no command takes that many, so
// the statement's lookup fails on the count anyway, and a long line of parameters costs no
// memory.
bool AppendParameter(StatementPool& pool, ParameterList*& list, ExpressionNode* expression, int32_t kept);
// As AppendParameter for a lone constant or symbol node, which is copied into the list's node.
bool AppendLeaf(StatementPool& pool, ParameterList*& list, const ExpressionNode& leaf, int32_t kept);
void DestroyParameters(StatementPool& pool, ParameterList* list);

// Makes the statement of a complete line: looks word up in the table for the context's mode
// and reports a failed lookup. Takes over word (from the context's word pool) and
// parameters; null when memory runs out (both released and the context stopped then).
Statement* MakeStatement(StatementPool& pool, AssemblyContext& context, char* word, ParameterList* parameters,
                         int32_t line);
// Appends statement to the block whose first statement is first and grows the block's size.
void AppendStatement(Statement* first, Statement* statement);
// Releases a chain of statements with their words, parameters and expressions.
void DestroyStatements(StatementPool& pool, WordPool& words, Statement* statements);
// Ends an item: gives back the words of its statements and, at once, every record of the
// pool, which must hold nothing else then.
void ReleaseItem(StatementPool& pool, WordPool& words, Statement* statements);
