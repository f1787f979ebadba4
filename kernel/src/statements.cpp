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

ExpressionNode* NewNode(StatementPool& pool, int32_t kind, int32_t value) {
    return Make(pool, ExpressionNode{kind, value, nullptr, nullptr, nullptr});
}

}  // namespace

ExpressionNode* NewConstant(StatementPool& pool, int32_t value) { return NewNode(pool, EXPR_CONSTANT, value); }

ExpressionNode* NewSymbolReference(StatementPool& pool, Symbol* symbol) {
    ExpressionNode* node = NewNode(pool, EXPR_SYMBOL, 0);
    if (node != nullptr) {
        node->symbol = symbol;
    }
    return node;
}

ExpressionNode* NewUnary(StatementPool& pool, int32_t operation, ExpressionNode* operand) {
    // When the operation has a value, it is written into the operand node itself, which then
    // stands for the whole expression. Otherwise the constant is kept as the operand of a real
    // node.
    if (operand->kind == EXPR_CONSTANT && ApplyUnary(operation, operand->value, operand->value)) {
        return operand;
    }
    ExpressionNode* node = NewNode(pool, EXPR_UNARY, operation);
    if (node == nullptr) {
        DestroyExpression(pool, operand);
        return nullptr;
    }
    // The left pointer stays null, which lets DestroyExpression treat a unary node as one with
    // only a right branch.
    node->right = operand;
    return node;
}

ExpressionNode* NewBinary(StatementPool& pool, int32_t operation, ExpressionNode* left, ExpressionNode* right) {
    if (left->kind == EXPR_CONSTANT && right->kind == EXPR_CONSTANT &&
        ApplyBinary(operation, left->value, right->value, left->value)) {
        // A constant has no children, so giving back its one slot is enough. For 2 * 3 the left
        // node becomes 6 and the right node's slot returns to the pool.
        pool.Give(right);
        return left;
    }
    ExpressionNode* node = NewNode(pool, EXPR_BINARY, operation);
    if (node == nullptr) {
        DestroyExpression(pool, left);
        DestroyExpression(pool, right);
        return nullptr;
    }
    node->left = left;
    node->right = right;
    return node;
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

namespace {

// The node of one more parameter at the end of list, which the first one starts; null when
// memory runs out. Its expression and leaf are the caller's to set.
ParameterList* AddParameterNode(StatementPool& pool, ParameterList*& list) {
    void* room = pool.Take();
    if (room == nullptr) {
        return nullptr;
    }
    // The fields start out indeterminate; count is meaningful only in the first node, and so is
    // last.
    auto* node = new (room) ParameterList;
    node->next = nullptr;
    if (list == nullptr) {
        node->count = 1;
        list = node;
    } else {
        node->count = 0;
        list->last->next = node;
        ++list->count;
    }
    list->last = node;
    return node;
}

}  // namespace

bool AppendParameter(StatementPool& pool, ParameterList*& list, ExpressionNode* expression, int32_t kept) {
    // Past the limit count exceeds the number of nodes: with kept 3, five parameters give count 5
    // but three nodes, so walk the list by next. An empty list gets its first node even when kept
    // is 0.
    if (list != nullptr && list->count >= kept) {
        DestroyExpression(pool, expression);
        ++list->count;
        return true;
    }
    ParameterList* node = AddParameterNode(pool, list);
    if (node == nullptr) {
        DestroyExpression(pool, expression);
        return false;
    }
    node->expression = expression;
    return true;
}

bool AppendLeaf(StatementPool& pool, ParameterList*& list, const ExpressionNode& leaf, int32_t kept) {
    if (list != nullptr && list->count >= kept) {
        ++list->count;
        return true;
    }
    ParameterList* node = AddParameterNode(pool, list);
    if (node == nullptr) {
        return false;
    }
    node->leaf = leaf;
    // This points into the node itself, so a node must not be copied or moved; DestroyParameters
    // recognises a leaf by this address.
    node->expression = &node->leaf;
    return true;
}

void DestroyParameters(StatementPool& pool, ParameterList* list) {
    while (list != nullptr) {
        ParameterList* next = list->next;
        // A leaf lives inside the list node and goes back with it; only a separate tree has slots
        // of its own.
        if (list->expression != &list->leaf) {
            DestroyExpression(pool, list->expression);
        }
        pool.Give(list);
        list = next;
    }
}

Statement* MakeStatement(StatementPool& pool, AssemblyContext& context, char* word, ParameterList* parameters,
                         int32_t line) {
    Statement* statement = Make(pool, Statement{});
    if (statement == nullptr) {
        context.words.Give(word);
        DestroyParameters(pool, parameters);
        context.stopped = true;
        return nullptr;
    }
    statement->word = word;
    statement->parameters = parameters;
    statement->line = line;
    statement->address = context.address;
    // A lone statement is its own tail, which makes it a valid block for AppendStatement to
    // extend.
    statement->last = statement;

    // The opcode counts as the first value.
    const uint32_t values = static_cast<uint32_t>(parameters != nullptr ? parameters->count : 0) + 1;
    const char* errorText = nullptr;
    const int32_t result =
        context.table->FindCommand(word, context.mode, values, &statement->command, &errorText);
    if (result != 0) {
        statement->command = nullptr;
        AddMessage(context, result, "Error - line %-4ld: %s - '%s'\n", static_cast<long>(line),
                   errorText != nullptr ? errorText : "", word);
    }
    // A failed lookup leaves a statement of size 0, which can still join a block without growing
    // it.
    statement->size = statement->command != nullptr ? statement->command->length : 0;

    // Also covers a context that was stopped before or during the lookup and its message; word and
    // parameters are released along with the statement.
    if (context.stopped) {
        DestroyStatements(pool, context.words, statement);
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

void DestroyStatements(StatementPool& pool, WordPool& words, Statement* statements) {
    while (statements != nullptr) {
        Statement* next = statements->next;
        words.Give(statements->word);
        DestroyParameters(pool, statements->parameters);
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
