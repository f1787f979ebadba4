/* Grammar of the assembly language: items (tasks, subroutines, direct commands), statements
   and parameter expressions, with the error recovery that lets one bad block pass. */

%define api.pure full
%define api.token.prefix {GRAMMAR_}
%define parse.error custom
%parse-param {ParserState& state}
%lex-param {ParserState& state}

%code requires {
#include <cstdint>

#include "bytr.h"
#include "statements.h"

struct ParserState;
}

%code {
#include <cstdlib>

#include "context.h"
#include "emitter.h"
#include "parser.h"
#include "scanner.h"
#include "symbols.h"
#include "tokens.h"

// The stacks hold 50 entries. Bison gives up as soon as its array is full, so the array has
// one slot more: the 51st push is the one that fails. Both depths are equal, so nothing is
// ever allocated.
#define YYINITDEPTH 51
#define YYMAXDEPTH 51

struct ParserState {
    AssemblyContext& context;
    Scanner& scanner;
    StatementPool& pool;       // the records of statements and their expressions
    _bcl* tail = nullptr;      // last block of the item list, for appending in constant time
    _bcl* blocks = nullptr;    // the accepted block list
    bool abandoned = false;    // the scanner asked the parser to give up
};

namespace {

int yylex(YYSTYPE* value, ParserState& state);
void yyerror(ParserState& state, const char* message);

// Assembles a finished task or subroutine into block; false when the translation was
// stopped and the parse must end.
bool FinishBlock(ParserState& state, int32_t kind, int32_t number, int32_t line,
                 Statement* statements, _bcl*& block) {
    block = AssembleBlock(state.context, kind, number, line, statements);
    DestroyStatements(state.pool, statements);
    if (state.context.stopped) {
        free_bytecodelist(block);
        block = nullptr;
        return false;
    }
    return true;
}

// False, with the translation stopped, when a maker ran out of memory.
bool Made(ParserState& state, const void* made) {
    if (made == nullptr) {
        state.context.stopped = true;
    }
    return made != nullptr;
}

}  // namespace
}

%union {
    _bcl* block;
    Statement* statement;
    ParameterList* parameters;
    ExpressionNode* expression;
    char* word;
    Symbol* symbol;
    int32_t number;  /* numbers; the line of END, TASK, ENDT, SUB and ENDS */
}

%token OR_OR 257 AND_AND 258 LESS_EQUAL 259 GREATER_EQUAL 260 EQUAL_EQUAL 261 NOT_EQUAL 262
%token <word> COMMAND 264
%token <symbol> SYMBOL 266
%token <number> NUMBER 267 END 268 TASK 269 ENDT 270 SUB 271 ENDS 272 SIGNED_NUMBER 273

%type <block> item_list item task_block subroutine_block
%type <statement> statement_list statement
%type <parameters> parameter_list
%type <expression> expression

%destructor { free_bytecodelist($$); } <block>
%destructor { DestroyStatements(state.pool, $$); } <statement>
%destructor { DestroyParameters(state.pool, $$); } <parameters>
%destructor { DestroyExpression(state.pool, $$); } <expression>
%destructor { std::free($$); } <word>

%left OR_OR
%left AND_AND
%nonassoc EQUAL_EQUAL NOT_EQUAL '<' '>' LESS_EQUAL GREATER_EQUAL
%left '|'
%left '&'
%left '+' '-'
%left '*' '/'
%precedence UNARY

%%

program
    : item_list {
          if (state.context.stopped || state.abandoned) {
              free_bytecodelist($1);
              YYABORT;
          }
          state.blocks = $1;
      }
    ;

item_list
    : %empty {
          $$ = nullptr;
          state.tail = nullptr;
          state.context.address = 0;
      }
    | item_list item {
          $$ = $1;
          if ($2 != nullptr) {
              if ($$ == nullptr) {
                  $$ = $2;
              } else {
                  state.tail->next = $2;
              }
              state.tail = $2;
          }
          state.context.address = 0;
      }
    ;

item
    : statement {
          $$ = AssembleCommand(state.context, $1);
          DestroyStatements(state.pool, $1);
          if (state.context.stopped) {
              free_bytecodelist($$);
              YYABORT;
          }
      }
    | task_block { $$ = $1; RemoveLabels(state.context.symbols); }
    | subroutine_block { $$ = $1; RemoveLabels(state.context.symbols); }
    | error recovery_mark END { $$ = nullptr; RemoveLabels(state.context.symbols); }
    ;

recovery_mark
    : %empty {
          /* Skip to the end of the line. When the error was found at the line end itself,
             that END is the one awaited; opening a statement again would swallow the next
             line as well. */
          if (yychar != GRAMMAR_END) {
              state.context.statementOpen = true;
          }
      }
    ;

task_block
    : TASK NUMBER statement_list ENDT {
          if (!FinishBlock(state, BCL_TASK, $2, $1, $3, $$)) YYABORT;
      }
    | TASK SIGNED_NUMBER statement_list ENDT {
          if (!FinishBlock(state, BCL_TASK, $2, $1, $3, $$)) YYABORT;
      }
    | TASK error ENDT { $$ = nullptr; RemoveLabels(state.context.symbols); }
    ;

subroutine_block
    : SUB NUMBER statement_list ENDS {
          if (!FinishBlock(state, BCL_SUB, $2, $1, $3, $$)) YYABORT;
      }
    | SUB SIGNED_NUMBER statement_list ENDS {
          if (!FinishBlock(state, BCL_SUB, $2, $1, $3, $$)) YYABORT;
      }
    | SUB error ENDS { $$ = nullptr; RemoveLabels(state.context.symbols); }
    ;

statement_list
    : statement { $$ = $1; state.context.address = $1->size; }
    | statement_list statement {
          $$ = $1;
          state.context.address += $2->size;
          AppendStatement($1, $2);
      }
    ;

statement
    : COMMAND parameter_list END {
          if (!Made(state, $$ = MakeStatement(state.pool, state.context, $1, $2, $3))) YYABORT;
      }
    | COMMAND END {
          if (!Made(state, $$ = MakeStatement(state.pool, state.context, $1, nullptr, $2))) YYABORT;
      }
    ;

parameter_list
    : expression { if (!Made(state, $$ = NewParameterList(state.pool, $1))) YYABORT; }
    | parameter_list ',' expression {
          $$ = $1;
          if (!AppendParameter(state.pool, $1, $3, state.context.keptParameters)) {
              DestroyParameters(state.pool, $1);
              state.context.stopped = true;
              YYABORT;
          }
      }
    ;

expression
    : expression OR_OR expression         { if (!Made(state, $$ = NewBinary(state.pool, OP_OR_OR, $1, $3))) YYABORT; }
    | expression AND_AND expression       { if (!Made(state, $$ = NewBinary(state.pool, OP_AND_AND, $1, $3))) YYABORT; }
    | expression EQUAL_EQUAL expression   { if (!Made(state, $$ = NewBinary(state.pool, OP_EQUAL, $1, $3))) YYABORT; }
    | expression NOT_EQUAL expression     { if (!Made(state, $$ = NewBinary(state.pool, OP_NOT_EQUAL, $1, $3))) YYABORT; }
    | expression '<' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_LESS, $1, $3))) YYABORT; }
    | expression '>' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_GREATER, $1, $3))) YYABORT; }
    | expression LESS_EQUAL expression    { if (!Made(state, $$ = NewBinary(state.pool, OP_LESS_EQUAL, $1, $3))) YYABORT; }
    | expression GREATER_EQUAL expression { if (!Made(state, $$ = NewBinary(state.pool, OP_GREATER_EQUAL, $1, $3))) YYABORT; }
    | expression '|' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_OR, $1, $3))) YYABORT; }
    | expression '&' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_AND, $1, $3))) YYABORT; }
    | expression '+' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_ADD, $1, $3))) YYABORT; }
    | expression '-' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_SUBTRACT, $1, $3))) YYABORT; }
    | expression '*' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_MULTIPLY, $1, $3))) YYABORT; }
    | expression '/' expression           { if (!Made(state, $$ = NewBinary(state.pool, OP_DIVIDE, $1, $3))) YYABORT; }
    | '~' expression %prec UNARY          { if (!Made(state, $$ = NewUnary(state.pool, OP_NOT, $2))) YYABORT; }
    | '-' expression %prec UNARY          { if (!Made(state, $$ = NewUnary(state.pool, OP_NEGATE, $2))) YYABORT; }
    | '+' expression %prec UNARY          { if (!Made(state, $$ = NewUnary(state.pool, OP_PLUS, $2))) YYABORT; }
    | '(' expression ')'                  { $$ = $2; }
    | NUMBER                              { if (!Made(state, $$ = NewConstant(state.pool, $1))) YYABORT; }
    | SYMBOL                              { if (!Made(state, $$ = NewSymbolReference(state.pool, $1))) YYABORT; }
    ;

%%

static_assert(GRAMMAR_OR_OR == TOK_OR_OR && GRAMMAR_AND_AND == TOK_AND_AND);
static_assert(GRAMMAR_LESS_EQUAL == TOK_LESS_EQUAL && GRAMMAR_GREATER_EQUAL == TOK_GREATER_EQUAL);
static_assert(GRAMMAR_EQUAL_EQUAL == TOK_EQUAL_EQUAL && GRAMMAR_NOT_EQUAL == TOK_NOT_EQUAL);
static_assert(GRAMMAR_COMMAND == TOK_COMMAND && GRAMMAR_SYMBOL == TOK_SYMBOL);
static_assert(GRAMMAR_NUMBER == TOK_NUMBER && GRAMMAR_SIGNED_NUMBER == TOK_SIGNED_NUMBER);
static_assert(GRAMMAR_END == TOK_END && GRAMMAR_TASK == TOK_TASK && GRAMMAR_ENDT == TOK_ENDT);
static_assert(GRAMMAR_SUB == TOK_SUB && GRAMMAR_ENDS == TOK_ENDS);
static_assert(GRAMMAR_YYEOF == TOK_END_OF_INPUT);

namespace {

// The scanner's value goes into the member of the token's kind.
int yylex(YYSTYPE* value, ParserState& state) {
    const int32_t token = state.scanner.NextToken();
    if (token < 0) {
        // -2 asks the parser to give up; any other negative answer is the end of input.
        state.abandoned = state.abandoned || token == -2;
        return GRAMMAR_YYEOF;
    }
    switch (token) {
    case TOK_COMMAND: value->word = state.scanner.value.word; break;
    case TOK_SYMBOL:  value->symbol = state.scanner.value.symbol; break;
    default:          value->number = state.scanner.value.number; break;
    }
    return token;
}

// Syntax errors have their own report, so bison comes here only when its stack is full.
void yyerror(ParserState& state, const char*) { state.scanner.Error("Parser stack overflow"); }

}  // namespace

// A translation that was stopped, or that the scanner gave up, ends without a syntax error
// of its own: the end of input that follows makes the parser give up.
static int yyreport_syntax_error(const yypcontext_t*, ParserState& state) {
    if (!state.context.stopped && !state.abandoned) {
        state.scanner.Error("Syntax error");
    }
    return 0;
}

int32_t ParseSource(AssemblyContext& context, Scanner& scanner, _bcl** blocks) {
    StatementPool pool;
    ParserState state{context, scanner, pool};
    const int result = yyparse(state);
    *blocks = result == 0 ? state.blocks : nullptr;
    return result == 0 ? 0 : 1;
}
