// The main dialog against the virtual brick on a pseudo-terminal: start-up with the automatic
// Init Umbrel, unlock and Power mode; the enabled states; the trouble notice; Single Ping;
// the beacon; Download, its refusals and its mended order; Run and Stop; the editor, Open,
// Save, Clear and Quit with the questions answered by the test.
#include <signal.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <future>
#include <memory>

#include "brick_fixture.h"
#include "file_label.h"
#include "program_edit.h"
#include "tool_dlg.h"
#include "ui/testing.h"

namespace {

using vimbo::sim::Brick;

// Detect and Connect each open the device with one exchange; the unlock comes next.
constexpr int64_t kCommandsBeforeUnlock = 2;
// Assembles to the two bytes 51 01, the value the download tests compare with what HeldTask
// returns. Tests that must leave the brick unchanged load this task first and then look for the
// same two bytes.
constexpr const char* kOneTask = "task 0\n        plays 1\nendt\n";
// The wait keeps task 0 running long enough for the Run test to see it run and then see Stop end
// it; kOneTask would be over too soon for that. 30000 units for five minutes makes one unit 10 ms.
constexpr const char* kWaitingTask = "task 0\n        wait 2, 30000\nendt\n";  // five minutes
// Task 0 is valid and the unknown opcode stands in task 1, so a download that sent tasks as they
// assembled would be noticed: "plays 2" would replace the "plays 1" already on the brick.
constexpr const char* kSecondTaskBroken = "task 0\n        plays 2\nendt\ntask 1\n        frob 1\nendt\n";
// Holds no task at all: the result text still ends in "Success", but OnTranslate returns false and
// there is nothing to send.
constexpr const char* kCommentsOnly = "; nothing here\n; at all\n";

// A file that cannot be opened gives a marker text, not an empty array, so a missing file cannot
// compare equal to an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// QVERIFY and QCOMPARE return from the function they stand in, so a failure here is recorded but
// the calling test runs on. They also need that function to return void.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The code bytes the brick holds for a task, or "none".
QByteArray HeldTask(BrickOnPty& brick, int task) {
    // The bytes are copied into a QByteArray inside the callback, so the result does not point
    // into the brick's block once With has returned. "none" tells a task that is not there from
    // one with an empty block.
    return brick.With([task](Brick& b) {
        const auto& block = b.Task(task);
        return block ? QByteArray(reinterpret_cast<const char*>(block->code.data()), qsizetype(block->code.size()))
                     : QByteArray("none");
    });
}

}  // namespace

// Every test gets a new brick, prompter and folder from init, but makes the dialog itself. That
// leaves it room to change the brick, the port or the script before the dialog starts. Tests that
// need the link call Start; the others construct CToolDlg directly. The prompter's scripted
// answers and file names are used up in the order given.
class ToolTest : public QObject {
    Q_OBJECT

    std::unique_ptr<BrickOnPty> brick;
    std::unique_ptr<ui::ScriptedPrompter> prompter;
    // Null until the test makes it, and null again after a test that destroys it itself, so
    // cleanup has to check.
    std::unique_ptr<CToolDlg> dialog;
    std::unique_ptr<QTemporaryDir> folder;

    // Clicks a button and waits until what it sent to the brick has been answered.
    void Click(int id) {
        auto* button = dialog->ControlAs<QAbstractButton>(id);
        // click() on a disabled button does nothing, so without this check a wrongly locked
        // control could pass unnoticed. The message carries the control's id. A failure returns
        // from this helper and not from the test that called it.
        QVERIFY2(button && button->isEnabled(), qPrintable(QString::number(id)));
        button->click();
        QVERIFY(Idle());
    }
    // The result tells whether the dialog became idle, so callers wrap it in QVERIFY; a dropped
    // result would let a test go on with an exchange still running.
    bool Idle() { return ui::WaitFor([&] { return !dialog->Busy(); }); }
    QString Status() const { return dialog->Text(IDC_STATUS); }
    // Text set this way counts as loaded, not as edited: Quit asks no save question about it.
    // Tests that need that question use TypeProgram.
    void SetProgram(const char* text) { dialog->SetText(IDC_PROGRAM, QString::fromUtf8(text)); }
    // The text as typed: a change that is not saved.
    void TypeProgram(const char* text) {
        // The insertion below goes in at the cursor, so the old text is removed first. It is the
        // insertion that makes the document count as changed.
        SetProgram("");
        dialog->ProgramEdit()->insertPlainText(QString::fromUtf8(text));
    }
    QString File(const char* name) const { return folder->filePath(QString::fromUtf8(name)); }
    // Starts the dialog and waits for the automatic Init Umbrel to finish.
    void Start() {
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        // Without this pass the dialog might not be busy yet, and Idle would return before the
        // start-up had begun.
        QCoreApplication::processEvents();  // runs the Init Umbrel that the dialog posted
        QVERIFY(Idle());
    }
    // Downloads text and waits for the end of it.
    void Download(const char* text) {
        // Leaves the outcome to the caller, since several tests expect a refusal. An empty text is
        // a case of its own: the tasks of the last translation are sent again.
        SetProgram(text);
        Click(IDC_DOWNLOAD);
        QVERIFY(Idle());
    }

private slots:
    void initTestCase() {
        qputenv("VIMBO_INCLUDE", VIMBO_EXAMPLES_DIR);
        // The default action of this signal ends the whole process. Ignored, it leaves the write
        // to fail with EFBIG, the "File too large" that FailedSaveKeepsTheOldFileAndTheWindow
        // looks for.
        signal(SIGXFSZ, SIG_IGN);  // a write past the file size limit fails instead
    }

    void init() {
        // This global outlives the dialog. An odd count left by an earlier test would shift the
        // every-second-failure pattern that TroubleNoticeAfterEverySecondExceededRetries expects.
        g_nRetryFailures = 0;
        brick = std::make_unique<BrickOnPty>();
        prompter = std::make_unique<ui::ScriptedPrompter>();
        folder = std::make_unique<QTemporaryDir>();
    }

    void cleanup() {
        // The dialog goes first, while the brick can still answer and the prompter can still take
        // its questions. The checks on the session and the link come after it, because ending the
        // dialog is what must close them.
        if (dialog) {
            dialog->SetText(IDC_PROGRAM, QString());  // no save question at the end
            dialog.reset();
        }
        QVERIFY(!g_pSession && !g_pLink);
        // An answer left over means that a question the test expected was not put, which the
        // test's own checks could miss.
        QCOMPARE(prompter->UnusedAnswers(), size_t(0));  // every scripted answer was asked for
        prompter.reset();
        brick.reset();
        folder.reset();
    }

    void StartUpOpensUnlocksAndSetsPowerMode() {
        // Starts from the opposite state, so that Power mode found on after the start-up proves
        // that the dialog set it.
        brick->With([](Brick& b) { b.SetPowerMode(false); });
        // Start is not used here: it would run the Init Umbrel at once, and the states before the
        // link is open could not be seen.
        dialog = std::make_unique<CToolDlg>();
        // The enabled states before the link is open.
        QCOMPARE(Status(), QStringLiteral("No activity"));
        QVERIFY(dialog->IsEnabled(IDC_INIT_UMBREL));
        QVERIFY(!dialog->IsEnabled(IDC_CLOSE_UMBREL));
        QVERIFY(dialog->IsEnabled(IDC_BRICK_SELECTION));
        QCOMPARE(dialog->Text(IDC_BEACON), QStringLiteral("Start Beacon"));
        QVERIFY(!dialog->IsChecked(IDC_SHORT) && dialog->IsChecked(IDC_LONG));
        QVERIFY(dialog->IsChecked(IDC_AUTO_INCLUDE));
        QCOMPARE(dialog->Text(IDC_LINE), QStringLiteral("1"));
        QCOMPARE(dialog->ControlAs<QComboBox>(IDC_BRICK_SELECTION)->currentText(), QStringLiteral("Vimbo"));

        dialog->show();
        // Until the events are processed the posted Init Umbrel has not run, so the checks above
        // still saw the closed state.
        QCoreApplication::processEvents();
        QVERIFY(Idle());
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        QVERIFY(g_pSession && g_pLink && dialog->FirmwareUnlocked());
        QVERIFY(brick->With([](Brick& b) { return b.Unlocked() && b.PowerMode(); }));
        QVERIFY(prompter->Boxes().empty());
        QCOMPARE(QApplication::focusWidget(), dialog->Control(IDC_OPEN));
        // After a successful Init Umbrel.
        QVERIFY(!dialog->IsEnabled(IDC_INIT_UMBREL));
        QVERIFY(dialog->IsEnabled(IDC_CLOSE_UMBREL));
        QVERIFY(!dialog->IsEnabled(IDC_BRICK_SELECTION));


        // After a successful Close Umbrel, and a second Init.
        Click(IDC_CLOSE_UMBREL);
        QCOMPARE(Status(), QStringLiteral("KRNOK from Close Session"));
        QVERIFY(!g_pSession && !g_pLink);
        QVERIFY(dialog->IsEnabled(IDC_INIT_UMBREL));
        QVERIFY(!dialog->IsEnabled(IDC_CLOSE_UMBREL));
        QVERIFY(dialog->IsEnabled(IDC_BRICK_SELECTION));
        Click(IDC_INIT_UMBREL);
        QVERIFY(Idle());
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        QVERIFY(!dialog->IsEnabled(IDC_INIT_UMBREL) && dialog->IsEnabled(IDC_CLOSE_UMBREL));
    }

    void LongExchangeLocksTheSendingControls() {
        Start();
        // Holds the exchange open until the test has looked at the locked controls, so the check
        // does not depend on how fast a real exchange would be.
        std::promise<void> release;
        // The lambda captures the future by copy, which a plain std::future does not allow; a
        // shared_future can be copied.
        std::shared_future<void> released = release.get_future().share();
        bool done = false;
        // The first callable blocks until set_value below, which this same thread calls later, so
        // it must not run inside this call. The second one has to have run by the time the dialog
        // is idle again.
        dialog->Exchange([released] { released.wait(); }, [&] { done = true; });
        QVERIFY(dialog->Busy());
        for (int id : {IDC_POWER, IDC_DOWNLOAD, IDC_CLOSE_UMBREL, IDC_SINGLE_PING, IDC_RUN}) QVERIFY(!dialog->IsEnabled(id));
        QVERIFY(dialog->IsEnabled(IDC_OPEN) && dialog->IsEnabled(IDC_PROGRAM));
        dialog->Enable(IDC_INIT_UMBREL, true);  // asked for while locked: applies afterwards
        release.set_value();
        QVERIFY(Idle());
        QVERIFY(done);
        // Init Umbrel was disabled while the link was open, so finding it enabled here shows that
        // the request made during the lock was kept and not overwritten when the lock ended.
        for (int id : {IDC_POWER, IDC_DOWNLOAD, IDC_CLOSE_UMBREL, IDC_INIT_UMBREL}) QVERIFY(dialog->IsEnabled(id));
    }

    void ModeAndRangeButtonsReachTheBrick() {
        Start();
        auto commands = [&] { return brick->With([](Brick& b) { return b.CommandCount(); }); };
        Click(IDC_STAND_ALONE);
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        QVERIFY(brick->With([](Brick& b) { return !b.PowerMode(); }));
        Click(IDC_POWER);
        QVERIFY(brick->With([](Brick& b) { return b.PowerMode(); }));
        // Short comes twice in a row so that its second click meets a button already checked. The
        // count must rise by exactly one each time, which rules out both a swallowed click and a
        // double send.
        for (int id : {IDC_SHORT, IDC_SHORT, IDC_LONG}) {  // a checked button sends again
            const uint64_t before = commands();
            Click(id);
            QCOMPARE(commands(), before + 1);
            QVERIFY(dialog->IsChecked(id));
            QCOMPARE(Status(), QStringLiteral("KRNOK"));
        }
    }

    void FailedUnlockAtStartClosesTheLinkAgain() {
        // Replaces the brick from init before the dialog starts. With the count at 2, the
        // exchanges of Detect and Connect go through and the third, the unlock, is the first to
        // fail.
        brick = std::make_unique<BrickOnPty>(kCommandsBeforeUnlock);
        Start();
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{QStringLiteral(
                     "Please be sure your Vimbo is turned on and within range.\nThen press \"Init Umbrel\".")});
        QVERIFY(!dialog->FirmwareUnlocked());
        QVERIFY(!g_pSession && !g_pLink);
        // The test presses nothing after Start, so this report comes from the dialog closing the
        // half-opened session by itself.
        QCOMPARE(Status(), QStringLiteral("KRNOK from Close Session"));
        QVERIFY(dialog->IsEnabled(IDC_INIT_UMBREL) && !dialog->IsEnabled(IDC_CLOSE_UMBREL));
    }

    void NoBrickGivesTheInitBoxAndTheSessionCheck() {
        // Has to come after init and before Start, because the automatic Init Umbrel is what tries
        // this port.
        qputenv("VIMBO_PORT", "/nonexistent/tty");
        Start();
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{QStringLiteral("Unable to initialize Umbrel. Please refer to Help.")});
        QCOMPARE(Status(), QStringLiteral("No activity"));
        QVERIFY(dialog->IsEnabled(IDC_INIT_UMBREL) && !dialog->IsEnabled(IDC_CLOSE_UMBREL));
        // These buttons stay enabled without a link, as Click checks, and answer with a box
        // instead. TakeTexts empties the list, so each pass sees just the box of its own button.
        for (int id : {IDC_POWER, IDC_SINGLE_PING, IDC_BEACON, IDC_DOWNLOAD, IDC_RUN, IDC_STOP}) {
            Click(id);
            QCOMPARE(prompter->TakeTexts(),
                     std::vector<QString>{QStringLiteral("Umbrel is not initialized. Press the \"Init Umbrel\" button.")});
        }
        QVERIFY(prompter->Boxes().empty());
    }

    void TroubleNoticeAfterEverySecondExceededRetries() {
        Start();
        brick->With([](Brick& b) { b.SwitchOff(); });
        const QString trouble = QStringLiteral(
            "Trouble communicating with the Vimbo.\nBe sure the Vimbo is turned on and within range of the "
            "tower.\n(You might also try pressing \"Close Umbrel\" and then \"Init Umbrel\".)");
        // Notices expected after each of four failures in a row: the first gives none, the second
        // one, the third none, the fourth one.
        const int expected[] = {0, 1, 0, 1};
        for (int notices : expected) {
            Click(IDC_POWER);
            QCOMPARE(Status(), QStringLiteral("KRN_ERR_PROT_EXCEEDRETRIES"));
            QTest::qWait(0);  // the notice is posted, not shown from inside the handler
            QCoreApplication::processEvents();
            QCOMPARE(prompter->TakeTexts().size(), size_t(notices));
        }
        // Run reports its result twice: one failure raises the notice at once.
        Click(IDC_RUN);
        QCoreApplication::processEvents();
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{trouble});
    }

    void SinglePingWithTheBrickOnAndOff() {
        Start();
        Click(IDC_SINGLE_PING);
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        QVERIFY(ui::WaitFor([&] { return brick->With([](Brick& b) { return b.Sounds(); }) == std::vector<uint8_t>{0}; }));
        brick->With([](Brick& b) { b.SwitchOff(); });
        Click(IDC_SINGLE_PING);
        QCOMPARE(Status(), QStringLiteral("KRN_ERR_PROT_EXCEEDRETRIES"));
        // Still the one sound from the first ping: the second, sent to a brick that is off, must
        // not have been played.
        QCOMPARE(brick->With([](Brick& b) { return b.Sounds().size(); }), size_t(1));
    }

    void BeaconStartsStopsAndEndsWithCloseUmbrel() {
        Start();
        auto sounds = [&] { return brick->With([](Brick& b) { return b.Sounds().size(); }); };
        Click(IDC_BEACON);
        QCOMPARE(dialog->Text(IDC_BEACON), QStringLiteral("Stop Beacon"));
        // One sound could come from a single ping; three show that the beacon repeats by itself.
        QVERIFY(ui::WaitFor([&] { return sounds() >= 3; }));
        Click(IDC_BEACON);
        QCOMPARE(dialog->Text(IDC_BEACON), QStringLiteral("Start Beacon"));
        const size_t stopped = sounds();
        Click(IDC_SINGLE_PING);  // a command that reaches the brick after the beacon's last
        // Exactly one more than when the beacon was stopped. A beacon command still on its way
        // would arrive before the ping and make the difference two or more.
        QCOMPARE(sounds(), stopped + 1);

        Click(IDC_BEACON);
        // The ping already brought the count to stopped + 1, so reaching stopped + 3 takes at
        // least two sounds from the restarted beacon.
        QVERIFY(ui::WaitFor([&] { return sounds() >= stopped + 3; }));
        Click(IDC_CLOSE_UMBREL);
        QCOMPARE(Status(), QStringLiteral("KRNOK from Close Session"));
        QVERIFY(!dialog->BeaconOn());
        QCOMPARE(dialog->Text(IDC_BEACON), QStringLiteral("Start Beacon"));
        const size_t closed = sounds();
        // Leaves time for a beacon that outlived the link to show itself in the count.
        QTest::qWait(100);
        QCOMPARE(sounds(), closed);
    }

    void DownloadLeavesTheProgramOnTheBrick() {
        Start();
        Download(kOneTask);
        QCOMPARE(Status(), QStringLiteral("KRNOK, Download complete"));
        QCOMPARE(HeldTask(*brick, 0), QByteArray("\x51\x01", 2));
        QVERIFY(dialog->Result().endsWith(QStringLiteral(" Success")));
        // QPixmap::save does not create folders, so the one for the picture has to be there first.
        QDir().mkpath(QStringLiteral(VIMBO_SHOT_DIR));
        QVERIFY(dialog->grab().save(QStringLiteral(VIMBO_SHOT_DIR "/vimbotool.png")));

        // Run starts task 0; Stop stops all tasks and lets the outputs float.
        Download(kWaitingTask);
        QCOMPARE(Status(), QStringLiteral("KRNOK, Download complete"));
        // Run on the brick directly, not through the tool, so that Stop has something to change.
        // 0x83 is 1000 0011: control value 2 in the top two bits, outputs A and B in the low ones,
        // the same layout as the 0x47 explained below.
        brick->With([](Brick& b) { b.Execute(std::vector<uint8_t>{0x21, 0x83}); });  // outputs A, B on
        Click(IDC_RUN);
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        QVERIFY(brick->With([](Brick& b) { return b.Running(0); }));
        Click(IDC_STOP);
        QCOMPARE(Status(), QStringLiteral("KRNOK"));
        // OnOffFloat 0x47: control value 1 in the top bits, on outputs A, B and C.
        QVERIFY(brick->With([](Brick& b) { return !b.Running(0) && (b.MotorStatus(0) & 0xC0) == 0x40 && (b.MotorStatus(1) & 0xC0) == 0x40; }));
    }

    void ClosingDuringADownloadWaitsForItAndClosesTheLink() {
        Start();
        SetProgram(kOneTask);
        // Pressed directly, because the Click helper would wait for the download to end. The Busy
        // check that follows makes sure the dialog really is destroyed in the middle of it.
        dialog->ControlAs<QAbstractButton>(IDC_DOWNLOAD)->click();
        QVERIFY(dialog->Busy());
        dialog.reset();  // cleanup checks that the link is gone
        QVERIFY(!g_pSession && !g_pLink);
    }

    void DownloadNeedsPowerMode() {
        Start();
        Download(kOneTask);
        // Changed on the brick itself, behind the dialog's back, so the refusal has to rest on the
        // brick's state and not on the button last pressed.
        brick->With([](Brick& b) { b.SetPowerMode(false); });
        // Another sound number than in kOneTask: had this text been sent, task 0 would no longer
        // hold 51 01.
        Download("task 0\n        plays 3\nendt\n");
        QCOMPARE(prompter->TakeTexts(),
                 std::vector<QString>{QStringLiteral("The Vimbo must be in Power Mode in order to download.\nPress the "
                                                     "\"Power\" button in the \"Kerno Mode\" section.")});
        QCOMPARE(prompter->Boxes().size(), size_t(0));
        QCOMPARE(HeldTask(*brick, 0), QByteArray("\x51\x01", 2));
    }

    void DownloadThatDoesNotAssembleLeavesTheBrickAlone_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("resultEnd");
        QTest::newRow("error in the second task") << QString::fromUtf8(kSecondTaskBroken) << QStringLiteral(" Translate failed");
        // This text translates without an error and still must not touch the brick: with no task
        // in it, a download would have nothing to put in place of the old program.
        QTest::newRow("comments only") << QString::fromUtf8(kCommentsOnly) << QStringLiteral(" Success");
    }
    void DownloadThatDoesNotAssembleLeavesTheBrickAlone() {
        QFETCH(QString, text);
        QFETCH(QString, resultEnd);
        Start();
        Download(kOneTask);
        // The temporary QByteArray lives until the end of this full expression, so the pointer
        // stays valid for the whole call.
        Download(text.toUtf8().constData());
        QCOMPARE(Status(), QStringLiteral("Nothing downloaded"));
        QVERIFY2(dialog->Result().endsWith(resultEnd), qPrintable(dialog->Result()));
        QCOMPARE(HeldTask(*brick, 0), QByteArray("\x51\x01", 2));
        QCOMPARE(HeldTask(*brick, 1), QByteArray("none"));
    }

    void DownloadTheBrickRefusesSaysSo() {
        Start();
        // Too little for the two code bytes of kOneTask. The text assembles, so the refusal comes
        // from the brick, and the result box names the task it concerns.
        brick->With([](Brick& b) { b.SetProgramMemory(1); });
        Download(kOneTask);
        QCOMPARE(Status(), QStringLiteral("KRN_ERR_SENDCOMMAND"));
        QVERIFY2(dialog->Result().endsWith(QStringLiteral("Not enough memory for task 0")), qPrintable(dialog->Result()));
        QCOMPARE(HeldTask(*brick, 0), QByteArray("none"));
    }

    void EmptyEditorDownloadsTheLastTranslation() {
        Start();
        Download(kOneTask);
        brick->With([](Brick& b) { b.Execute(std::vector<uint8_t>{0x40}); });
        // Emptying the editor does not discard the records of the last translation, and these are
        // what is sent. The result box says that the field is empty while the status still reports
        // a complete download.
        Download("");
        QCOMPARE(dialog->Result(), QStringLiteral("<- Main User Program text field is empty\r\n"));
        QCOMPARE(Status(), QStringLiteral("KRNOK, Download complete"));
        QCOMPARE(HeldTask(*brick, 0), QByteArray("\x51\x01", 2));
    }

    void CheckBoxAndErrorLinesFollowTheEditor() {
        // Translating needs no link, so Start is not called.
        dialog = std::make_unique<CToolDlg>();
        SetProgram("task 0\n        plays 1\n        frob 1\nendt\n");
        // "frob" stands on the third line of the editor's text. The same number is expected with
        // and without the automatic include, so the lines of the included file must not be counted
        // in.
        const QString error = QStringLiteral("Error - line 3   : Unknown opcode - 'frob'");
        for (bool include : {true, false}) {
            QCOMPARE(dialog->AutoInclude(), include);
            QCOMPARE(dialog->IsChecked(IDC_AUTO_INCLUDE), include);
            QVERIFY(!dialog->OnTranslate());
            const QString result = dialog->Result();
            QVERIFY2(result.startsWith(QStringLiteral("Error(s) found. Scroll down to view.\r\n")), qPrintable(result));
            QVERIFY2(result.contains(error), qPrintable(result));
            QCOMPARE(result.contains(QStringLiteral("vimbodef.h")), include);
            // Flips the box for the next pass: the first pass runs with the include on, the second
            // with it off, and the last click restores the initial state checked below.
            Click(IDC_AUTO_INCLUDE);
        }
        QVERIFY(dialog->AutoInclude() && dialog->IsChecked(IDC_AUTO_INCLUDE));
    }

    void TranslateReportsAndKeepsTheList() {
        dialog = std::make_unique<CToolDlg>();
        // Disabled by hand so that the checks can tell what a translation does to it: the
        // comments-only text leaves it disabled, the valid task enables it.
        dialog->Enable(IDC_DOWNLOAD, false);
        SetProgram(kCommentsOnly);
        QVERIFY(!dialog->OnTranslate());
        QVERIFY(!dialog->IsEnabled(IDC_DOWNLOAD));
        QVERIFY(!dialog->ProgramRecords());
        SetProgram(kOneTask);
        QVERIFY(dialog->OnTranslate());
        QVERIFY(dialog->IsEnabled(IDC_DOWNLOAD));
        QVERIFY(dialog->ProgramRecords());
        QVERIFY(dialog->Result().endsWith(QStringLiteral("Success: Task  0 assembled in 2 bytes\r\n<- Success")));
        SetProgram("");
        // An empty editor counts as success as long as an earlier translation left records.
        // EmptyEditorDownloadsTheLastTranslation relies on this.
        QVERIFY(dialog->OnTranslate());
        QVERIFY(dialog->ProgramRecords());
    }

    // An include beside the program's file is found wherever the tool was started from.
    void IncludeBesideTheProgramFileIsFound() {
        QFile program(folder->filePath(QStringLiteral("p.asm")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("task 0\n#include \"part.h\"\nendt\n");
        program.close();
        QFile part(folder->filePath(QStringLiteral("part.h")));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("        plays 1\n");
        part.close();
        // A precondition of the test: if the current folder were the program's own, the include
        // would be found there and nothing would be proved.
        QVERIFY(QDir::currentPath() != folder->path());
        dialog = std::make_unique<CToolDlg>();
        dialog->OpenFile(program.fileName());
        QVERIFY(dialog->OnTranslate());
        // The two bytes can come from nowhere but part.h, because the program file itself holds no
        // instruction.
        QVERIFY2(dialog->Result().contains(QStringLiteral("Success: Task  0 assembled in 2 bytes")),
                 qPrintable(dialog->Result()));
    }

    void OpenSaveGivesTheSameBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("appended");
        QTest::addColumn<QByteArray>("edited");
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows, and "\x9fe" would be read as one escape.
        QTest::newRow("UTF-8") << QByteArray("; gr\xc3\xbc\xc3\x9f" "e\ntask 0\n plays 1\nendt\n") << QStringLiteral("; \u00e9")
                               << QByteArray("; gr\xc3\xbc\xc3\x9f" "e\ntask 0\n plays 1\nendt\n; \xc3\xa9");
        // The byte fc cannot occur in UTF-8, so the file has to be read as Latin-1, and the added
        // letter must go out as the single byte e9, not as c3 a9. The a0 is a no-break space,
        // which QTextDocument::toPlainText turns into a plain space; it has to survive the round
        // trip.
        QTest::newRow("Latin-1") << QByteArray("; gr\xfc\xdf" "e\xa0!\ntask 0\nendt\n") << QStringLiteral("; \u00e9")
                                 << QByteArray("; gr\xfc\xdf" "e\xa0!\ntask 0\nendt\n; \xe9");
        // The newline inside the added text must become CRLF like the rest of the file.
        QTest::newRow("CRLF") << QByteArray("task 0\r\n plays 1\r\nendt\r\n") << QStringLiteral("x\ny")
                              << QByteArray("task 0\r\n plays 1\r\nendt\r\nx\r\ny");
        // Unedited, the file must come back with its three kinds of line end as they were. After
        // an edit all of them are written as LF, with the lone CR counting as a line end too.
        QTest::newRow("mixed line ends") << QByteArray("a\r\nb\nc\rd") << QStringLiteral("!")
                                         << QByteArray("a\nb\nc\nd!");
    }
    void OpenSaveGivesTheSameBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, appended);
        QFETCH(QByteArray, edited);
        dialog = std::make_unique<CToolDlg>();
        WriteAll(File("in.asm"), bytes);
        // Used in this order: the open, the save of the untouched text, and the save after the
        // edit. Save asks for a name every time, even with a file loaded.
        prompter->Files({File("in.asm"), File("same.asm"), File("edited.asm")});
        Click(IDC_OPEN);
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("in.asm"));
        QCOMPARE(dialog->Result(), QStringLiteral("<- OK"));
        Click(IDC_SAVE);
        QCOMPARE(ReadAll(File("same.asm")), bytes);
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("same.asm"));
        // insertPlainText writes at the cursor, and the expected bytes have the addition at the
        // very end.
        dialog->ProgramEdit()->moveCursor(QTextCursor::End);
        dialog->ProgramEdit()->insertPlainText(appended);
        Click(IDC_SAVE);
        QCOMPARE(ReadAll(File("edited.asm")), edited);
    }

    // A NUL byte marks a file that is not text: the user is asked, and the text ends there.
    void OpenStopsAtTheFirstNulByte() {
        dialog = std::make_unique<CToolDlg>();
        // The length is given because the literal holds a NUL, at which the one-argument
        // constructor would stop: 7 bytes for the first line, 2 for "en", the NUL, and 3 for the
        // rest make 13.
        WriteAll(File("nul.asm"), QByteArray("task 0\nen\0dt\n", 13));
        // No to the first question must leave the editor and the file name as they were; Yes to
        // the second loads the text up to the NUL.
        prompter->Answers({ui::Answer::No, ui::Answer::Yes});
        prompter->Files({File("nul.asm"), File("nul.asm")});
        Click(IDC_OPEN);
        QCOMPARE(dialog->Text(IDC_PROGRAM), QString());
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("No file loaded"));
        Click(IDC_OPEN);
        QCOMPARE(dialog->Text(IDC_PROGRAM), QStringLiteral("task 0\nen"));
        const QString question = QStringLiteral("nul.asm does not look like a program text: it holds bytes that are not "
                                                "text. Open it anyway?");
        QCOMPARE(prompter->TakeTexts(), (std::vector<QString>{question, question}));
    }

    void LongFileNameIsElidedInTheMiddle() {
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        const QString name = QStringLiteral("a_program_with_a_name_much_longer_than_the_label_is_wide_v2.asm");
        dialog->SetText(IDC_FILE_NAME, name);
        const auto* label = dialog->ControlAs<CFileLabel>(IDC_FILE_NAME);
        QVERIFY(label);
        const QString shown = label->ShownText();
        // 0x2026 is the ellipsis character. Both ends of the name have to stay readable, so the
        // version and the extension are not lost.
        QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith(QStringLiteral("a_pro")) &&
                     shown.endsWith(QStringLiteral("v2.asm")),
                 qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        // The shortening concerns the display alone: Text still gives the whole name to code that
        // reads it.
        QCOMPARE(dialog->Text(IDC_FILE_NAME), name);
        dialog->SetText(IDC_FILE_NAME, QStringLiteral("m.asm"));
        QCOMPARE(label->ShownText(), QStringLiteral("m.asm"));
    }

    void OpenAsksFirstAndCancelChangesNothing() {
        dialog = std::make_unique<CToolDlg>();
        TypeProgram("kept");
        dialog->SetText(IDC_FILE_NAME, QStringLiteral("old.asm"));
        // No file name is scripted, so the file dialog that follows the No counts as cancelled.
        // Both ways of backing out must leave the text and the name alone.
        prompter->Answers({ui::Answer::Cancel, ui::Answer::No});
        Click(IDC_OPEN);  // Cancel in the save question: no file dialog
        QVERIFY(prompter->FileRequests().empty());
        Click(IDC_OPEN);  // No, then Cancel in the file dialog
        QCOMPARE(prompter->TakeTexts(), (std::vector<QString>{QStringLiteral("Save changes to the program?"),
                                                              QStringLiteral("Save changes to the program?")}));
        QCOMPARE(prompter->FileRequests().size(), size_t(1));
        const ui::FileRequest& request = prompter->FileRequests()[0];
        QVERIFY(!request.save && request.mustExist);
        QCOMPARE(request.filter, QStringLiteral("BYTR Files (*.asm)|*.asm|All Files (*.*)|*.*||"));
        QCOMPARE(dialog->Text(IDC_PROGRAM), QStringLiteral("kept"));
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("old.asm"));
        QCOMPARE(dialog->Result(), QStringLiteral("<- OK"));
    }

    void OpenOfAnUnreadableFileNamesItAndItsReason() {
        dialog = std::make_unique<CToolDlg>();
        prompter->Files({File("missing.asm")});
        Click(IDC_OPEN);
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{QStringLiteral("Unable to read file - missing.asm\nNo such file or directory")});
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("No file loaded"));
    }

    void SaveKeepsFoldersAndTheCancelledFlag() {
        dialog = std::make_unique<CToolDlg>();
        // Saving changes the current folder of the whole process, so it is put back at the end for
        // the tests that follow.
        const QString before = QDir::currentPath();
        SetProgram(kOneTask);
        prompter->Files({File("prog.asm")});
        Click(IDC_SAVE);
        QCOMPARE(ReadAll(File("prog.asm")), QByteArray(kOneTask));
        // The saved file's folder stays current; the next dialog starts there.
        QCOMPARE(QDir::currentPath(), QDir(folder->path()).canonicalPath());
        // Replacing a file keeps its permissions.
        const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(File("prog.asm"), own));
        SetProgram(kSecondTaskBroken);
        prompter->Files({File("prog.asm")});
        Click(IDC_SAVE);
        QCOMPARE(ReadAll(File("prog.asm")), QByteArray(kSecondTaskBroken));
        // QFile::permissions also reports what the current user may do, in the User flags. They
        // were not part of what was set, so they are masked out before comparing.
        QCOMPARE(QFile::permissions(File("prog.asm")) & ~(QFile::ReadUser | QFile::WriteUser), own);
        // No file is scripted, so this dialog is cancelled. Its request is still recorded, and
        // that is what the checks below read.
        Click(IDC_SAVE);
        QCOMPARE(prompter->FileRequests().back().folder, QDir(folder->path()).canonicalPath());
        QVERIFY(prompter->FileRequests().back().save && prompter->FileRequests().back().confirmOverwrite);
        QCOMPARE(prompter->FileRequests().back().filter, QStringLiteral("BYTR Files (*.asm)|*.asm  |All Files (*.*)|*.*||"));
        QDir::setCurrent(before);
    }

    void QuitAndCloseAskTheSaveQuestionOnlyWithChanges() {
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        TypeProgram("changed");
        // One answer for each of three attempts to leave. The Yes leads to a save dialog with no
        // file scripted, which counts as Cancel, and that has to keep the window open as well.
        prompter->Answers({ui::Answer::Cancel, ui::Answer::Yes, ui::Answer::Cancel});
        Click(IDOK);  // Cancel
        Click(IDOK);  // Yes, then Cancel in the save dialog
        QVERIFY(!dialog->close());  // Cancel
        QVERIFY(dialog->isVisible());
        QCOMPARE(prompter->TakeTexts().size(), size_t(3));
        // Escape closes a plain QDialog. Here it must not, and no answer is scripted because no
        // question is expected either.
        QTest::keyClick(dialog->ProgramEdit(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        prompter->Answers({ui::Answer::No});
        Click(IDOK);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // A text as it was loaded or saved has nothing to lose: no question.
        prompter->TakeTexts();
        dialog->show();
        SetProgram("unchanged");
        Click(IDOK);
        QVERIFY(!dialog->isVisible());
        QVERIFY(prompter->Boxes().empty());
    }

    void EnterInAnEditorInsertsALineAndMovesTheIndicator() {
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // Return in a dialog can press its default button, so the window must still be visible
        // after each key. The direct boxes come after the program editor and must not move its
        // line indicator, which is read once the loop is over.
        for (int id : {IDC_PROGRAM, IDC_DIRECT_BOX1, IDC_DIRECT_BOX2, IDC_DIRECT_BOX3}) {
            dialog->Control(id)->setFocus();
            QTest::keyClicks(dialog->Control(id), QStringLiteral("a"));
            QTest::keyClick(dialog->Control(id), Qt::Key_Return);
            QCOMPARE(dialog->Text(id), QStringLiteral("a\n"));
            QVERIFY(dialog->isVisible());
        }
        QCOMPARE(dialog->Text(IDC_LINE), QStringLiteral("2"));
        QTest::keyClick(dialog->ProgramEdit(), Qt::Key_Up);
        QCOMPARE(dialog->Text(IDC_LINE), QStringLiteral("1"));
        // A click on the third line moves the caret there.
        dialog->SetText(IDC_PROGRAM, QStringLiteral("one\ntwo\nthree"));
        QTextCursor third(dialog->ProgramEdit()->document()->findBlockByNumber(2));
        // cursorRect gives viewport coordinates, which is why the click goes to the viewport and
        // not to the editor itself.
        const QPoint at = dialog->ProgramEdit()->cursorRect(third).center();
        QTest::mouseClick(dialog->ProgramEdit()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(dialog->Text(IDC_LINE), QStringLiteral("3"));
        dialog->SetText(IDC_PROGRAM, QString());
        dialog->SetText(IDC_DIRECT_BOX1, QString());
    }

    void ClearAsksOnlyWithText() {
        dialog = std::make_unique<CToolDlg>();
        SetProgram("text");
        dialog->SetText(IDC_FILE_NAME, QStringLiteral("f.asm"));
        prompter->Answers({ui::Answer::No, ui::Answer::Yes});
        Click(IDC_CLEAR);
        QCOMPARE(dialog->Text(IDC_PROGRAM), QStringLiteral("text"));
        // Still empty after the No: a refused Clear reports nothing, while the accepted one below
        // sets "<- OK".
        QCOMPARE(dialog->Result(), QString());
        Click(IDC_CLEAR);
        QCOMPARE(dialog->Text(IDC_PROGRAM), QString());
        QCOMPARE(dialog->Text(IDC_FILE_NAME), QStringLiteral("No file loaded"));
        QCOMPARE(dialog->Result(), QStringLiteral("<- OK"));
        QCOMPARE(prompter->TakeTexts(), (std::vector<QString>{QStringLiteral("Are you sure you want to clear the program?"),
                                                              QStringLiteral("Are you sure you want to clear the program?")}));
        // Removes the "<- OK" of the previous Clear, so that the one found at the end must come
        // from the click on the empty editor.
        dialog->SetResult(QString());
        Click(IDC_CLEAR);  // empty: no question
        QVERIFY(prompter->Boxes().empty());
        QCOMPARE(dialog->Result(), QStringLiteral("<- OK"));
    }

    void FailedSaveKeepsTheOldFileAndTheWindow() {
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        WriteAll(File("old.asm"), "old text\n");
        TypeProgram("a text longer than the file size limit allows\n");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Lowers the soft limit and leaves the hard one, so it can be raised again without
        // privileges. 16 bytes are fewer than the typed text needs, and the old file was written
        // before the limit applied.
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
        prompter->Answers({ui::Answer::Yes});
        prompter->Files({File("old.asm")});
        Click(IDOK);
        // Restored before any check, because a failing check leaves the function at once and the
        // limit would then hold for the rest of the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        const std::vector<ui::MessageBox> boxes = prompter->Boxes();
        // The first box is the save question, the second the error.
        QCOMPARE(boxes.size(), size_t(2));
        QCOMPARE(boxes[1].text, QStringLiteral("Unable to write file - old.asm\nFile too large"));
        QCOMPARE(boxes[1].caption, QStringLiteral("old.asm"));
        QCOMPARE(ReadAll(File("old.asm")), QByteArray("old text\n"));
        QVERIFY(dialog->isVisible());
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up here.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.asm")});
    }
};

// Makes the QApplication and runs the private slots as tests: initTestCase once, init and cleanup
// around every test and every data row. The moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(ToolTest)
#include "tool_test.moc"
