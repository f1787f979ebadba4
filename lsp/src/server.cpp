// The server's life cycle, its documents and their diagnostics, and the dispatch of messages.
#include "server.h"

#include <algorithm>
#include <cstdio>

#include "protocol.h"

namespace lsp {
namespace {

// JSON-RPC's error codes, and the protocol's.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
// The same number as kInvalidRequest; the protocol asks for that code on requests that follow
// shutdown.
constexpr int kInvalidRequestAfterShutdown = -32600;

}  // namespace

// Replies, errors and notifications all leave through m_send; the caller supplies the framing and
// writing.
Server::Server(std::function<void(const json&)> send) : m_send(std::move(send)) {}

void Server::Notify(const std::string& method, const json& params) {
    m_send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// A null result is still sent as a member, because a JSON-RPC answer needs either result or error.
void Server::Reply(const json& id, const json& result) {
    m_send(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// The id is null when the request it belongs to cannot be told, as after a framing or parse error.
void Server::Error(const json& id, int code, const std::string& message) {
    m_send(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::FramingError(const std::string& error) { Error(nullptr, kParseError, "Parse error: " + error); }

// One read may bring several messages or only part of one, so this loops until the framer needs
// more bytes. The test of m_exiting before each frame leaves messages behind an exit unhandled.
void Server::Drain(Framer& framer) {
    while (!m_exiting) {
        std::optional<Framer::Frame> frame = framer.Next();
        if (!frame) return;
        if (frame->error.empty()) {
            Receive(frame->body);
        } else {
            FramingError(frame->error);
        }
    }
}

void Server::Receive(const std::string& body) {
    // The false argument turns parse exceptions off; bad JSON comes back as a discarded value
    // instead.
    const json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        Error(nullptr, kParseError, "Parse error: the body is not JSON");
        return;
    }
    Dispatch(message);
}

// Checks the message's shape first, then the life cycle, then calls Handle and turns its result or
// exception into an answer. Once the method is known to be a string, a message without an id gets
// no answer, not even an error.
void Server::Dispatch(const json& message) {
    if (!message.is_object()) {
        Error(nullptr, kInvalidRequest, "Invalid request: a message is a JSON object");
        return;
    }
    const auto id = message.find("id");
    const bool hasId = id != message.end();
    // An id that is present but null, fractional or structured is refused here, so from this point
    // hasId means a usable id.
    if (hasId && !id->is_number_integer() && !id->is_string()) {
        Error(nullptr, kInvalidRequest, "Invalid request: the id is neither a number nor a string");
        return;
    }
    const auto method = message.find("method");
    if (method == message.end()) {
        // An answer to one of the server's own requests (progress tokens): nothing to do.
        if (hasId && (message.contains("result") || message.contains("error"))) return;
        Error(hasId ? *id : json(nullptr), kInvalidRequest, "Invalid request: no method");
        return;
    }
    if (!method->is_string()) {
        Error(hasId ? *id : json(nullptr), kInvalidRequest, "Invalid request: the method is not a string");
        return;
    }
    const std::string name = *method;
    // Missing params become an empty object, so handlers can look up fields without first testing
    // for params.
    const json params = message.value("params", json::object());
    const json replyId = hasId ? *id : json(nullptr);

    // Handled ahead of the life cycle checks, so exit works before initialize and after shutdown
    // alike. It sends no answer, even if it came with an id.
    if (name == "exit") {
        m_exiting = true;
        return;
    }
    // Notifications that arrive before initialize are dropped silently, since there is no id to
    // answer.
    if (!m_initialized && name != "initialize") {
        if (hasId) Error(replyId, kServerNotInitialized, "The server is not initialized yet");
        return;
    }
    if (m_shutDown && hasId) {
        Error(replyId, kInvalidRequestAfterShutdown, "The server has shut down; only exit is taken");
        return;
    }
    try {
        // Thrown inside the try so that the handler below words the answer.
        if (!params.is_object() && !params.is_array()) throw BadParams{"params is neither an object nor an array"};
        json result = Handle(name, params);
        // Comes before the test for an unknown method, so an unknown notification passes without
        // an error.
        if (!hasId) return;
        // Discarded, not null, marks an unknown method, because null is a proper result, for
        // instance of shutdown.
        if (result.is_discarded()) {
            Error(replyId, kMethodNotFound, "Method not found: " + name);
        } else {
            Reply(replyId, result);
        }
    } catch (const BadParams& bad) {
        if (hasId) Error(replyId, kInvalidParams, "Invalid params: " + bad.what);
    } catch (const json::exception& bad) {
        // The at and get calls in the handlers throw this for missing or mistyped fields, which
        // are the client's mistake. It must stand before the std::exception handler, which would
        // otherwise catch it as an internal error.
        if (hasId) Error(replyId, kInvalidParams, std::string("Invalid params: ") + bad.what());
    } catch (const std::exception& failure) {
        if (hasId) Error(replyId, kInternalError, std::string("Internal error: ") + failure.what());
    }
}

// The result of a method; a discarded value for a method the server does not know. A
// notification's result is dropped.
json Server::Handle(const std::string& method, const json& params) {
    if (method == "initialize") return Initialize(params);
    if (method == "initialized") return nullptr;
    if (method == "shutdown") {
        // Only sets the flag; the main loop runs on until exit or the end of input.
        m_shutDown = true;
        return nullptr;
    }
    if (method == "workspace/didChangeConfiguration") {
        Configure(params.value("settings", json::object()));
        // Folders and auto-include go into each translation's options, so new settings take effect
        // only when a document is analysed again.
        for (auto& [uri, document] : m_documents) {
            Analyse(document);
            PublishDiagnostics(document);
        }
        return nullptr;
    }
    // The handler runs for its effect, and the comma expression then yields nullptr, which becomes
    // a null result.
    if (method == "textDocument/didOpen") return Open(params), nullptr;
    if (method == "textDocument/didChange") return Change(params), nullptr;
    if (method == "textDocument/didSave") {
        Document& document = DocumentOf(params);
        // Initialize asks for saves without text, so this is for clients that send it anyway.
        if (params.contains("text") && params["text"].is_string()) document.text = params["text"];
        Analyse(document);
        PublishDiagnostics(document);
        return nullptr;
    }
    if (method == "textDocument/didClose") return Close(params), nullptr;
    if (method == "textDocument/hover") return Hover(params);
    if (method == "textDocument/completion") return Completion(params);
    if (method == "textDocument/signatureHelp") return SignatureHelp(params);
    if (method == "textDocument/definition") return Definition(params);
    if (method == "textDocument/references") return References(params);
    if (method == "textDocument/prepareRename") return PrepareRename(params);
    if (method == "textDocument/rename") return Rename(params);
    if (method == "textDocument/documentSymbol") return DocumentSymbols(params);
    if (method == "workspace/symbol") return WorkspaceSymbols(params);
    // Both token requests share one handler; the flag tells it whether the request is for a range.
    if (method == "textDocument/semanticTokens/full") return SemanticTokens(params, false);
    if (method == "textDocument/semanticTokens/range") return SemanticTokens(params, true);
    if (method == "textDocument/inlayHint") return InlayHints(params);
    if (method == "textDocument/codeLens") return CodeLenses(params);
    if (method == "workspace/executeCommand") return ExecuteCommand(params);
    if (method.rfind("$/", 0) == 0) return nullptr;  // optional notifications, such as $/cancelRequest
    return json(json::value_t::discarded);
}

json Server::Initialize(const json& params) {
    // The exception reaches Dispatch, which answers with invalid params; the settings from the
    // first initialize stay as they were.
    if (m_initialized) throw BadParams{"initialize was sent twice"};
    m_initialized = true;
    if (params.contains("processId") && params["processId"].is_number_integer()) {
        // The main loop watches this process and ends the server when it is gone. A null processId
        // leaves m_parent as it was.
        m_parent = params["processId"].get<long>();
    }
    const json capabilities = params.value("capabilities", json::object());
    // Each missing level falls back to an empty object or false, so a client that says nothing
    // about progress counts as not supporting it.
    m_clientProgress = capabilities.value("window", json::object()).value("workDoneProgress", false);
    if (params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
        Configure(params["initializationOptions"]);
    }
    // The order is part of the contract: semantic tokens name their type by its index here,
    // comment 0, keyword 1, up to invalid 10, and modifiers by bit. Reordering the list means
    // changing the code that encodes tokens as well.
    const json legend = {
        {"tokenTypes", {"comment", "keyword", "function", "label", "macro", "number", "operator", "directive",
                        "string", "inactive", "invalid"}},
        {"tokenModifiers", {"declaration"}},
    };
    // What is announced here must match the code: utf-16 is what Utf16Column and ByteColumn
    // convert, change 2 means incremental edits, which Change applies by range, and each provider
    // needs its branch in Handle.
    return {
        {"capabilities",
         {
             {"positionEncoding", "utf-16"},
             {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
             {"hoverProvider", true},
             {"completionProvider", {{"triggerCharacters", {" ", ","}}}},
             {"signatureHelpProvider", {{"triggerCharacters", {" ", ","}}, {"retriggerCharacters", {","}}}},
             {"definitionProvider", true},
             {"referencesProvider", true},
             {"renameProvider", {{"prepareProvider", true}}},
             {"documentSymbolProvider", true},
             {"workspaceSymbolProvider", true},
             {"semanticTokensProvider", {{"legend", legend}, {"full", true}, {"range", true}}},
             {"inlayHintProvider", true},
             {"codeLensProvider", {{"resolveProvider", false}}},
             {"executeCommandProvider",
              {{"commands", {"vimbo.translate", "vimbo.download", "vimbo.run"}}, {"workDoneProgress", true}}},
         }},
        {"serverInfo", {{"name", "vimbo-lsp"}, {"version", VIMBO_VERSION}}},
    };
}

// Settings come as {"includeFolders": [...], "autoInclude": true}, at the top or under "vimbo".
void Server::Configure(const json& settings) {
    // Binds to one of two existing values without a copy, so it lasts as long as settings does.
    const json& own = settings.contains("vimbo") && settings["vimbo"].is_object() ? settings["vimbo"] : settings;
    if (own.contains("includeFolders")) {
        // A given list replaces the old one whole, and an empty array clears it; without the key
        // the present folders stay. Entries that are not strings are skipped.
        m_settings.includeFolders.clear();
        for (const json& folder : own["includeFolders"]) {
            if (folder.is_string()) m_settings.includeFolders.push_back(folder);
        }
    }
    if (own.contains("autoInclude") && own["autoInclude"].is_boolean()) m_settings.autoInclude = own["autoInclude"];
}

// Returns the stored document itself, so callers change it in place. A missing field throws a json
// exception and an unknown URI throws BadParams; Dispatch answers both as invalid params.
Server::Document& Server::DocumentOf(const json& params) {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    const auto found = m_documents.find(uri);
    if (found == m_documents.end()) throw BadParams{"the document " + uri + " is not open"};
    return found->second;
}

void Server::Open(const json& params) {
    const json& item = params.at("textDocument");
    Document document;
    document.uri = item.at("uri").get<std::string>();
    const std::optional<std::string> path = PathOf(document.uri);
    // A document that is no file (an unsaved buffer) includes from the current folder.
    document.path = path ? *path : document.uri;
    document.text = item.at("text").get<std::string>();
    document.version = item.value("version", 0);
    // std::move is only a cast, so document.uri is still intact when the key is read; the move
    // happens in the assignment. Opening a URI that is already open replaces its document.
    Document& open = m_documents[document.uri] = std::move(document);
    Analyse(open);
    PublishDiagnostics(open);
}

void Server::Change(const json& params) {
    Document& document = DocumentOf(params);
    // Edits apply in order, each range counting in the text the previous one left. With "ab",
    // inserting "x" at character 0 gives "xab", and a following range from 1 to 2 then covers the
    // "a".
    for (const json& change : params.at("contentChanges")) {
        if (!change.contains("range")) {
            document.text = change.at("text").get<std::string>();
            continue;
        }
        const json& range = change["range"];
        // Turns a line and UTF-16 column into a byte offset. It reads document.text afresh on each
        // call, so nothing computed before an earlier edit is reused.
        const auto offsetOf = [&](const json& position) {
            const int32_t line = position.at("line").get<int32_t>();
            const int32_t column = ByteColumn(LineOf(document.text, line), position.at("character").get<int32_t>());
            return lang::Offset(document.text, line, column);
        };
        const size_t start = offsetOf(range.at("start"));
        // A reversed range becomes empty, an insertion at start; otherwise end - start would wrap
        // to a huge count.
        const size_t end = std::max(start, offsetOf(range.at("end")));
        document.text.replace(start, end - start, change.at("text").get<std::string>());
    }
    document.version = params.at("textDocument").value("version", document.version);
    // Documents that include this one see the new text too; all are analysed before any
    // diagnostics go out, so that none is published from an analysis of the old text.
    std::vector<Document*> changed = {&document};
    for (auto& [uri, other] : m_documents) {
        // The document itself is in the list already, and one without a translation is analysed
        // when it is next needed.
        if (&other == &document || !other.translation) continue;
        const std::vector<lang::SourceFile>& files = other.translation->Files();
        // The first entry is the translated document itself, so the search for included files
        // begins at the second.
        if (std::any_of(files.begin() + 1, files.end(), [&](const lang::SourceFile& f) { return f.path == document.path; })) {
            changed.push_back(&other);
        }
    }
    for (Document* d : changed) Analyse(*d);
    for (Document* d : changed) PublishDiagnostics(*d);
}

void Server::Close(const json& params) {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    m_documents.erase(uri);
    for (auto& [target, owners] : m_diagnostics) {
        // Takes this document's share out of each target and sends what other owners still report
        // there. If nothing is left, the list sent is empty and the editor clears its marks.
        if (owners.erase(uri) > 0) Publish(target);
    }
}

lang::Options Server::OptionsFor(const Document&) const {
    lang::Options options;
    options.includeFolders = m_settings.includeFolders;
    options.autoInclude = m_settings.autoInclude;
    // Include files the editor holds open are read as the editor has them.
    options.readFile = [this](const std::string& path) -> std::optional<std::string> {
        // Compares paths as exact strings, so a different spelling of the same file is read from
        // disk. The lambda keeps this, so the server must stay in place as long as any translation
        // made with these options.
        for (const auto& [uri, document] : m_documents) {
            if (document.path == path) return document.text;
        }
        return lang::ReadSourceFile(path);
    };
    return options;
}

void Server::Analyse(Document& document) {
    // emplace destroys the old translation first, so references taken from its Result, Messages or
    // Files must not be used after this call.
    document.translation.emplace(document.path, document.text, OptionsFor(document));
}

// Request handlers can call this without knowing whether the document has been analysed yet.
const lang::Analysis& Server::AnalysisOf(Document& document) {
    if (!document.translation) Analyse(document);
    return document.translation->Result();
}

// An open document's own URI, as the editor wrote it; else the file's.
std::string Server::UriOfFile(const lang::Analysis& analysis, int32_t file) const {
    // A negative index counts as file 0, the document itself. One past the end makes at throw,
    // which Dispatch reports as an internal error.
    const std::string& path = analysis.files.at(static_cast<size_t>(std::max(file, 0))).path;
    for (const auto& [uri, document] : m_documents) {
        if (document.path == path) return uri;
    }
    // A path that is not absolute is returned unchanged, because Open stores the URI itself as the
    // path of a document that is no file.
    return path.empty() || path[0] != '/' ? path : UriOf(path);
}

std::string Server::TextOfFile(const lang::Analysis& analysis, int32_t file) const {
    return analysis.files.at(static_cast<size_t>(std::max(file, 0))).text;
}

// Converts a byte location to the protocol's UTF-16 range, using the text that was analysed.
// Unlike UriOfFile it does not accept a negative file index, so callers must replace one first.
json Server::Range(const lang::Analysis& analysis, const lang::Location& where) const {
    const std::string_view text = analysis.files.at(static_cast<size_t>(where.file)).text;
    const std::string_view line = LineOf(text, where.line);
    const int32_t start = Utf16Column(line, where.column);
    // Length 0 means up to the end of the line: column 2 on a line of 7 ASCII characters gives 2
    // to 7. A length that runs past the line is clamped.
    const int32_t end = where.length > 0 ? Utf16Column(line, where.column + where.length)
                                         : Utf16Column(line, static_cast<int32_t>(line.size()));
    return {{"start", {{"line", where.line}, {"character", start}}}, {"end", {{"line", where.line}, {"character", end}}}};
}

json Server::LocationOf(const lang::Analysis& analysis, const lang::Location& where) const {
    return {{"uri", UriOfFile(analysis, where.file)}, {"range", Range(analysis, where)}};
}

// The reverse of Range for incoming requests: gives the line and a byte column. A line past the
// end of the text gives column 0.
std::pair<int32_t, int32_t> Server::PositionOf(const Document& document, const json& position) const {
    const int32_t line = position.at("line").get<int32_t>();
    return {line, ByteColumn(LineOf(document.text, line), position.at("character").get<int32_t>())};
}

// A message of an included file goes to that file, with the #include lines that led there as
// related information, and to the document on its first #include line.
void Server::PublishDiagnostics(Document& document) {
    if (!document.translation) Analyse(document);
    std::map<std::string, json> found;
    // The document's own entry is there even without messages, so an empty list goes out and
    // clears what was shown before.
    found[document.uri] = json::array();
    // Without messages the analysis itself is not needed yet.
    const std::vector<lang::Message>& messages = document.translation->Messages();
    // Null only when there are no messages, and then the loop that dereferences it does not run.
    const lang::Analysis* placed = messages.empty() ? nullptr : &document.translation->Result();
    for (const lang::Message& message : messages) {
        const lang::Analysis& analysis = *placed;
        json diagnostic = {
            {"severity", message.severity == lang::Severity::Error ? 1 : 2},
            {"source", "bytr"},
            {"code", [&] {
                 char code[16];
                 // "0x", eight digits and the closing zero take 11 of the 16 bytes; a code of 5 is
                 // shown as 0x00000005.
                 std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(message.code));
                 return std::string(code);
             }()},
            {"message", message.text},
        };
        lang::Location where = message.where;
        // A message without a place is put on the first line of its source file, where length 0
        // marks the whole line.
        if (where.file < 0) where = {message.source, 0, 0, 0};
        diagnostic["range"] = Range(analysis, where);
        json related = json::array();
        int32_t top = message.source;
        // Climbs from the message's file to the document, which has no includedFrom. If file 0
        // includes 1 and 1 includes 2, a message in 2 visits 2 and then 1, leaving top at 1, the
        // file the document includes directly. For a message in the document itself the loop does
        // not run and top stays 0.
        for (int32_t f = message.source; analysis.files[f].includedFrom >= 0; f = analysis.files[f].includedFrom) {
            const lang::SourceFile& file = analysis.files[f];
            // Without an #include place there is nothing to link to, but the climb goes on.
            if (file.includedAt.file >= 0) {
                related.push_back({{"location", LocationOf(analysis, file.includedAt)},
                                   {"message", "included from here"}});
            }
            top = f;
        }
        if (!related.empty()) diagnostic["relatedInformation"] = related;
        found[UriOfFile(analysis, message.source)].push_back(diagnostic);
        // True only for a message from an included file whose chain starts at a line of the
        // document itself.
        if (message.source != 0 && analysis.files[top].includedAt.file == 0) {
            json here = diagnostic;
            here["range"] = Range(analysis, analysis.files[top].includedAt);
            here["message"] = "in " + analysis.files[message.source].name + ": " + message.text;
            // Replaces the include chain copied from diagnostic with a link to where the message
            // really is.
            here["relatedInformation"] = json::array({{{"location", LocationOf(analysis, where)}, {"message", message.text}}});
            found[document.uri].push_back(here);
        }
    }
    // The URIs this document reported on before and no longer does are cleared.
    for (auto& [target, owners] : m_diagnostics) {
        // If the last analysis reported on an included file and this one does not, that file gets
        // an empty list here, so old messages do not stay on it.
        if (owners.count(document.uri) != 0 && found.count(target) == 0) found[target] = json::array();
    }
    for (auto& [target, diagnostics] : found) {
        // Stored per target and per reporting document, since several open documents can include
        // the same file; only this document's share is replaced.
        m_diagnostics[target][document.uri] = std::move(diagnostics);
        Publish(target);
    }
}

// Each publishDiagnostics replaces the editor's whole list for a URI, so the shares of all owners
// are joined and sent together.
void Server::Publish(const std::string& uri) {
    json all = json::array();
    for (const auto& [owner, diagnostics] : m_diagnostics[uri]) {
        for (const json& d : diagnostics) all.push_back(d);
    }
    json params = {{"uri", uri}, {"diagnostics", all}};
    const auto open = m_documents.find(uri);
    // Only an open document has a version to report; for other files the field is left out.
    if (open != m_documents.end()) params["version"] = open->second.version;
    Notify("textDocument/publishDiagnostics", params);
}

}  // namespace lsp
