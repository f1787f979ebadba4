// The commands on the brick: translate, download and run, through the link set-up VimboDOS
// uses (VIMBO_PORT, the virtual brick "sim" included), with progress and the brick's answer
// reported to the editor.
#include <cstdio>
#include <memory>

#include "blt.h"
#include "brick_download.h"
#include "brick_link.h"
#include "krncomm.h"
#include "server.h"

namespace lsp {
namespace {

constexpr unsigned char kStartTaskOpcode = 0x71;
constexpr int kMessageError = 1;
constexpr int kMessageInfo = 3;

struct RecordListFree {
    void operator()(KRN_COMMANDRECORD* list) const { free_krncommandrecordlist(list); }
};
struct BlockListFree {
    void operator()(_bcl* list) const { free_bytecodelist(list); }
};
struct SessionRelease {
    void operator()(IKrnSession* session) const { session->Release(); }
};

bool Failed(KRNRESULT result) { return result < 0; }

bool Clean(const lang::Analysis& analysis) { return analysis.result == 0 && analysis.messages.empty(); }

std::string RecordName(const lang::Record& record) {
    if (record.kind == BCL_TASK) return "task " + std::to_string(record.id);
    if (record.kind == BCL_SUB) return "sub " + std::to_string(record.id);
    return "command";
}

std::string Assembled(const lang::Analysis& analysis) {
    std::string text;
    for (const lang::Record& record : analysis.records) {
        if (record.kind == BCL_COMMAND) continue;
        text += (text.empty() ? "" : ", ") + RecordName(record) + " (" + std::to_string(record.bytes.size()) + " bytes)";
    }
    return text.empty() ? "direct commands only" : text;
}

}  // namespace

void Server::ShowMessage(int type, const std::string& text) { Notify("window/showMessage", {{"type", type}, {"message", text}}); }

void Server::Progress(const json& token, const json& value) {
    if (!token.is_null()) Notify("$/progress", {{"token", token}, {"value", value}});
}

json Server::ExecuteCommand(const json& params) {
    const std::string command = params.at("command").get<std::string>();
    const json arguments = params.value("arguments", json::array());
    if (!arguments.is_array() || arguments.empty() || !arguments[0].is_string()) {
        throw BadParams{command + " takes the document's URI first"};
    }
    Document& document = DocumentOf(json{{"textDocument", {{"uri", arguments[0]}}}});
    if (command == "vimbo.translate") return Translate(document);
    if (command != "vimbo.download" && command != "vimbo.run") throw BadParams{"no command " + command};
    json token = params.value("workDoneToken", json(nullptr));
    if (token.is_null() && m_clientProgress) {
        token = "vimbo-progress-" + std::to_string(++m_progressCount);
        m_send(json{{"jsonrpc", "2.0"},
                    {"id", "vimbo-" + std::to_string(++m_requestCount)},
                    {"method", "window/workDoneProgress/create"},
                    {"params", {{"token", token}}}});
    }
    if (command == "vimbo.run") {
        if (arguments.size() < 2 || !arguments[1].is_number_integer()) throw BadParams{"vimbo.run takes the URI and a task number"};
        return Download(document, token, arguments[1].get<int>());
    }
    return Download(document, token, std::nullopt);
}

// Assembles the document again and says what came of it, as bytr would.
json Server::Translate(Document& document) {
    Analyse(document);
    PublishDiagnostics(document);
    const lang::Analysis& a = document.translation->Result();
    json blocks = json::array();
    for (const lang::Record& record : a.records) {
        blocks.push_back({{"kind", record.kind == BCL_TASK ? "task" : record.kind == BCL_SUB ? "sub" : "command"},
                          {"number", record.id},
                          {"size", record.bytes.size()},
                          {"calls", record.calls},
                          {"bytes", record.bytes}});
    }
    const std::string name = a.files[0].name.substr(a.files[0].name.rfind('/') + 1);
    if (Clean(a)) {
        ShowMessage(kMessageInfo, name + ": " + Assembled(a));
    } else {
        ShowMessage(kMessageError, name + " did not assemble cleanly: " + std::to_string(a.messages.size()) +
                                       (a.messages.size() == 1 ? " message" : " messages"));
    }
    return {{"clean", Clean(a)}, {"blocks", blocks}, {"messages", a.printed}};
}

// Sends every block and command of a clean translation to the brick, one record at a time
// so that the editor sees the progress, then starts the task when run names one.
json Server::Download(Document& document, const json& token, std::optional<int> run) {
    Analyse(document);
    PublishDiagnostics(document);
    const lang::Analysis& a = document.translation->Result();
    const auto fail = [&](const std::string& text) {
        Progress(token, {{"kind", "end"}, {"message", text}});
        ShowMessage(kMessageError, text);
        return json{{"done", false}, {"message", text}};
    };
    Progress(token, {{"kind", "begin"}, {"title", run ? "Run on the brick" : "Download to the brick"}, {"percentage", 0}});
    if (!Clean(a)) return fail("Error: Vimbo communication aborted (the program has errors or warnings)");

    // The block list as translate made it, for the download helpers of the kernel.
    std::vector<_bcl> list(a.records.size());
    std::vector<std::vector<uint8_t>> bytes;
    bytes.reserve(a.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) {
        const lang::Record& r = a.records[i];
        bytes.push_back(r.bytes);
        list[i] = {r.kind, r.id, static_cast<uint32_t>(r.bytes.size()), r.calls, r.replySize, bytes.back().data(),
                   i + 1 < list.size() ? &list[i + 1] : nullptr};
    }
    const std::unique_ptr<_bcl, BlockListFree> split(
        split_bytecodelist(list.empty() ? nullptr : list.data(), static_cast<uint16_t>(pvimboblt->maxTransferSize)));
    const std::unique_ptr<KRN_COMMANDRECORD, RecordListFree> records(convert_bytecodelist(split.get()));

    const std::optional<std::string> key = UnlockKey(BRICK_VIMBO);
    if (!key) {
        const KeySetting setting = UnlockKeySetting(BRICK_VIMBO);
        return fail("Error: The setting " + std::string(setting.name) + " is not a key of " +
                    std::to_string(setting.length) + " ASCII characters; correct or remove it");
    }
    const std::unique_ptr<IKrnSession, SessionRelease> session(CreateSession(BRICK_VIMBO));
    if (!session) return fail("Error: Could not detect Vimbo brick");
    CBrickLink link(session.get());
    Progress(token, {{"kind", "report"}, {"message", "looking for the brick"}, {"percentage", 0}});
    if (Failed(link.Detect())) return fail("Error: Could not detect Vimbo brick");
    if (Failed(link.Connect())) return fail("Error: Could not connect to Vimbo brick");
    if (Failed(link.SendCommand(kUnlockOpcode, key->data(), static_cast<uint32_t>(key->size()), nullptr, kUnlockReplyLength))) {
        link.Disconnect();
        return fail("Error: Could not unlock Vimbo brick");
    }
    link.Configure(1, 0);

    size_t total = 0;
    for (KRN_COMMANDRECORD* r = records.get(); r != nullptr; r = r->next) ++total;
    size_t sent = 0;
    for (KRN_COMMANDRECORD* r = records.get(); r != nullptr; r = r->next) {
        KRN_COMMANDRECORD* const next = r->next;
        r->next = nullptr;
        const DownloadOutcome outcome = DownloadRecords(*session, r);
        r->next = next;
        if (outcome.result == KRN_ERR_SENDCOMMAND) {
            link.Disconnect();
            return fail("Error: Download to Vimbo brick stopped at a record the brick did not accept");
        }
        if (Failed(outcome.result)) {
            link.Disconnect();
            return fail(std::string("Error: Download to Vimbo brick failed (") + KrnResultName(outcome.result) + ")");
        }
        ++sent;
        Progress(token, {{"kind", "report"},
                         {"message", std::to_string(sent) + " of " + std::to_string(total) + " records"},
                         {"percentage", total == 0 ? 100 : static_cast<int>(100 * sent / total)}});
    }
    std::string text = "Download complete: " + Assembled(a);
    json result = {{"done", true}};
    if (run) {
        const unsigned char task = static_cast<unsigned char>(*run);
        unsigned char reply = 0;
        const KRNRESULT started = link.SendCommand(kStartTaskOpcode, &task, 1, &reply, 1);
        if (Failed(started)) {
            link.Disconnect();
            return fail("Error: Could not start task " + std::to_string(*run) + " (" + KrnResultName(started) + ")");
        }
        char answer[8];
        std::snprintf(answer, sizeof answer, "0x%02X", reply);
        text += "; task " + std::to_string(*run) + " started, the brick answered " + answer;
        result["reply"] = reply;
    }
    link.Disconnect();
    Progress(token, {{"kind", "end"}, {"message", text}});
    ShowMessage(kMessageInfo, text);
    result["message"] = text;
    return result;
}

}  // namespace lsp
