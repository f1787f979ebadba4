// The main dialog of VimboTool: link controls, program text and files, translate and
// download; the direct commands, phantom events and the other dialogs hook in here.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "brick_link.h"
#include "bytr.h"
#include "lang.h"
#include "program_file.h"
#include "resources.h"
#include "ui/dialog.h"
#include "ui/prompter.h"
#include "ui/threads.h"
#include "window_state.h"

class CFindBox;
class CProgramEdit;
class QMenu;

// Frees a command record list made by the assembler.
struct RecordListFree {
    void operator()(KRN_COMMANDRECORD* list) const { free_krncommandrecordlist(list); }
};
// A record list that a long exchange can hold on to while the window drops or replaces it.
using RecordList = std::shared_ptr<KRN_COMMANDRECORD>;
RecordList MakeRecordList(KRN_COMMANDRECORD* list);

// A command record of the tool's own: a copy of the command bytes, a zeroed reply buffer of
// replyCapacity bytes, and the reply size the brick is expected to send.
class ToolRecord final : public CCommandRecord {
public:
    ToolRecord(std::span<const unsigned char> command, uint32_t replyCapacity, uint32_t replyExpected);
    const unsigned char* ReplyBytes() const { return m_reply.get(); }

private:
    std::unique_ptr<unsigned char[]> m_reply;
};

// The text the status line shows for a result code: its name, then suffix when given.
QString ResultText(const char* suffix, KRNRESULT code);

// Assembles text against the brick's table. Appends the assembler's messages after its first
// (the "-> Proof" line) to messages, each ended by "\r\n", and replaces records by the
// assembled list (null when no block came out). True when the assembler finished and gave
// at least one block. An include not found elsewhere is looked for beside sourcePath, the
// file the text came from, when there is one.
bool TranslateText(const QByteArray& text, QString& messages, RecordList& records, int32_t brickKind,
                   const QString& sourcePath = {});

// Reads the brick's mode byte through g_pSession; power tells whether it is in Power mode
// (meaningful when the result is KRNOK).
KRNRESULT PollPowerMode(bool& power);

// Turns the messages of a translation into the result box's text, in place. True when they
// name an error, so that the text ends in " Translate failed".
bool FormatTranslationResult(QString& text);

class CToolDlg final : public ui::Dialog {
    Q_OBJECT

public:
    explicit CToolDlg(QWidget* parent = nullptr);
    ~CToolDlg() override;

    // The session check: true with a link open; else, when warn, the not-initialized box.
    bool CheckSession(bool warn);
    // Status line := the code's name and suffix; counts the code for the trouble notice.
    void ShowResult(const char* suffix, KRNRESULT code);
    // Sends command on g_pSession with a record of the tool's own and waits for the reply.
    // The caller has checked the session.
    static KRNRESULT ExchangeCommand(std::span<const unsigned char> command, uint32_t replyExpected);

    // Sends the brick the DirectEvent of event off the window thread and shows the result,
    // then runs shown with it; KRN_ERR_GENERIC, with nothing sent or shown, without a link.
    void SendPhantomEvent(uint16_t event, std::function<void(KRNRESULT)> shown = {});

    // Handlers that other dialogs run too.
    void OnRun();
    void OnStop();
    bool OnTranslate();
    bool QuerySaveProgram();

    // The result box's text (CR LF line ends are shown as line breaks).
    void SetResult(const QString& text);
    const QString& Result() const { return m_resultText; }

    // True while an exchange runs off the window thread or waits for its turn; the sending
    // controls are then disabled. Exchange runs work off the window thread and done on it
    // afterwards. Exchanges run one at a time in the order they were asked for, so a command
    // never overtakes an earlier one; one asked for from done keeps the dialog busy.
    bool Busy() const { return m_nBusy > 0; }
    void Exchange(std::function<void()> work, std::function<void()> done);
    // Sends command off the window thread and shows its result `reports` times; the caller
    // has checked the session.
    void SendAndShow(std::span<const unsigned char> command, int reports = 1);

    // State the other Parts of the tool read.
    bool AutoInclude() const { return m_bAutoInclude; }
    bool BeaconOn() const { return m_bBeaconOn; }
    bool FirmwareUnlocked() const { return m_bFirmwareUnlocked; }
    const RecordList& ProgramRecords() const { return m_pProgramRecords; }
    RecordList m_pDirectRecords[3];

    const QIcon& Icon() const { return m_hIcon; }
    CProgramEdit* ProgramEdit() const { return m_program; }

    // The editor's line indicator, refreshed from the caret.
    void UpdateLineIndicator();

    // Opens the program file at path as Open does after its file dialog, asking the save
    // question first.
    void OpenFile(const QString& path);
    // The files opened or saved last, most recent first.
    const QStringList& RecentFiles() const { return m_recentFiles; }
    void SetRecentFiles(const QStringList& files);
    // The program file's full path, "" before one is opened or saved.
    const QString& ProgramPath() const { return m_path; }

protected:
    QWidget* MakeControl(const ui::ControlRow& row) override;
    void OnOK() override;
    // Escape never closes the main dialog; it stops a download that is running.
    void OnCancel() override { StopDownload(); }
    bool OnClose() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void Route();

    // Link controls.
    void OnInitUmbrel();
    void OnCloseUmbrel();
    void ClosedUmbrel(KRNRESULT r);
    // Closes the link without leaving the window thread, as the window goes.
    void CloseUmbrelNow();
    void OnUnlockFw();
    void UnlockedAtInit(KRNRESULT unlock);
    // While the link opens, notes whether the user puts the focus anywhere in the window.
    void WatchFocus(bool watch);
    void ReportUnlock(KRNRESULT unlock);
    void OnRange(int id, unsigned char power);
    void OnPower();
    void OnStandAlone();
    void OnSinglePing();
    void OnBeacon();
    void StopBeacon();
    void TroubleNotice();
    void StartNextExchange();

    // Program text and files.
    void OnOpen();
    void OnSave();
    void OnClear();
    void OnAutoInclude();
    void SetProgramText(const QString& text);
    // Reads path into the editor; false, after the read-failure box, when it cannot.
    bool LoadFile(const QString& path);
    // Writes the editor's text to path, as Save does after its file dialog.
    void SaveTo(const QString& path);

    // The window's title, keys, recent files and find box.
    void SetUpDesktop();
    void UpdateTitle();
    // The editor now shows the file at path ("" for none), unchanged.
    void ProgramFileChanged(const QString& path);
    void AddRecentFiles(QMenu& menu);
    void OnSaveToFile();
    void OnFind();
    void FindAgain(bool backward);
    // After a translation: the program editor marks the lines of its messages.
    void MarkMessages();
    // Leads from the result box's line (from 0) to the place its message points at.
    void OnResultLine(int line);
    // A source the program includes, read-only, at line (from 1) with its messages marked.
    void ShowIncludedFile(int file, int line);

    // Translate and download.
    // What OnTranslate does; `failed` tells whether the assembler reported errors.
    bool TranslateProgram(bool& failed);
    void OnDownload();
    void DownloadTranslated();
    // Ends a running download before its next record.
    void StopDownload();
    // Before the window closes: true when no download runs; else asks whether to stop it and
    // quit, and the window closes once it has stopped.
    bool StopDownloadFirst();

    void OnAbout();

    // Direct commands and phantom events; box is 1, 2 or 3.
    void RouteDirectCommands();
    bool OnTranslateDC(int box);
    void OnDirect(int box);
    // The assembler's input for an editor's text: the include line when asked for, the text
    // in the program file's encoding, and a last line end.
    QByteArray AssemblerSource(const QString& text) const;

    int32_t m_nBrickKind = BRICK_VIMBO;
    QIcon m_hIcon;
    bool m_bBeaconOn = false;
    bool m_bFirmwareUnlocked = false;
    bool m_bSaveCancelled = false;
    QString m_szLastDir;
    bool m_bAutoInclude = true;
    RecordList m_pProgramRecords;
    ProgramFile m_file;  // how the loaded file was encoded, so Save writes it back the same way
    CProgramEdit* m_program = nullptr;
    QString m_resultText;
    QString m_path;
    QStringList m_recentFiles;
    QPointer<CFindBox> m_find;
    lang::Analysis m_translated;  // what the language services saw of the last translation

    struct PendingExchange {
        std::function<void()> work;
        std::function<void()> done;
    };
    int m_nBusy = 0;
    std::deque<PendingExchange> m_exchanges;  // the one running first, then those waiting
    bool m_bExchangeRunning = false;
    bool m_bFocusPlaced = false;
    std::shared_ptr<std::atomic<bool>> m_stopDownload;  // while a download runs; set: stop it
    bool m_bQuitAfterDownload = false;  // by a click or a key while WatchFocus watched
    ui::Worker m_pWorkerThread;  // the beacon worker
    ui::Worker m_exchangeWorker;
};

// The main dialog while it exists.
extern CToolDlg* g_pMainDlg;
// Keeps the beacon worker sending.
extern std::atomic<bool> g_bBeaconRun;
// Counts KRN_ERR_PROT_EXCEEDRETRIES results for the trouble notice.
extern int32_t g_nRetryFailures;
