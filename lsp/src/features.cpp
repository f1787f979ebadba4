// The answers to the editor's questions about a document, all from its analysis: hover,
// completion, signature help, definitions, references, rename, symbols, semantic tokens,
// inlay hints and code lenses.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "blt.h"
#include "protocol.h"
#include "server.h"

namespace lsp {
namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string Modes(uint32_t modes) {
    if ((modes & BLT_MODE_PROGRAM) && (modes & BLT_MODE_DIRECT)) return "in a task or subroutine, and as a direct command";
    if (modes & BLT_MODE_PROGRAM) return "in a task or subroutine";
    return "as a direct command";
}

std::string Ranges(const lang::FieldInfo& field) {
    std::string text;
    for (const lang::RangeInfo& range : field.ranges) {
        if (!text.empty()) text += "; ";
        if (range.source >= 0 && field.ranges.size() > 1) text += "source " + std::to_string(range.source) + ": ";
        text += range.name + " " + std::to_string(range.min) + " to " + std::to_string(range.max);
    }
    return text;
}

std::string ReplyText(const std::string& reply) {
    if (reply == "1") return "1 byte";
    if (reply == "0") return "no reply";
    if (reply.find('B') != std::string::npos) return reply + " bytes (B: the second operand)";
    return reply + " bytes";
}

// One row of the table in Markdown.
std::string RowMarkdown(const lang::RowInfo& row) {
    std::string text = "**" + row.longName + "** `" + row.mnemonic + "`: opcode 0x" + Hex(static_cast<uint32_t>(row.opcode), 2) +
                       ", " + std::to_string(row.length) + (row.length == 1 ? " byte" : " bytes") + ", reply " +
                       ReplyText(row.replySize) + "; allowed " + Modes(row.modes) + "\n";
    if (row.fields.empty()) text += "\nno operands\n";
    for (const lang::FieldInfo& field : row.fields) {
        text += "\n- `" + field.name + "`";
        if (field.sourceSelector) text += " (source: selects the range of the next operand)";
        if (field.relative) text += " (a label: its distance)";
        text += ": " + Ranges(field);
    }
    return text + "\n";
}

// The rows a statement's word may mean where it stands: the mode's rows first.
std::vector<lang::RowInfo> RowsFor(const std::string& word, bool inBlock) {
    std::vector<lang::RowInfo> rows = lang::Describe(word);
    const uint32_t mode = inBlock ? BLT_MODE_PROGRAM : BLT_MODE_DIRECT;
    std::stable_partition(rows.begin(), rows.end(), [&](const lang::RowInfo& r) { return (r.modes & mode) != 0; });
    return rows;
}

bool InBlock(const lang::Analysis& analysis, int32_t line) {
    for (const lang::Block& block : analysis.blocks) {
        if (block.kind == lang::BlockKind::Command || block.keyword.file != 0) continue;
        if (line > block.keyword.line && (block.end.file != 0 || line < block.end.line)) return true;
    }
    return false;
}

// The command word of a line and where it ends: the first name after blanks and a label.
struct LineStart {
    std::string word;
    size_t wordStart = 0;
    size_t wordEnd = 0;
};

LineStart StartOf(std::string_view line) {
    LineStart start;
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return {"", line.size(), line.size()};
    size_t end = at;
    while (end < line.size() && IsNamePart(line[end])) ++end;
    if (end < line.size() && line[end] == ':') {
        at = line.find_first_not_of(" \t", end + 1);
        if (at == std::string_view::npos) return {"", line.size(), line.size()};
        end = at;
        while (end < line.size() && IsNamePart(line[end])) ++end;
    }
    start.wordStart = at;
    start.wordEnd = end;
    start.word = std::string(line.substr(at, end - at));
    return start;
}

// Which parameter the column is in: commas at the outer level before it, after the word.
int32_t ParameterIndex(std::string_view line, size_t wordEnd, size_t column) {
    int32_t index = 0;
    int depth = 0;
    for (size_t at = wordEnd; at < std::min(column, line.size()); ++at) {
        if (line[at] == ';' || line.substr(at, 2) == "//") break;
        if (line[at] == '(') ++depth;
        if (line[at] == ')' && depth > 0) --depth;
        if (line[at] == ',' && depth == 0) ++index;
    }
    return index;
}

bool Covers(const lang::Location& where, int32_t file, int32_t line, int32_t column) {
    return where.file == file && where.line == line && column >= where.column && column <= where.column + where.length;
}

// The task or subroutine a statement's number names (start, stop, delt, calls, dels), from the
// byte the table packed it into.
const lang::Block* NamedBlock(const lang::Analysis& analysis, const lang::Statement& statement) {
    if (statement.row < 0 || statement.bytes.size() < 2) return nullptr;
    const lang::RowInfo row = lang::DescribeRow(statement.row);
    if (row.fields.empty()) return nullptr;
    const std::string& field = row.fields[0].name;
    lang::BlockKind kind;
    if (field == "oprtask_number") {
        kind = lang::BlockKind::Task;
    } else if (field == "gosub_number" || field == "deletesub_number") {
        kind = lang::BlockKind::Subroutine;
    } else {
        return nullptr;
    }
    for (const lang::Block& block : analysis.blocks) {
        if (block.kind == kind && block.number == statement.bytes[1]) return &block;
    }
    return nullptr;
}

std::string BlockName(const lang::Block& block) {
    return (block.kind == lang::BlockKind::Task ? "task " : "sub ") + std::to_string(block.number);
}

std::string SizeText(int32_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

}  // namespace

json Server::Hover(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const auto markdown = [](const std::string& text) { return json{{"kind", "markdown"}, {"value", text}}; };

    const int32_t s = lang::SymbolAt(a, 0, line, column);
    if (s >= 0) {
        const lang::Symbol& symbol = a.symbols[s];
        lang::Location here = symbol.definition;
        for (const lang::Location& r : symbol.references) {
            if (Covers(r, 0, line, column)) here = r;
        }
        std::string text;
        if (symbol.kind == lang::SymbolKind::Constant) {
            text = "```vimbo\n#define " + symbol.name + " " + symbol.text + "\n```\nconstant";
        } else {
            text = "label `" + symbol.name + "`";
            if (symbol.address >= 0 && symbol.block >= 0) {
                text += " at address " + std::to_string(symbol.address) + " (0x" + Hex(static_cast<uint32_t>(symbol.address), 4) +
                        ") of " + BlockName(a.blocks[symbol.block]);
            }
        }
        if (symbol.definition.file >= 0) {
            const std::string& file = a.files[symbol.definition.file].name;
            text += ", defined in " + file.substr(file.rfind('/') + 1) + " line " +
                    std::to_string(symbol.definition.line + 1);
        } else {
            text += ", not defined in its block";
        }
        return {{"contents", markdown(text)}, {"range", Range(a, here)}};
    }
    const int32_t st = lang::StatementAt(a, 0, line);
    if (st >= 0 && Covers(a.statements[st].mnemonic, 0, line, column)) {
        const lang::Statement& statement = a.statements[st];
        std::string text;
        for (const lang::RowInfo& row : RowsFor(statement.word, InBlock(a, line))) {
            if (!text.empty()) text += "\n---\n\n";
            text += RowMarkdown(row);
        }
        if (text.empty()) return nullptr;
        return {{"contents", markdown(text)}, {"range", Range(a, statement.mnemonic)}};
    }
    for (const lang::Block& block : a.blocks) {
        if (block.kind != lang::BlockKind::Command && Covers(block.keyword, 0, line, column)) {
            std::string text = BlockName(block) + ": " + SizeText(block.size) +
                               (block.assembled ? "" : ", not assembled (see its messages)");
            return {{"contents", markdown(text)}, {"range", Range(a, block.keyword)}};
        }
    }
    return nullptr;
}

json Server::Completion(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const std::string_view text = LineOf(document.text, line);
    const LineStart start = StartOf(text);
    const bool inBlock = InBlock(a, line);
    json items = json::array();

    if (start.word.empty() || static_cast<size_t>(column) <= start.wordEnd) {
        // The command word: every mnemonic the mode takes, with its operands as a snippet.
        std::set<std::pair<std::string, uint32_t>> offered;
        for (const std::string& mnemonic : lang::Mnemonics()) {
            for (const lang::RowInfo& row : RowsFor(mnemonic, inBlock)) {
                if (!(row.modes & (inBlock ? BLT_MODE_PROGRAM : BLT_MODE_DIRECT))) continue;
                if (!offered.insert({mnemonic, static_cast<uint32_t>(row.fields.size())}).second) continue;
                std::string snippet = mnemonic;
                for (size_t f = 0; f < row.fields.size(); ++f) {
                    snippet += (f == 0 ? " " : ", ") + std::string("${") + std::to_string(f + 1) + ":" + row.fields[f].name + "}";
                }
                items.push_back({{"label", mnemonic},
                                 {"kind", 3},
                                 {"detail", row.longName + (row.fields.empty() ? "" : " (" + std::to_string(row.fields.size()) + " operands)")},
                                 {"documentation", {{"kind", "markdown"}, {"value", RowMarkdown(row)}}},
                                 {"insertText", snippet},
                                 {"insertTextFormat", 2}});
            }
        }
        if (!inBlock) {
            for (const char* keyword : {"task", "sub"}) items.push_back({{"label", keyword}, {"kind", 14}});
        } else {
            for (const char* keyword : {"endt", "ends"}) items.push_back({{"label", keyword}, {"kind", 14}});
        }
        return {{"isIncomplete", false}, {"items", items}};
    }

    // An operand: the sources the field takes when it is a source, the constants defined so
    // far, and the labels of the block.
    const int32_t parameter = ParameterIndex(text, start.wordEnd, static_cast<size_t>(column));
    const std::vector<lang::RowInfo> rows = RowsFor(start.word, inBlock);
    if (!rows.empty() && static_cast<size_t>(parameter) < rows[0].fields.size() &&
        rows[0].fields[parameter].sourceSelector && static_cast<size_t>(parameter) + 1 < rows[0].fields.size()) {
        for (const lang::RangeInfo& range : rows[0].fields[parameter + 1].ranges) {
            if (range.source < 0) continue;
            items.push_back({{"label", std::to_string(range.source)},
                             {"kind", 20},
                             {"detail", "source " + std::to_string(range.source) + ": " + range.name + " " +
                                            std::to_string(range.min) + " to " + std::to_string(range.max)},
                             {"sortText", "0" + Hex(static_cast<uint32_t>(range.source), 2)}});
            for (const lang::Symbol& symbol : a.symbols) {
                if (symbol.kind == lang::SymbolKind::Constant && symbol.text == std::to_string(range.source) &&
                    symbol.name.rfind("SRC_", 0) == 0) {
                    items.push_back({{"label", symbol.name},
                                     {"kind", 20},
                                     {"detail", "source " + symbol.text + ": " + range.name},
                                     {"sortText", "0" + Hex(static_cast<uint32_t>(range.source), 2) + symbol.name}});
                }
            }
        }
    }
    std::set<std::string> names;
    for (auto s = a.symbols.rbegin(); s != a.symbols.rend(); ++s) {
        const lang::Symbol& symbol = *s;
        if (symbol.kind == lang::SymbolKind::Constant) {
            if (symbol.definition.file >= 0 && !names.insert(symbol.name).second) continue;
            items.push_back({{"label", symbol.name}, {"kind", 21}, {"detail", symbol.text}, {"sortText", "1" + symbol.name}});
        } else if (symbol.definition.file == 0 && symbol.block >= 0) {
            const lang::Block& block = a.blocks[symbol.block];
            if (line > block.keyword.line && (block.end.file != 0 || line <= block.end.line) && names.insert(symbol.name).second) {
                items.push_back({{"label", symbol.name}, {"kind", 18}, {"detail", "label of " + BlockName(block)},
                                 {"sortText", "1" + symbol.name}});
            }
        }
    }
    return {{"isIncomplete", false}, {"items", items}};
}

json Server::SignatureHelp(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const std::string_view text = LineOf(document.text, line);
    const LineStart start = StartOf(text);
    if (start.word.empty() || static_cast<size_t>(column) <= start.wordEnd) return nullptr;
    const std::vector<lang::RowInfo> rows = RowsFor(start.word, InBlock(a, line));
    if (rows.empty()) return nullptr;
    const int32_t parameter = ParameterIndex(text, start.wordEnd, static_cast<size_t>(column));
    json signatures = json::array();
    int32_t active = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        const lang::RowInfo& row = rows[r];
        std::string label = row.mnemonic;
        json parameters = json::array();
        for (size_t f = 0; f < row.fields.size(); ++f) {
            label += f == 0 ? " " : ", ";
            const size_t from = label.size();
            label += row.fields[f].name;
            parameters.push_back({{"label", {from, label.size()}}, {"documentation", Ranges(row.fields[f])}});
        }
        signatures.push_back({{"label", label},
                              {"documentation", {{"kind", "markdown"}, {"value", RowMarkdown(row)}}},
                              {"parameters", parameters}});
        if (active < 0 && static_cast<size_t>(parameter) < std::max<size_t>(row.fields.size(), 1)) active = static_cast<int32_t>(r);
    }
    return {{"signatures", signatures}, {"activeSignature", std::max(active, 0)}, {"activeParameter", parameter}};
}

json Server::Definition(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const int32_t s = lang::SymbolAt(a, 0, line, column);
    if (s >= 0) {
        if (a.symbols[s].definition.file < 0) return nullptr;
        return LocationOf(a, a.symbols[s].definition);
    }
    for (size_t f = 1; f < a.files.size(); ++f) {
        if (Covers(a.files[f].includedAt, 0, line, column)) {
            return {{"uri", UriOf(a.files[f].path)}, {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}};
        }
    }
    const int32_t st = lang::StatementAt(a, 0, line);
    if (st >= 0) {
        const lang::Statement& statement = a.statements[st];
        if (!statement.parameters.empty() && Covers(statement.parameters[0], 0, line, column)) {
            if (const lang::Block* block = NamedBlock(a, statement); block != nullptr && block->keyword.file >= 0) {
                return LocationOf(a, block->keyword);
            }
        }
    }
    return nullptr;
}

json Server::References(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const bool declaration = params.value("context", json::object()).value("includeDeclaration", true);
    std::vector<lang::Location> found;
    const int32_t s = lang::SymbolAt(a, 0, line, column);
    if (s >= 0) {
        const lang::Symbol& symbol = a.symbols[s];
        // A constant's every definition of the name counts, a label only its block's.
        for (const lang::Symbol& other : a.symbols) {
            if (&other != &symbol && (symbol.kind == lang::SymbolKind::Label || other.kind != symbol.kind || other.name != symbol.name)) continue;
            if (declaration && other.definition.file >= 0) found.push_back(other.definition);
            found.insert(found.end(), other.references.begin(), other.references.end());
        }
    } else {
        // A task or subroutine: its keyword, and the statements that name its number.
        const lang::Block* named = nullptr;
        for (const lang::Block& block : a.blocks) {
            if (block.kind != lang::BlockKind::Command && Covers(block.keyword, 0, line, column)) named = &block;
        }
        const int32_t st = lang::StatementAt(a, 0, line);
        if (named == nullptr && st >= 0 && !a.statements[st].parameters.empty() &&
            Covers(a.statements[st].parameters[0], 0, line, column)) {
            named = NamedBlock(a, a.statements[st]);
        }
        if (named == nullptr) return nullptr;
        if (declaration) found.push_back(named->keyword);
        for (const lang::Statement& statement : a.statements) {
            if (NamedBlock(a, statement) == named && !statement.parameters.empty() && statement.parameters[0].file >= 0) {
                found.push_back(statement.parameters[0]);
            }
        }
    }
    json locations = json::array();
    std::set<std::string> seen;
    for (const lang::Location& where : found) {
        json location = LocationOf(a, where);
        if (seen.insert(location.dump()).second) locations.push_back(std::move(location));
    }
    return locations;
}

json Server::PrepareRename(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const auto [line, column] = PositionOf(document, params.at("position"));
    const int32_t s = lang::SymbolAt(a, 0, line, column);
    if (s < 0) return nullptr;
    const lang::Symbol& symbol = a.symbols[s];
    lang::Location here = symbol.definition;
    for (const lang::Location& r : symbol.references) {
        if (Covers(r, 0, line, column)) here = r;
    }
    return {{"range", Range(a, here)}, {"placeholder", symbol.name}};
}

json Server::Rename(const json& params) {
    const std::string name = params.at("newName").get<std::string>();
    if (name.empty() || !IsNameStart(name[0]) || !std::all_of(name.begin(), name.end(), IsNamePart)) {
        throw BadParams{"\"" + name + "\" is not a name: a letter or _ first, then letters, digits and _"};
    }
    if (name == "task" || name == "endt" || name == "sub" || name == "ends") {
        throw BadParams{"\"" + name + "\" is a keyword"};
    }
    json locations = References(json{{"textDocument", params.at("textDocument")}, {"position", params.at("position")},
                                     {"context", {{"includeDeclaration", true}}}});
    Document& document = DocumentOf(params);
    const auto [line, column] = PositionOf(document, params.at("position"));
    if (lang::SymbolAt(AnalysisOf(document), 0, line, column) < 0) return nullptr;
    json changes = json::object();
    for (const json& location : locations) {
        changes[location["uri"].get<std::string>()].push_back({{"range", location["range"]}, {"newText", name}});
    }
    return {{"changes", changes}};
}

json Server::DocumentSymbols(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    json symbols = json::array();
    for (size_t b = 0; b < a.blocks.size(); ++b) {
        const lang::Block& block = a.blocks[b];
        if (block.kind == lang::BlockKind::Command || block.keyword.file != 0) continue;
        lang::Location last = block.end.file == 0 ? block.end : block.keyword;
        json range = Range(a, block.keyword);
        range["end"] = Range(a, last)["end"];
        json children = json::array();
        for (const lang::Symbol& symbol : a.symbols) {
            if (symbol.kind == lang::SymbolKind::Label && symbol.block == static_cast<int32_t>(b) && symbol.definition.file == 0) {
                children.push_back({{"name", symbol.name},
                                    {"kind", 20},
                                    {"detail", "address " + std::to_string(symbol.address)},
                                    {"range", Range(a, symbol.definition)},
                                    {"selectionRange", Range(a, symbol.definition)}});
            }
        }
        symbols.push_back({{"name", BlockName(block)},
                           {"kind", block.kind == lang::BlockKind::Task ? 12 : 6},
                           {"detail", SizeText(block.size)},
                           {"range", range},
                           {"selectionRange", Range(a, block.keyword)},
                           {"children", children}});
    }
    for (const lang::Symbol& symbol : a.symbols) {
        if (symbol.kind == lang::SymbolKind::Constant && symbol.definition.file == 0) {
            symbols.push_back({{"name", symbol.name},
                               {"kind", 14},
                               {"detail", symbol.text},
                               {"range", Range(a, symbol.definition)},
                               {"selectionRange", Range(a, symbol.definition)}});
        }
    }
    return symbols;
}

json Server::WorkspaceSymbols(const json& params) {
    std::string query = params.value("query", "");
    std::transform(query.begin(), query.end(), query.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto matches = [&](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name.find(query) != std::string::npos;
    };
    json symbols = json::array();
    std::set<std::string> seen;
    const auto add = [&](const lang::Analysis& a, const std::string& name, int kind, const lang::Location& where,
                         const std::string& container) {
        if (where.file < 0 || !matches(name)) return;
        json symbol = {{"name", name}, {"kind", kind}, {"location", LocationOf(a, where)}};
        if (!container.empty()) symbol["containerName"] = container;
        if (seen.insert(symbol.dump()).second) symbols.push_back(std::move(symbol));
    };
    for (auto& [uri, document] : m_documents) {
        const lang::Analysis& a = AnalysisOf(document);
        for (const lang::Block& block : a.blocks) {
            if (block.kind != lang::BlockKind::Command) {
                add(a, BlockName(block), block.kind == lang::BlockKind::Task ? 12 : 6, block.keyword, "");
            }
        }
        for (const lang::Symbol& symbol : a.symbols) {
            if (symbol.kind == lang::SymbolKind::Constant) {
                add(a, symbol.name, 14, symbol.definition, "");
            } else if (symbol.block >= 0) {
                add(a, symbol.name, 20, symbol.definition, BlockName(a.blocks[symbol.block]));
            }
        }
    }
    return symbols;
}

json Server::SemanticTokens(const json& params, bool range) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    int32_t first = 0;
    int32_t last = INT32_MAX;
    if (range) {
        first = params.at("range").at("start").at("line").get<int32_t>();
        last = params.at("range").at("end").at("line").get<int32_t>();
    }
    // The legend's order, from lang::TokenKind.
    static constexpr int kTypes[] = {0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10};
    std::vector<int32_t> data;
    int32_t previousLine = 0;
    int32_t previousStart = 0;
    std::string_view lineText;
    int32_t lineNumber = -1;
    for (const lang::Token& token : a.tokens) {
        if (token.where.file != 0 || token.where.line < first || token.where.line > last) continue;
        if (token.where.line != lineNumber) {
            lineNumber = token.where.line;
            lineText = LineOf(document.text, lineNumber);
        }
        const int32_t start = Utf16Column(lineText, token.where.column);
        const int32_t length = Utf16Column(lineText, token.where.column + token.where.length) - start;
        const int32_t deltaLine = token.where.line - previousLine;
        data.insert(data.end(), {deltaLine, deltaLine == 0 ? start - previousStart : start, length,
                                 kTypes[static_cast<int>(token.kind)], token.kind == lang::TokenKind::Label ? 1 : 0});
        previousLine = token.where.line;
        previousStart = start;
    }
    return {{"data", data}};
}

json Server::InlayHints(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    const int32_t first = params.at("range").at("start").at("line").get<int32_t>();
    const int32_t last = params.at("range").at("end").at("line").get<int32_t>();
    json hints = json::array();
    const auto endOf = [&](int32_t line) {
        return json{{"line", line}, {"character", Utf16Column(LineOf(document.text, line), INT32_MAX)}};
    };
    for (const lang::Block& block : a.blocks) {
        const bool named = block.kind != lang::BlockKind::Command;
        if (named && block.keyword.file == 0 && block.keyword.line >= first && block.keyword.line <= last) {
            hints.push_back({{"position", endOf(block.keyword.line)}, {"label", SizeText(block.size)}, {"paddingLeft", true}});
        }
        for (const int32_t s : block.statements) {
            const lang::Statement& statement = a.statements[s];
            const lang::Location& at = statement.mnemonic;
            if (at.file != 0 || at.line < first || at.line > last || statement.bytes.empty()) continue;
            // As bytr -l lists them: the offset in the block, then the bytes.
            std::string label = named ? Hex(static_cast<uint32_t>(statement.address), 4) + " " : "";
            for (const uint8_t byte : statement.bytes) label += (label.empty() ? "" : " ") + Hex(byte, 2);
            hints.push_back({{"position", endOf(at.line)}, {"label", label}, {"paddingLeft", true}});
        }
    }
    return hints;
}

json Server::CodeLenses(const json& params) {
    Document& document = DocumentOf(params);
    const lang::Analysis& a = AnalysisOf(document);
    json lenses = json::array();
    for (const lang::Block& block : a.blocks) {
        if (block.kind != lang::BlockKind::Task || block.keyword.file != 0) continue;
        const json range = Range(a, block.keyword);
        const json uri = json::array({document.uri});
        lenses.push_back({{"range", range}, {"command", {{"title", "Translate"}, {"command", "vimbo.translate"}, {"arguments", uri}}}});
        lenses.push_back({{"range", range}, {"command", {{"title", "Download"}, {"command", "vimbo.download"}, {"arguments", uri}}}});
        lenses.push_back({{"range", range},
                          {"command",
                           {{"title", "Run " + BlockName(block)},
                            {"command", "vimbo.run"},
                            {"arguments", {document.uri, block.number}}}}});
    }
    return lenses;
}

}  // namespace lsp
