// The language server: documents the editor holds open, their analyses, and the answer to
// every request of the protocol that the server offers.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lang.h"
#include "protocol.h"

namespace lsp {

using nlohmann::json;

// Thrown inside the server when a request's parameters are not what its method takes, and
// answered as the protocol's invalid-params error; it never leaves the server.
struct BadParams {
    std::string what;
};

// What the editor said about where include files are and whether vimbodef.h comes first.
struct Settings {
    std::vector<std::string> includeFolders;
    bool autoInclude = false;
};

class Server {
public:
    // send takes every message the server sends, in order.
    explicit Server(std::function<void(const json&)> send);

    // Handles one message body as it came in. Never throws: a body that is not a message, or
    // a request that fails, is answered with a JSON-RPC error.
    void Receive(const std::string& body);
    // Answers a frame that was not one.
    void FramingError(const std::string& error);
    // Handles every frame the framer holds, until the server is to exit.
    void Drain(Framer& framer);

    bool Exiting() const { return m_exiting; }
    // 0 after shutdown and exit, 1 after an exit without shutdown.
    int ExitCode() const { return m_shutDown ? 0 : 1; }
    // The editor's process, from initialize: the server ends when it is gone.
    std::optional<long> ParentProcess() const { return m_parent; }

private:
    struct Document {
        std::string uri;
        std::string path;
        std::string text;
        int64_t version = 0;
        std::optional<lang::Translation> translation;
    };

    void Dispatch(const json& message);
    json Handle(const std::string& method, const json& params);
    void Notify(const std::string& method, const json& params);
    void Reply(const json& id, const json& result);
    void Error(const json& id, int code, const std::string& message);

    // Lifecycle and documents.
    json Initialize(const json& params);
    void Configure(const json& settings);
    void Open(const json& params);
    void Change(const json& params);
    void Close(const json& params);
    Document& DocumentOf(const json& params);
    const lang::Analysis& AnalysisOf(Document& document);
    void Analyse(Document& document);
    void PublishDiagnostics(Document& document);
    void Publish(const std::string& uri);

    // Features (features.cpp).
    json Hover(const json& params);
    json Completion(const json& params);
    json SignatureHelp(const json& params);
    json Definition(const json& params);
    json References(const json& params);
    json PrepareRename(const json& params);
    json Rename(const json& params);
    json DocumentSymbols(const json& params);
    json WorkspaceSymbols(const json& params);
    json SemanticTokens(const json& params, bool range);
    json InlayHints(const json& params);
    json CodeLenses(const json& params);

    // Commands on the brick (commands.cpp).
    json ExecuteCommand(const json& params);
    json Translate(Document& document);
    json Download(Document& document, const json& progress, std::optional<int> run);
    void Progress(const json& token, const json& value);
    void ShowMessage(int type, const std::string& text);

    // Places of the analysis as the protocol's.
    json Range(const lang::Analysis& analysis, const lang::Location& where) const;
    json LocationOf(const lang::Analysis& analysis, const lang::Location& where) const;
    std::string UriOfFile(const lang::Analysis& analysis, int32_t file) const;
    std::string TextOfFile(const lang::Analysis& analysis, int32_t file) const;
    // The position of params in the document, as the analysis counts: line and byte column.
    std::pair<int32_t, int32_t> PositionOf(const Document& document, const json& position) const;
    lang::Options OptionsFor(const Document& document) const;

    std::function<void(const json&)> m_send;
    std::map<std::string, Document> m_documents;  // by URI
    // Diagnostics by the document whose analysis found them, for each URI they are about.
    std::map<std::string, std::map<std::string, json>> m_diagnostics;
    Settings m_settings;
    bool m_initialized = false;
    bool m_shutDown = false;
    bool m_exiting = false;
    bool m_clientProgress = false;  // the editor takes progress the server begins
    int m_progressCount = 0;
    int m_requestCount = 0;          // ids of the server's own requests
    std::optional<long> m_parent;
};

}  // namespace lsp
