// Making and releasing the statements, parameter lists and expression trees of the parser.
#include "statements.h"

#include <new>

#include "blt.h"
#include "context.h"
#include "emitter.h"

namespace {

// Copies value into a raw pool slot by placement new, so Record has to be one of the record kinds
// the slot size is computed from.
template <typename Record>
Record* Make(StatementPool& pool, const Record& value) {
    void* room = pool.Take();
    return room != nullptr ? new (room) Record(value) : nullptr;
}

}  // namespace

bool MakeUnary(StatementPool& pool, int32_t operation, const ExpressionNode& operand, ExpressionNode& result) {
    int32_t value = 0;
    if (operand.kind == EXPR_CONSTANT && ApplyUnary(operation, operand.value, value)) {
        result = ExpressionNode{EXPR_CONSTANT, value, nullptr, nullptr, nullptr};
        return true;
    }
    ExpressionNode* node = Make(pool, operand);
    if (node == nullptr) {
        DestroyOperands(pool, operand);
        return false;
    }
    result = ExpressionNode{EXPR_UNARY, operation, nullptr, nullptr, node};
    return true;
}

bool MakeBinary(StatementPool& pool, int32_t operation, const ExpressionNode& left, const ExpressionNode& right,
                ExpressionNode& result) {
    int32_t value = 0;
    if (left.kind == EXPR_CONSTANT && right.kind == EXPR_CONSTANT &&
        ApplyBinary(operation, left.value, right.value, value)) {
        result = ExpressionNode{EXPR_CONSTANT, value, nullptr, nullptr, nullptr};
        return true;
    }
    ExpressionNode* leftNode = Make(pool, left);
    ExpressionNode* rightNode = leftNode != nullptr ? Make(pool, right) : nullptr;
    if (rightNode == nullptr) {
        if (leftNode != nullptr) {
            DestroyExpression(pool, leftNode);
        } else {
            DestroyOperands(pool, left);
        }
        DestroyOperands(pool, right);
        return false;
    }
    result = ExpressionNode{EXPR_BINARY, operation, nullptr, leftNode, rightNode};
    return true;
}

void DestroyExpression(StatementPool& pool, ExpressionNode* node) {
    // Rotating each left operand up keeps this a loop: a chain such as 1 + 1 + ... + 1 nests
    // leftwards as deep as the line is long, which recursion could not survive.
    while (node != nullptr) {
        // For (1 + 2) + 3 the inner sum moves up: the outer node takes 2 as its left operand and
        // becomes the inner node's right. Each such step puts one more node on the right-hand
        // path, so the loop ends and needs no extra memory.
        if (ExpressionNode* left = node->left) {
            node->left = left->right;
            left->right = node;
            node = left;
        } else {
            // Read before Give, since the slot belongs to the pool afterwards.
            ExpressionNode* right = node->right;
            pool.Give(node);
            node = right;
        }
    }
}

bool ParameterBuffer::Grow() {
    const uint32_t capacity = m_capacity != 0 ? 2 * m_capacity : 256;
    if (capacity <= m_capacity) {
        return false;
    }
    auto* nodes = static_cast<ExpressionNode*>(std::realloc(m_nodes, sizeof(ExpressionNode) * capacity));
    if (nodes == nullptr) {
        return false;
    }
    m_nodes = nodes;
    m_capacity = capacity;
    return true;
}

void DestroyOperands(StatementPool& pool, const ExpressionNode& node) {
    DestroyExpression(pool, node.left);
    DestroyExpression(pool, node.right);
}

void DestroyParameters(StatementPool& pool, ParameterBuffer& parameters, uint32_t first) {
    for (uint32_t i = first; i < parameters.Size(); ++i) {
        DestroyOperands(pool, *parameters.At(i));
    }
    parameters.Truncate(first);
}

Statement* MakeStatement(StatementPool& pool, ParameterBuffer& parameters, AssemblyContext& context, char* word,
                         int32_t count, uint32_t first, int32_t line) {
    const int32_t kept = static_cast<int32_t>(parameters.Size() - first);
    Statement* statement =
        Make(pool, Statement{word, nullptr, line, context.address, 0, count, kept, first, nullptr, nullptr});
    if (statement == nullptr) {
        context.words.Give(word);
        DestroyParameters(pool, parameters, first);
        context.stopped = true;
        return nullptr;
    }
    statement->last = statement;

    // The opcode counts as the first value.
    const uint32_t values = static_cast<uint32_t>(count) + 1;
    const char* errorText = nullptr;
    const int32_t result =
        context.table->FindCommand(word, context.mode, values, &statement->command, &errorText);
    if (result != 0) {
        statement->command = nullptr;
        AddMessage(context, result, "Error - line %-4ld: %s - '%s'\n", static_cast<long>(line),
                   errorText != nullptr ? errorText : "", word);
    }
    statement->size = statement->command != nullptr ? statement->command->length : 0;

    if (context.stopped) {
        DestroyStatements(pool, parameters, context.words, statement);
        return nullptr;
    }
    return statement;
}

// Expects a single statement, as it becomes the new tail. Sizes 3 and 2 make the first statement's
// size 5, while the second keeps its own 2.
void AppendStatement(Statement* first, Statement* statement) {
    first->size += statement->size;
    first->last->next = statement;
    first->last = statement;
}

void DestroyStatements(StatementPool& pool, ParameterBuffer& parameters, WordPool& words, Statement* statements) {
    while (statements != nullptr) {
        Statement* next = statements->next;
        words.Give(statements->word);
        for (int32_t i = 0; i < statements->kept; ++i) {
            DestroyOperands(pool, *parameters.At(statements->parameters + static_cast<uint32_t>(i)));
        }
        pool.Give(statements);
        statements = next;
    }
}

// Parameters and expressions need no walk because they own nothing outside the pool. The words
// must go first, as GiveAll takes back the statements that point to them.
void ReleaseItem(StatementPool& pool, WordPool& words, Statement* statements) {
    for (; statements != nullptr; statements = statements->next) {
        words.Give(statements->word);
    }
    pool.GiveAll();
}
