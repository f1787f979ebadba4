// The grammar of the assembly language as a hand-written shift-reduce parser: items (tasks,
// subroutines and direct commands), statements and parameter expressions, with the error
// recovery that lets one bad block pass.
//
// It behaves as the LALR(1) parser of the grammar with default reductions does: a token is
// read only where that parser needs a lookahead, every production's action runs at the same
// point, errors are found at the same tokens, and the entries that parser's stack would hold
// are counted, so that the same push is the one that overflows it.
#include "parser.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "context.h"
#include "emitter.h"
#include "scanner.h"
#include "statements.h"
#include "symbols.h"
#include "tokens.h"

namespace {

// The stack holds 50 entries; the push of the 51st gives up.
constexpr int32_t STACK_ENTRIES = 50;

// Stack entries below the symbols of an item: the start and the item list.
constexpr int32_t ITEM_DEPTH = 3;  // where an item's first symbol goes

// Binding levels of the binary operators, loosest first. Equal levels associate to the
// left, except the comparisons, which do not associate at all.
constexpr int32_t COMPARISON_LEVEL = 3;
constexpr int32_t TIGHTEST_LEVEL = 7;  // reduced as soon as its right operand is complete

struct BinaryOperator {
    int32_t token;
    int32_t operation;
    int32_t level;
};

constexpr BinaryOperator BINARY_OPERATORS[] = {
    {TOK_OR_OR, OP_OR_OR, 1},
    {TOK_AND_AND, OP_AND_AND, 2},
    {TOK_EQUAL_EQUAL, OP_EQUAL, COMPARISON_LEVEL},
    {TOK_NOT_EQUAL, OP_NOT_EQUAL, COMPARISON_LEVEL},
    {'<', OP_LESS, COMPARISON_LEVEL},
    {'>', OP_GREATER, COMPARISON_LEVEL},
    {TOK_LESS_EQUAL, OP_LESS_EQUAL, COMPARISON_LEVEL},
    {TOK_GREATER_EQUAL, OP_GREATER_EQUAL, COMPARISON_LEVEL},
    {'|', OP_OR, 4},
    {'&', OP_AND, 5},
    {'+', OP_ADD, 6},
    {'-', OP_SUBTRACT, 6},
    {'*', OP_MULTIPLY, TIGHTEST_LEVEL},
    {'/', OP_DIVIDE, TIGHTEST_LEVEL},
};

constexpr int32_t TOKEN_COUNT = TOK_SIGNED_NUMBER + 1;

// Per token: the binary operator's index in BINARY_OPERATORS, or -1.
constexpr std::array<int8_t, TOKEN_COUNT> BinaryIndex() {
    std::array<int8_t, TOKEN_COUNT> index{};
    index.fill(-1);
    for (size_t i = 0; i < std::size(BINARY_OPERATORS); ++i) {
        index[static_cast<size_t>(BINARY_OPERATORS[i].token)] = static_cast<int8_t>(i);
    }
    return index;
}

constexpr std::array<int8_t, TOKEN_COUNT> kBinaryIndex = BinaryIndex();

const BinaryOperator* BinaryOf(int32_t token) {
    if (token < 0 || token >= TOKEN_COUNT || kBinaryIndex[static_cast<size_t>(token)] < 0) return nullptr;
    return &BINARY_OPERATORS[kBinaryIndex[static_cast<size_t>(token)]];
}

int32_t UnaryOf(int32_t token) {
    switch (token) {
    case '~': return OP_NOT;
    case '-': return OP_NEGATE;
    case '+': return OP_PLUS;
    default: return 0;
    }
}

// How a part of the parse ended: done, at a syntax error that a recovery point takes up,
// or with the whole parse given up.
enum class Result { DONE, SYNTAX_ERROR, GIVE_UP };

class Parser {
public:
    Parser(AssemblyContext& context, Scanner& scanner)
        : m_context(context), m_scanner(scanner), m_kept(std::max(context.keptParameters, 1)) {}
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        if (m_hasToken && m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
    }

    // 0 with *blocks the assembled blocks, or 1 with *blocks null.
    int32_t Run(_bcl** blocks);

private:
    // One entry of an expression's part of the stack. An operand that is a constant, as most
    // are, is held here and gets a node only when it meets an operand that has none.
    struct Entry {
        enum Kind : uint8_t { CONSTANT, NODE, BINARY, UNARY, OPEN } kind;
        int32_t value;         // CONSTANT: the constant; BINARY, UNARY: the operation
        int32_t level;         // BINARY
        ExpressionNode* node;  // NODE

        bool Operand() const { return kind <= NODE; }
    };

    void Fetch();
    bool Shift(int32_t depth);
    void Discard();
    void SyntaxError();

    Result Item(_bcl*& block);
    Result Block(int32_t kind, int32_t line, _bcl*& block);
    Result Assembled(_bcl*& block);
    Result RecoverItem();
    Result RecoverBlock(int32_t closer);
    Result ParseStatement(int32_t depth, Statement*& statement);
    Result Parameter(int32_t depth, int32_t& count);
    Result Keep(const ExpressionNode& parameter, int32_t& count);
    Result Operation(int32_t depth, const BinaryOperator& binary, Entry* stack, int32_t& size, bool& complete);
    Result Expression(int32_t depth, const Entry* start, int32_t size, ExpressionNode& expression);
    ExpressionNode* NodeOf(const Entry& operand);
    bool ReduceUnary(Entry* stack, int32_t& size);
    bool ReduceBinary(Entry* stack, int32_t& size);
    bool ReduceBinaryNodes(Entry* stack, int32_t& size);
    void Release(Entry* stack, int32_t size);

    AssemblyContext& m_context;
    Scanner& m_scanner;
    StatementPool m_pool;
    ParameterBuffer m_parameters;
    // Parameters a statement keeps in the buffer; the first is kept whatever the table takes.
    const int32_t m_kept;
    bool m_hasToken = false;  // the lookahead has been read
    // The lookahead's value is the scanner's until the next token is read: nothing else
    // writes it, and every value the parser keeps is copied out before that.
    int32_t m_token = 0;
    // Real tokens still to be shifted after an error before the next one is reported.
    int32_t m_countdown = 0;
    bool m_abandoned = false;  // the scanner asked the parser to give up
};

// Reads the lookahead unless one is waiting.
[[gnu::always_inline]] inline void Parser::Fetch() {
    if (m_hasToken) return;
    m_token = m_scanner.NextToken();
    if (m_token < 0) {
        // -2 asks the parser to give up; any other negative answer is the end of input.
        m_abandoned = m_abandoned || m_token == -2;
        m_token = TOK_END_OF_INPUT;
    }
    m_hasToken = true;
}

// Takes the lookahead as the stack entry at depth; false when that entry does not fit.
bool Parser::Shift(int32_t depth) {
    m_hasToken = false;
    if (m_countdown > 0) --m_countdown;
    if (depth > STACK_ENTRIES) {
        if (m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
        m_scanner.Error("Parser stack overflow");
        return false;
    }
    return true;
}

// Drops the lookahead while recovering from an error.
void Parser::Discard() {
    if (m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
    m_hasToken = false;
}

// A translation that was stopped, or that the scanner gave up, ends without a syntax error
// of its own: the end of input that follows makes the parser give up.
void Parser::SyntaxError() {
    if (m_countdown == 0 && !m_context.stopped && !m_abandoned) m_scanner.Error("Syntax error");
    m_countdown = 3;
}

int32_t Parser::Run(_bcl** blocks) {
    *blocks = nullptr;
    _bcl* list = nullptr;
    _bcl* tail = nullptr;
    m_context.address = 0;
    for (;;) {
        Fetch();
        if (m_token == TOK_END_OF_INPUT) {
            if (m_context.stopped || m_abandoned) break;
            *blocks = list;
            return 0;
        }
        _bcl* block = nullptr;
        m_parameters.Truncate(0);
        if (Item(block) == Result::GIVE_UP) break;
        if (block != nullptr) {
            if (list == nullptr) {
                list = block;
            } else {
                tail->next = block;
            }
            tail = block;
        }
        m_context.address = 0;
    }
    free_bytecodelist(list);
    return 1;
}

// One item from its first token, the lookahead; a syntax error is recovered from here.
Result Parser::Item(_bcl*& block) {
    Result result = Result::SYNTAX_ERROR;
    if (m_token == TOK_COMMAND) {
        Statement* statement = nullptr;
        result = ParseStatement(ITEM_DEPTH, statement);
        if (result == Result::DONE) {
            block = AssembleCommand(m_context, statement, m_parameters.At(0));
            ReleaseItem(m_pool, m_context.words, statement);
            return Assembled(block);
        }
    } else if (m_token == TOK_TASK || m_token == TOK_SUB) {
        const int32_t kind = m_token == TOK_TASK ? BCL_TASK : BCL_SUB;
        const int32_t line = m_scanner.value.number;
        if (!Shift(ITEM_DEPTH)) return Result::GIVE_UP;
        result = Block(kind, line, block);
        if (result == Result::DONE) RemoveLabels(m_context.symbols);
        return result;
    } else {
        SyntaxError();
    }
    return result == Result::SYNTAX_ERROR ? RecoverItem() : result;
}

// The rest of a task or subroutine after its keyword; errors inside it are recovered here.
Result Parser::Block(int32_t kind, int32_t line, _bcl*& block) {
    const int32_t closer = kind == BCL_TASK ? TOK_ENDT : TOK_ENDS;
    Fetch();
    if (m_token != TOK_NUMBER && m_token != TOK_SIGNED_NUMBER) {
        SyntaxError();
        return RecoverBlock(closer);
    }
    const int32_t number = m_scanner.value.number;
    if (!Shift(ITEM_DEPTH + 1)) return Result::GIVE_UP;

    // The statement list takes the entry after the number once its first statement is made.
    constexpr int32_t LIST_DEPTH = ITEM_DEPTH + 2;
    Statement* statements = nullptr;
    for (;;) {
        Fetch();
        if (m_token == closer && statements != nullptr) break;
        if (m_token != TOK_COMMAND) {
            DestroyStatements(m_pool, m_parameters, m_context.words, statements);
            SyntaxError();
            return RecoverBlock(closer);
        }
        Statement* statement = nullptr;
        const Result result = ParseStatement(statements == nullptr ? LIST_DEPTH : LIST_DEPTH + 1, statement);
        if (result != Result::DONE) {
            DestroyStatements(m_pool, m_parameters, m_context.words, statements);
            return result == Result::SYNTAX_ERROR ? RecoverBlock(closer) : result;
        }
        if (statements == nullptr) {
            statements = statement;
            m_context.address = statement->size;
        } else {
            m_context.address += statement->size;
            AppendStatement(statements, statement);
        }
    }
    if (!Shift(LIST_DEPTH + 1)) {
        DestroyStatements(m_pool, m_parameters, m_context.words, statements);
        return Result::GIVE_UP;
    }
    block = AssembleBlock(m_context, kind, number, line, statements, m_parameters.At(0));
    ReleaseItem(m_pool, m_context.words, statements);
    return Assembled(block);
}

// What the emitter made of an item is kept, unless the assembly has been stopped meanwhile.
Result Parser::Assembled(_bcl*& block) {
    if (!m_context.stopped) return Result::DONE;
    free_bytecodelist(block);
    block = nullptr;
    return Result::GIVE_UP;
}

// After an error at item level: the rest of the line is skipped up to its END. The scanner
// is asked to deliver that END unless the error was found at the line end itself, where it
// is the one awaited; opening a statement again would swallow the next line as well.
Result Parser::RecoverItem() {
    for (;;) {
        if (!m_hasToken || m_token != TOK_END) m_context.statementOpen = true;
        Fetch();
        if (m_token == TOK_END) break;
        if (m_token == TOK_END_OF_INPUT) return Result::GIVE_UP;
        Discard();
    }
    if (!Shift(ITEM_DEPTH + 2)) return Result::GIVE_UP;
    RemoveLabels(m_context.symbols);
    return Result::DONE;
}

// After an error inside a task or subroutine: everything up to its closing keyword goes.
Result Parser::RecoverBlock(int32_t closer) {
    for (;;) {
        Fetch();
        if (m_token == closer) break;
        if (m_token == TOK_END_OF_INPUT) return Result::GIVE_UP;
        Discard();
    }
    return Shift(ITEM_DEPTH + 2) ? Result::DONE : Result::GIVE_UP;
}

// A statement from its COMMAND, the lookahead, which goes to the entry at depth.
Result Parser::ParseStatement(int32_t depth, Statement*& statement) {
    char* word = m_scanner.value.word;
    if (!Shift(depth)) return Result::GIVE_UP;
    Fetch();
    const uint32_t first = m_parameters.Size();
    int32_t count = 0;
    if (m_token != TOK_END) {
        Result result = Result::DONE;
        for (int32_t at = depth + 1;; at = depth + 3) {
            result = Parameter(at, count);
            if (result != Result::DONE || m_token != ',') break;
            if (!Shift(depth + 2)) {
                result = Result::GIVE_UP;
                break;
            }
        }
        if (result == Result::DONE && m_token != TOK_END) {
            SyntaxError();
            result = Result::SYNTAX_ERROR;
        }
        if (result != Result::DONE) {
            DestroyParameters(m_pool, m_parameters, first);
            m_context.words.Give(word);
            return result;
        }
    }
    const int32_t line = m_scanner.value.number;
    if (!Shift(count > 0 ? depth + 2 : depth + 1)) {
        DestroyParameters(m_pool, m_parameters, first);
        m_context.words.Give(word);
        return Result::GIVE_UP;
    }
    statement = MakeStatement(m_pool, m_parameters, m_context, word, count, first, line);
    if (statement == nullptr) {
        m_context.stopped = true;
        return Result::GIVE_UP;
    }
    return Result::DONE;
}

// One parameter from the lookahead on, counted in count; its first entry goes to depth. A lone
// number or name, the most common parameter, is decided on here without the expression stack.
[[gnu::always_inline]] inline Result Parser::Parameter(int32_t depth, int32_t& count) {
    Fetch();
    Entry start[3];
    int32_t size = 0;
    if (m_token == TOK_NUMBER || m_token == TOK_SYMBOL) {
        const ExpressionNode operand = m_token == TOK_NUMBER
                                           ? ExpressionNode{EXPR_CONSTANT, m_scanner.value.number, nullptr, nullptr, nullptr}
                                           : ExpressionNode{EXPR_SYMBOL, 0, m_scanner.value.symbol, nullptr, nullptr};
        if (!Shift(depth)) return Result::GIVE_UP;
        Fetch();
        const BinaryOperator* binary = BinaryOf(m_token);
        if (binary == nullptr) return Keep(operand, count);
        if (operand.kind == EXPR_CONSTANT) {
            start[size++] = Entry{Entry::CONSTANT, operand.value, 0, nullptr};
            bool complete = false;
            const Result result = Operation(depth, *binary, start, size, complete);
            if (result != Result::DONE) return result;
            if (complete) return Keep(ExpressionNode{EXPR_CONSTANT, start[0].value, nullptr, nullptr, nullptr}, count);
        } else {
            ExpressionNode* node = NewSymbolReference(m_pool, operand.symbol);
            if (node == nullptr) {
                m_context.stopped = true;
                return Result::GIVE_UP;
            }
            start[size++] = Entry{Entry::NODE, 0, 0, node};
        }
    }
    ExpressionNode expression;
    const Result result = Expression(depth, start, size, expression);
    return result == Result::DONE ? Keep(expression, count) : result;
}

// The commonest expression, a constant, an operator and a constant, from its operator on, the
// lookahead, with the first constant alone on the stack at its start. Reduces as Expression
// does, the tightest operators before the next token is read and the others after it; when
// no operator follows, the expression is complete, stack[0] its constant. Otherwise the stack
// holds what Expression goes on with.
Result Parser::Operation(int32_t depth, const BinaryOperator& binary, Entry* stack, int32_t& size, bool& complete) {
    if (!Shift(depth + 1)) return Result::GIVE_UP;
    stack[size++] = Entry{Entry::BINARY, binary.operation, binary.level, nullptr};
    Fetch();
    if (m_token != TOK_NUMBER) return Result::DONE;
    const int32_t right = m_scanner.value.number;
    if (!Shift(depth + 2)) return Result::GIVE_UP;
    stack[size++] = Entry{Entry::CONSTANT, right, 0, nullptr};
    if (binary.level == TIGHTEST_LEVEL) {
        if (!ApplyBinary(binary.operation, stack[0].value, right, stack[0].value)) return Result::DONE;
        size = 1;
        Fetch();
        complete = BinaryOf(m_token) == nullptr;
        return Result::DONE;
    }
    Fetch();
    if (BinaryOf(m_token) == nullptr && ApplyBinary(binary.operation, stack[0].value, right, stack[0].value)) {
        size = 1;
        complete = true;
    }
    return Result::DONE;
}

// Counts a complete parameter and keeps it in the buffer while the statement keeps parameters;
// one past them is released at once, since no row takes it and its statement fails anyway.
[[gnu::always_inline]] inline Result Parser::Keep(const ExpressionNode& parameter, int32_t& count) {
    if (count >= m_kept) {
        DestroyOperands(m_pool, parameter);
    } else if (!m_parameters.Push(parameter)) {
        DestroyOperands(m_pool, parameter);
        m_context.stopped = true;
        return Result::GIVE_UP;
    }
    ++count;
    return Result::DONE;
}

void Parser::Release(Entry* stack, int32_t size) {
    for (int32_t i = 0; i < size; ++i) {
        if (stack[i].kind == Entry::NODE) DestroyExpression(m_pool, stack[i].node);
    }
}

// The node of an operand, made for a constant; null when memory runs out.
ExpressionNode* Parser::NodeOf(const Entry& operand) {
    return operand.kind == Entry::NODE ? operand.node : NewConstant(m_pool, operand.value);
}

// Reduces the unary operator and operand on top of the stack to one operand.
bool Parser::ReduceUnary(Entry* stack, int32_t& size) {
    const Entry operand = stack[size - 1];
    const int32_t operation = stack[size - 2].value;
    size -= 2;
    int32_t value = 0;
    if (operand.kind == Entry::CONSTANT && ApplyUnary(operation, operand.value, value)) {
        stack[size++] = Entry{Entry::CONSTANT, value, 0, nullptr};
        return true;
    }
    ExpressionNode* node = NodeOf(operand);
    ExpressionNode* unary = node != nullptr ? NewUnary(m_pool, operation, node) : nullptr;
    if (unary == nullptr) {
        m_context.stopped = true;
        return false;
    }
    stack[size++] = Entry{Entry::NODE, 0, 0, unary};
    return true;
}

// Reduces the operand, operator and operand on top of the stack to one operand.
[[gnu::always_inline]] inline bool Parser::ReduceBinary(Entry* stack, int32_t& size) {
    Entry& left = stack[size - 3];
    const Entry& right = stack[size - 1];
    if (left.kind == Entry::CONSTANT && right.kind == Entry::CONSTANT &&
        ApplyBinary(stack[size - 2].value, left.value, right.value, left.value)) {
        size -= 2;
        return true;
    }
    return ReduceBinaryNodes(stack, size);
}

// ReduceBinary where the operation needs a node.
bool Parser::ReduceBinaryNodes(Entry* stack, int32_t& size) {
    const Entry left = stack[size - 3];
    const Entry right = stack[size - 1];
    const int32_t operation = stack[size - 2].value;
    size -= 3;
    ExpressionNode* leftNode = NodeOf(left);
    ExpressionNode* rightNode = NodeOf(right);
    if (leftNode == nullptr || rightNode == nullptr) {
        DestroyExpression(m_pool, leftNode);
        DestroyExpression(m_pool, rightNode);
        m_context.stopped = true;
        return false;
    }
    ExpressionNode* node = NewBinary(m_pool, operation, leftNode, rightNode);
    if (node == nullptr) {
        m_context.stopped = true;
        return false;
    }
    stack[size++] = Entry{Entry::NODE, 0, 0, node};
    return true;
}

// One parameter expression from the lookahead on; its first entry goes to depth. The size
// entries from start on are the expression's first ones, already shifted; what they reduce to
// without a lookahead is reduced first. It ends with the first token that continues no
// expression as the lookahead, and expression the parameter: a constant, or the root of its
// tree, whose slot goes back to the pool.
Result Parser::Expression(int32_t depth, const Entry* start, int32_t size, ExpressionNode& expression) {
    Entry stack[STACK_ENTRIES];
    std::copy(start, start + size, stack);
    const auto fail = [&](Result result) {
        Release(stack, size);
        return result;
    };
    for (;;) {
        // An operand is awaited, unless one of the given entries is on top.
        if (size == 0 || !stack[size - 1].Operand()) {
            Fetch();
            if (m_token == '(' || UnaryOf(m_token) != 0) {
                const Entry entry{m_token == '(' ? Entry::OPEN : Entry::UNARY, UnaryOf(m_token), 0, nullptr};
                if (!Shift(depth + size)) return fail(Result::GIVE_UP);
                stack[size++] = entry;
                continue;
            }
            if (m_token != TOK_NUMBER && m_token != TOK_SYMBOL) {
                SyntaxError();
                return fail(Result::SYNTAX_ERROR);
            }
            // The member of the token's kind only: a copy of the whole value would read it wider
            // than it was just written.
            const bool number = m_token == TOK_NUMBER;
            const int32_t constant = number ? m_scanner.value.number : 0;
            Symbol* const symbol = number ? nullptr : m_scanner.value.symbol;
            if (!Shift(depth + size)) return fail(Result::GIVE_UP);
            if (number) {
                stack[size++] = Entry{Entry::CONSTANT, constant, 0, nullptr};
            } else {
                ExpressionNode* node = NewSymbolReference(m_pool, symbol);
                if (node == nullptr) {
                    m_context.stopped = true;
                    return fail(Result::GIVE_UP);
                }
                stack[size++] = Entry{Entry::NODE, 0, 0, node};
            }
        }

        for (bool awaitOperand = false; !awaitOperand;) {
            // A complete operand is on top: unary operators and the tightest binary ones
            // before it are reduced without a lookahead.
            while (size >= 2) {
                const Entry& below = stack[size - 2];
                if (below.kind == Entry::UNARY) {
                    if (!ReduceUnary(stack, size)) return fail(Result::GIVE_UP);
                } else if (below.kind == Entry::BINARY && below.level == TIGHTEST_LEVEL) {
                    if (!ReduceBinary(stack, size)) return fail(Result::GIVE_UP);
                } else {
                    break;
                }
            }

            // An operator, a closing parenthesis or the end of the expression.
            Fetch();
            const BinaryOperator* binary = BinaryOf(m_token);
            while (size >= 3 && stack[size - 2].kind == Entry::BINARY &&
                   (binary == nullptr || stack[size - 2].level >= binary->level)) {
                if (binary != nullptr && binary->level == COMPARISON_LEVEL && stack[size - 2].level == COMPARISON_LEVEL) {
                    SyntaxError();
                    return fail(Result::SYNTAX_ERROR);
                }
                if (!ReduceBinary(stack, size)) return fail(Result::GIVE_UP);
            }
            if (binary != nullptr) {
                const Entry entry{Entry::BINARY, binary->operation, binary->level, nullptr};
                if (!Shift(depth + size)) return fail(Result::GIVE_UP);
                stack[size++] = entry;
                awaitOperand = true;
            } else if (size >= 2 && stack[size - 2].kind == Entry::OPEN) {
                if (m_token != ')') {
                    SyntaxError();
                    return fail(Result::SYNTAX_ERROR);
                }
                if (!Shift(depth + size)) return fail(Result::GIVE_UP);
                stack[size - 2] = stack[size - 1];
                --size;
            } else if (stack[0].kind == Entry::CONSTANT) {
                expression = ExpressionNode{EXPR_CONSTANT, stack[0].value, nullptr, nullptr, nullptr};
                return Result::DONE;
            } else {
                expression = *stack[0].node;
                m_pool.Give(stack[0].node);
                return Result::DONE;
            }
        }
    }
}

}  // namespace

int32_t ParseSource(AssemblyContext& context, Scanner& scanner, _bcl** blocks) {
    Parser parser(context, scanner);
    return parser.Run(blocks);
}
