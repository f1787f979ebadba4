// Translate, Download, Run and Stop of the main program, and the assembling steps shared
// with the direct command boxes.
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <QStringList>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "blt.h"
#include "brick_download.h"
#include "krncomm.h"
#include "registry.h"
#include "streams.h"
#include "tool_dlg.h"

namespace {

constexpr uint16_t kChunkSize = 20;
constexpr const char* kIncludeLines = "#include \"vimbodef.h\"\n#line 1\n";
constexpr const char* kEmptyProgram = "<- Main User Program text field is empty\r\n";
constexpr const char* kTranslateFailed = " Translate failed";
constexpr const char* kEmptyDownload = "The program is empty. Delete every task and subroutine on the Vimbo?";
constexpr const char* kNotPowerMode =
    "The Vimbo must be in Power Mode in order to download.\nPress the \"Power\" button in the \"Kerno Mode\" section.";

constexpr unsigned char kDeleteAllTasks[] = {0x40};
constexpr unsigned char kDeleteAllSubs[] = {0x70};
constexpr unsigned char kStartTask0[] = {0x71, 0x00};
constexpr unsigned char kStopAllTasks[] = {0x50};
constexpr unsigned char kOutputsFloat[] = {0x21, 0x47};
constexpr unsigned char kPollMode[] = {0x63, 0x2A, 0x01, 0x04};
constexpr uint32_t kPollReplyCapacity = 20;
constexpr uint32_t kPollReplyExpected = 5;
constexpr unsigned char kPowerModeBit = 0x02;

struct BlockListFree {
    void operator()(_bcl* list) const { free_bytecodelist(list); }
};
using BlockList = std::unique_ptr<_bcl, BlockListFree>;

// A message text of the assembler: UTF-8 when it is, else Latin-1 like the file it quotes.
QString MessageText(const _bcl& message) {
    const char* data = reinterpret_cast<const char*>(message.data);
    const QByteArray bytes(data, data ? static_cast<qsizetype>(qstrnlen(data, message.size)) : 0);
    // Stateless makes a sequence cut off at the end count as an error. decode converts only when
    // assigned to the QString, so hasError is asked afterwards. A lone byte E9, for example, is
    // not valid UTF-8 and comes out as the Latin-1 é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Whether a line of text includes vimbodef.h itself: the check box's include would then define
// every name a second time.
bool IncludesVimbodef(const QString& text) {
    static const QRegularExpression include(QStringLiteral(R"(^[ \t]*#[ \t]*include[ \t]*["<]vimbodef\.h[">])"),
                                            QRegularExpression::MultilineOption |
                                                QRegularExpression::CaseInsensitiveOption);
    return include.match(text).hasMatch();
}

}  // namespace

// The deleter travels with the pointer, so whichever holder lets go last frees the list, be it the
// window or a running exchange.
RecordList MakeRecordList(KRN_COMMANDRECORD* list) { return RecordList(list, RecordListFree{}); }

bool TranslateText(const QByteArray& text, QString& messages, RecordList& records, int32_t brickKind,
                   const QString& sourcePath) {
    records.reset();
    QByteArray source = text;
    source.replace('\r', ' ');

    CMemoryReader reader;
    reader.SetName("Proof");
    reader.Open(source.constData());
    CFileWriter writer;
    CFileRegistry registry(IncludeSearch{{}, QFile::encodeName(sourcePath).toStdString()});
    _bcl* blockList = nullptr;
    _bcl* messageList = nullptr;
    uint32_t r = 0;
    if (brickKind == BRICK_VIMBO) {
        r = translate(pvimboblt, &registry, &reader, &writer, &blockList, &messageList);
    }
    BlockList blocks(blockList);
    const BlockList messageRecords(messageList);

    for (const _bcl* m = messageRecords ? messageRecords->next : nullptr; m; m = m->next) {
        messages += MessageText(*m);
        messages += QStringLiteral("\r\n");
    }
    const bool anyBlock = blocks != nullptr;
    if (anyBlock) {
        const BlockList split(split_bytecodelist(blocks.get(), kChunkSize));
        blocks.reset();
        records = MakeRecordList(convert_bytecodelist(split.get()));
    }
    messages.replace(QStringLiteral("\n\r\n"), QStringLiteral("\r\n"));
    return r != 0xFFFFFFFFu && anyBlock;
}

bool FormatTranslationResult(QString& text) {
    // Takes off the line end after the last message, so "ok" with CR LF becomes "ok Success". The
    // search for "Error" is case sensitive and covers the whole text.
    if (text.size() >= 2) text.chop(2);
    if (!text.contains(QStringLiteral("Error"))) {
        text += QStringLiteral(" Success");
        return false;
    }
    text = QStringLiteral("Error(s) found. Scroll down to view.\r\n") + text + QString::fromUtf8(kTranslateFailed);
    return true;
}

QByteArray CToolDlg::AssemblerSource(const QString& text) const {
    QByteArray source = m_bAutoInclude && !IncludesVimbodef(text) ? QByteArray(kIncludeLines) : QByteArray();
    // The assembler reads the text in the file's encoding, with LF line ends.
    source += EncodeText(text, m_file.encoding);
    source += '\n';
    return source;
}

bool CToolDlg::TranslateProgram(bool& failed) {
    failed = false;
    const QString text = Text(IDC_PROGRAM);
    if (text.isEmpty()) {
        SetResult(QString::fromUtf8(kEmptyProgram));
        return true;
    }
    QString messages;
    const bool ok = TranslateText(AssemblerSource(text), messages, m_pProgramRecords, m_nBrickKind, m_path);
    failed = FormatTranslationResult(messages);
    SetResult(messages);
    MarkMessages();
    if (ok) Enable(IDC_DOWNLOAD, true);
    return ok;
}

bool CToolDlg::OnTranslate() {
    bool failed = false;
    return TranslateProgram(failed);
}

KRNRESULT PollPowerMode(bool& power) {
    ToolRecord record(kPollMode, kPollReplyCapacity, kPollReplyExpected);
    int32_t out = 0;
    const KRNRESULT r = g_pSession->ExecuteList(&record, &out, 0);
    // The reply buffer is zeroed and larger than this index, so the read stays within bounds even
    // after a failed exchange. A byte of 03 gives true, 01 gives false.
    power = (record.ReplyBytes()[1] & kPowerModeBit) != 0;
    return r;
}

void CToolDlg::OnDownload() {
    if (m_stopDownload) {  // the button reads "Stop" while the program goes to the brick
        StopDownload();
        return;
    }
    if (!CheckSession(true)) return;
    // With nothing to send, a download only wipes the brick: asked before anything is sent.
    if (Text(IDC_PROGRAM).isEmpty() && !m_pProgramRecords &&
        ui::Ask(this, QString::fromUtf8(kEmptyDownload), ui::Buttons::YesNo, ui::Icon::Exclamation) != ui::Answer::Yes) {
        SetText(IDC_STATUS, QStringLiteral("Nothing downloaded"));
        return;
    }
    auto poll = std::make_shared<std::pair<KRNRESULT, bool>>(KRNOK, false);
    Exchange([poll] { poll->first = PollPowerMode(poll->second); },
             [this, poll] {
                 if (poll->first != KRNOK) {
                     ShowResult(nullptr, poll->first);
                     return;
                 }
                 if (!poll->second) {
                     ui::Ask(this, QString::fromUtf8(kNotPowerMode), ui::Buttons::Ok, ui::Icon::Exclamation);
                     return;
                 }
                 // Translate before anything is wiped: a text that does not assemble leaves
                 // the brick as it was.
                 const bool empty = Text(IDC_PROGRAM).isEmpty();
                 bool failed = false;
                 TranslateProgram(failed);
                 if (!empty && (failed || !m_pProgramRecords)) {
                     SetText(IDC_STATUS, QStringLiteral("Nothing downloaded"));
                     return;
                 }
                 DownloadTranslated();
             });
}

namespace {

struct DownloadResult {
    KRNRESULT tasks = KRNOK;
    KRNRESULT subs = KRNOK;
    KRNRESULT sent = KRNOK;
    std::string refusal;  // what the brick answered to the record it did not accept
    KRN_COMMANDRECORD* stopped = nullptr;  // the first record a stop kept from being sent
};

int CountRecords(const KRN_COMMANDRECORD* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

const char* Mnemonic(const KRN_COMMANDRECORD& record) {
    const BltCommand* command = nullptr;
    const int32_t opcode = record.commandLength > 0 ? record.command[0] : -1;
    return pvimboblt->FindOpcode(opcode, &command, nullptr) >= 0 && command ? command->mnemonic : nullptr;
}

// Sends records through the shared download step one at a time, so that the window can show
// how far it is and a stop can end it before any record; stops where the step stops.
void SendProgram(KRN_COMMANDRECORD* records, DownloadResult& result, const std::atomic<bool>& stop,
                 const std::function<void(int)>& progress) {
    BlockName block;
    int sent = 0;
    for (KRN_COMMANDRECORD* r = records; r; r = r->next) {
        if (stop) {
            result.stopped = r;
            return;
        }
        block.Follow(*r);
        KRN_COMMANDRECORD* next = r->next;
        r->next = nullptr;
        const DownloadOutcome outcome = DownloadRecords(*g_pSession, r);
        r->next = next;
        progress(++sent);
        if (!outcome.Complete()) {
            result.sent = outcome.result;
            if (outcome.result == KRN_ERR_SENDCOMMAND) result.refusal = RefusalText(*r, block, Mnemonic(*r));
            return;
        }
    }
}

// What a stopped download left on the brick: "task 0, sub 1", or "none of the program".
QString HeldText(const KRN_COMMANDRECORD* records, KRN_COMMANDRECORD* stopped) {
    // The record a stop kept back changed nothing on the brick, as one it refused.
    DownloadOutcome outcome;
    outcome.result = KRN_ERR_SENDCOMMAND;
    outcome.stopped = stopped;
    outcome.check = ReplyCheck::kRefused;
    QStringList held;
    for (const HeldBlock& block : HeldBlocks(records, outcome)) {
        if (block.held == BlockHeld::kYes) held << QStringLiteral("%1 %2").arg(block.name.kind).arg(block.name.number);
    }
    return held.isEmpty() ? QStringLiteral("none of the program") : held.join(QStringLiteral(", "));
}

}  // namespace

void CToolDlg::StopDownload() {
    if (!m_stopDownload || *m_stopDownload) return;
    *m_stopDownload = true;
    SetText(IDC_STATUS, QStringLiteral("Stopping the download..."));
}

bool CToolDlg::StopDownloadFirst() {
    if (!m_stopDownload) return true;
    if (ui::Ask(this, QStringLiteral("A download is running. Stop it and quit?"), ui::Buttons::YesNo,
                ui::Icon::Exclamation) == ui::Answer::Yes) {
        StopDownload();
        m_bQuitAfterDownload = true;
    }
    return false;
}

// Wipes the brick and sends the translated program, the status line counting the records.
// While it runs the Download button reads "Stop".
void CToolDlg::DownloadTranslated() {
    auto result = std::make_shared<DownloadResult>();
    RecordList records = m_pProgramRecords;
    const int total = CountRecords(records.get());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stopDownload = stop;
    SetText(IDC_DOWNLOAD, QStringLiteral("Stop"));
    SetLocked(IDC_DOWNLOAD, false);
    Exchange(
        [this, result, records, total, stop] {
            result->tasks = ExchangeCommand(kDeleteAllTasks, 1);
            result->subs = ExchangeCommand(kDeleteAllSubs, 1);
            ui::PostTo(this, [this, result] {
                ShowResult(nullptr, result->tasks);
                ShowResult(nullptr, result->subs);
            });
            SendProgram(records.get(), *result, *stop, [this, total, stop](int sent) {
                ui::PostTo(this, [this, sent, total, stop] {
                    if (!*stop) SetText(IDC_STATUS, QStringLiteral("Downloading... %1 of %2").arg(sent).arg(total));
                });
            });
        },
        [this, result, records] {
            m_stopDownload.reset();
            SetText(IDC_DOWNLOAD, QStringLiteral("Download"));
            // Done runs before the exchange counts as ended: one still to come keeps it locked.
            if (m_nBusy > 1) SetLocked(IDC_DOWNLOAD, true);
            if (m_bQuitAfterDownload) {
                m_bQuitAfterDownload = false;
                Post([this] { OnOK(); });
            }
            if (result->stopped) {
                SetText(IDC_STATUS, QStringLiteral("Download stopped; the Vimbo holds ") +
                                        HeldText(records.get(), result->stopped));
            } else if (!records) {
                ShowResult(nullptr, KRNOK);
            } else if (result->sent != KRNOK) {
                ShowResult(nullptr, result->sent);
                if (!result->refusal.empty()) {
                    QString refusal = QString::fromStdString(result->refusal).trimmed();
                    SetResult(Result() + QStringLiteral("\r\n") + refusal);
                }
            } else {
                ShowResult(", Download complete", KRNOK);
            }
        });
}

void CToolDlg::OnRun() {
    // Shown twice, by the start-task operation and here: the notice counts both, so one Run out of retries raises it.
    if (CheckSession(true)) SendAndShow(kStartTask0, 2);
}

void CToolDlg::OnStop() {
    if (!CheckSession(true)) return;
    auto r = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([r] {
                 ExchangeCommand(kStopAllTasks, 1);
                 *r = ExchangeCommand(kOutputsFloat, 1);
             },
             [this, r] { ShowResult(nullptr, *r); });
}
