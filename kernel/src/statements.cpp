// Making and releasing the statements, parameter lists and expression trees of the parser.
#include "statements.h"

#include <cstdlib>
#include <new>

#include "blt.h"
#include "context.h"

namespace {

ExpressionNode* NewNode(int32_t kind, int32_t value) {
    ExpressionNode* node = new (std::nothrow) ExpressionNode;
    if (node != nullptr) {
        *node = ExpressionNode{kind, nullptr, nullptr, value, nullptr};
    }
    return node;
}

}  // namespace

ExpressionNode* NewConstant(int32_t value) { return NewNode(EXPR_CONSTANT, value); }

ExpressionNode* NewSymbolReference(Symbol* symbol) {
    ExpressionNode* node = NewNode(EXPR_SYMBOL, 0);
    if (node != nullptr) {
        node->symbol = symbol;
    }
    return node;
}

ExpressionNode* NewUnary(int32_t operation, ExpressionNode* operand) {
    ExpressionNode* node = NewNode(EXPR_UNARY, operation);
    if (node == nullptr) {
        DestroyExpression(operand);
        return nullptr;
    }
    node->right = operand;
    return node;
}

ExpressionNode* NewBinary(int32_t operation, ExpressionNode* left, ExpressionNode* right) {
    ExpressionNode* node = NewNode(EXPR_BINARY, operation);
    if (node == nullptr) {
        DestroyExpression(left);
        DestroyExpression(right);
        return nullptr;
    }
    node->left = left;
    node->right = right;
    return node;
}

void DestroyExpression(ExpressionNode* node) {
    // Rotating each left operand up keeps this a loop: a chain such as 1 + 1 + ... + 1 nests
    // leftwards as deep as the line is long, which recursion could not survive.
    while (node != nullptr) {
        if (ExpressionNode* left = node->left) {
            node->left = left->right;
            left->right = node;
            node = left;
        } else {
            ExpressionNode* right = node->right;
            delete node;
            node = right;
        }
    }
}

ParameterList* NewParameterList(ExpressionNode* expression) {
    ParameterList* list = new (std::nothrow) ParameterList{1, expression, nullptr, nullptr};
    if (list == nullptr) {
        DestroyExpression(expression);
        return nullptr;
    }
    list->last = list;
    return list;
}

bool AppendParameter(ParameterList* list, ExpressionNode* expression) {
    ParameterList* node = new (std::nothrow) ParameterList{0, expression, nullptr, nullptr};
    if (node == nullptr) {
        DestroyExpression(expression);
        return false;
    }
    list->last->next = node;
    list->last = node;
    ++list->count;
    return true;
}

void DestroyParameters(ParameterList* list) {
    while (list != nullptr) {
        ParameterList* next = list->next;
        DestroyExpression(list->expression);
        delete list;
        list = next;
    }
}

Statement* MakeStatement(AssemblyContext& context, char* word, ParameterList* parameters,
                         int32_t line) {
    Statement* statement = new (std::nothrow) Statement{};
    if (statement == nullptr) {
        std::free(word);
        DestroyParameters(parameters);
        context.stopped = true;
        return nullptr;
    }
    statement->word = word;
    statement->parameters = parameters;
    statement->line = line;
    statement->address = context.address;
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
    statement->size = statement->command != nullptr ? statement->command->length : 0;

    if (context.stopped) {
        DestroyStatements(statement);
        return nullptr;
    }
    return statement;
}

void AppendStatement(Statement* first, Statement* statement) {
    first->size += statement->size;
    first->last->next = statement;
    first->last = statement;
}

void DestroyStatements(Statement* statements) {
    while (statements != nullptr) {
        Statement* next = statements->next;
        std::free(statements->word);
        DestroyParameters(statements->parameters);
        delete statements;
        statements = next;
    }
}
