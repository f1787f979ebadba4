// Turns the statements of a complete task, subroutine or direct command into a block record:
// evaluates the parameters, lets the table pack each statement and reports what fails.
#pragma once

#include <cstdint>

#include "bytr.h"

struct AssemblyContext;
struct ExpressionNode;
struct Statement;

// Evaluates an expression for the statement at address (labels become distances from it).
// False when it cannot be evaluated: an undefined label, another name, a division by zero.
bool Evaluate(ExpressionNode* expression, int32_t address, int32_t& result);

// The operations of expressions on defined operands; false when one has no value (a division
// by zero). Arithmetic wraps modulo 2^32, the one quotient that overflows (the smallest value
// divided by -1) included.
bool ApplyUnary(int32_t operation, int32_t operand, int32_t& result);
bool ApplyBinary(int32_t operation, int32_t left, int32_t right, int32_t& result);

// Checks the number of a task (kind BCL_TASK) or subroutine (BCL_SUB) whose keyword is on
// line, assembles its statements, whose parameters are in order from parameters on, and
// reports the outcome. Returns the new block, which the caller owns, or null when the block
// failed; when memory ran out the context is stopped. The statements stay the caller's.
_bcl* AssembleBlock(AssemblyContext& context, int32_t kind, int32_t number, int32_t line,
                    Statement* statements, ExpressionNode* parameters);

// Assembles a statement outside any block as a direct command; as AssembleBlock otherwise.
_bcl* AssembleCommand(AssemblyContext& context, Statement* statement, ExpressionNode* parameters);
