// The About box with Get Version, and Help opening the manual through the desktop's opener.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "about_dlg.h"
#include "help.h"
#include "linked_tool.h"
#include "tool_dlg.h"
#include "ui/testing.h"

namespace {

// Gives an empty string both for a missing file and for an empty one, so a caller can poll for a
// file that does not exist yet. Trimming drops the newline that echo adds, so the text equals a
// bare path.
QString ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// A desktop of the test's own: a home folder, and the desktop's opener choosing among the
// programs registered there. With a viewer, PDF files open with a script that writes down
// the file it was given. The environment is put back afterwards.
class Desktop {
public:
    // Saves the variables before changing them, then moves the home, data and configuration
    // folders into the temporary one, so that the user's own choice of programs plays no part.
    // Without a viewer it returns before a desktop file is written. Build it before starting the
    // opener, since a child process gets the environment as it stands at that moment.
    explicit Desktop(bool withViewer) {
        m_saved = {{"HOME", Get("HOME")}, {"DISPLAY", Get("DISPLAY")}, {"XDG_DATA_HOME", Get("XDG_DATA_HOME")},
                   {"XDG_CONFIG_HOME", Get("XDG_CONFIG_HOME")}, {"XDG_CURRENT_DESKTOP", Get("XDG_CURRENT_DESKTOP")},
                   {"BROWSER", Get("BROWSER")}};
        const QString home = m_home.path();
        QDir(home).mkpath("data/applications");
        QDir(home).mkpath("config");
        qputenv("HOME", qPrintable(home));
        qputenv("XDG_DATA_HOME", qPrintable(home + "/data"));
        qputenv("XDG_CONFIG_HOME", qPrintable(home + "/config"));
        qunsetenv("XDG_CURRENT_DESKTOP");
        // With BROWSER set, an opener such as xdg-open may fall back on it, and the case without a
        // viewer would not fail as expected.
        qunsetenv("BROWSER");
        // The opener looks for desktop programs only where there is a display to show them on.
        if (withViewer) qputenv("DISPLAY", ":99");
        else qunsetenv("DISPLAY");
        if (!withViewer) return;
        // The shell creates the output file before echo fills it, so Opened() may briefly find it
        // empty; the test therefore waits for text and not for the file.
        Write("viewer", "#!/bin/sh\necho \"$1\" > '" + home + "/opened'\n");
        QFile::setPermissions(home + "/viewer", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // %f stands for a single file, which becomes $1 in the script. The mimeapps.list below
        // refers to this desktop file by its file name, so rename both together.
        Write("data/applications/vimbo-test-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + home +
                  "/viewer %f\nMimeType=application/pdf;\n");
        Write("config/mimeapps.list", "[Default Applications]\napplication/pdf=vimbo-test-viewer.desktop\n");
    }
    // Runs before the members are destroyed, so the environment no longer points into the folder
    // when m_home deletes it. An empty optional means the variable was not set, which is kept
    // apart from one set to an empty value.
    ~Desktop() {
        for (const auto& [name, value] : m_saved) {
            if (value) qputenv(name, value->c_str());
            else qunsetenv(name);
        }
    }

    QString Home() const { return m_home.path(); }
    QString Opened() const { return ReadAll(m_home.path() + "/opened"); }

private:
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    // Returns void because QVERIFY leaves its function with a plain return. The name is relative
    // to the home folder, and its subfolder must exist already, hence the mkpath calls at the
    // start of the constructor.
    void Write(const QString& name, const QString& text) {
        QFile file(m_home.path() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir m_home;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// ThreadSanitizer's runtime cannot follow the clone() by which QProcess starts the opener.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecker = true;
#elif defined(__has_feature)
constexpr bool kThreadChecker = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadChecker = false;
#endif
// A macro and not a function, because QSKIP returns from the function it stands in, which has to
// be the test itself.
#define SKIP_UNDER_THREAD_CHECKER() \
    if (kThreadChecker) QSKIP("starts the desktop's opener, which the thread checker cannot follow")

// Runs the process in folder until the object goes.
class InFolder {
public:
    // Declare it after the Desktop whose folder it enters: locals are destroyed in reverse order,
    // so the process has left the folder before it is deleted.
    explicit InFolder(const QString& folder) : m_saved(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~InFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

}  // namespace

// Tests with a link build a LinkedTool, those without one a CToolDlg on a port that does not
// exist. VIMBO_PORT may stay changed between tests, because the fixture sets it again before its
// own dialog is made.
class AboutHelpTest : public QObject {
    Q_OBJECT

private slots:
    // Bytes 1 to 8 become one character each, the value added to '0', with dots and slash between:
    // 0, 1, 0, 0, 0, 2, 0, 5 gives 01.00/02.05, and 10 gives the character after 9, a colon. The
    // length is passed because the literals contain zero bytes, at which QByteArray would
    // otherwise stop.
    void VersionText_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("digits") << QByteArray("\xEA\x00\x01\x00\x00\x00\x02\x00\x05", 9) << "01.00/02.05";
        QTest::newRow("a byte of 10") << QByteArray("\xEA\x0A\x01\x00\x00\x00\x02\x00\x05", 9) << ":1.00/02.05";
    }
    void VersionText() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        const auto* bytes = reinterpret_cast<const uint8_t*>(reply.constData());
        QCOMPARE(KernoVersionText(std::span<const uint8_t, 9>(bytes, 9)), text);
    }

    void GetVersionShowsTheBricksDigits() {
        LinkedTool linked;
        QVERIFY(linked.up);
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Vimbo Tool"));
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("Unavailable"));
        const QString status = linked.tool.Text(IDC_STATUS);
        Click(about, IDC_GET_VERSION);
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("01.00/03.01"));
        QCOMPARE(linked.tool.Text(IDC_STATUS), status);
        QCOMPARE(linked.brick.Heard(0x15), std::vector<uint8_t>{0x15});  // the key is never logged
        about.show();
        QDir().mkpath(QStringLiteral(VIMBO_SHOT_DIR));
        QVERIFY(about.grab().save(QStringLiteral(VIMBO_SHOT_DIR "/about.png")));

        // A brick that no longer answers leaves the label as it was, and says nothing.
        linked.brick.With([](vimbo::sim::Brick& b) { b.SwitchOff(); });
        Click(about, IDC_GET_VERSION);
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("01.00/03.01"));
        QVERIFY(linked.prompter.Boxes().empty());
        QCOMPARE(CAboutDlg().Text(IDC_KERNO_VERSION), QStringLiteral("Unavailable"));
    }

    // A key setting that is not five bytes is named, never shown, and nothing is sent.
    void GetVersionWithABadKeySetting() {
        LinkedTool linked;
        QVERIFY(linked.up);
        // The count of five is right and 256 alone makes the setting bad. It is set after the link
        // is up, so the set-up has run without it.
        qputenv("VIMBO_KERNO_KEY", "1,3,5,7,256");
        CAboutDlg about;
        Click(about, IDC_GET_VERSION);
        // Removed before the checks, because a failing QCOMPARE returns from the test and would
        // leave the bad setting to the tests that follow.
        qunsetenv("VIMBO_KERNO_KEY");
        QCOMPARE(linked.prompter.TakeTexts(),
                 std::vector<QString>{"The setting VIMBO_KERNO_KEY must be five numbers from 0 to 255 separated by commas."});
        QVERIFY(linked.brick.Heard(0x15).empty());
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("Unavailable"));
    }

    // While a long exchange runs (the link set-up may be writing the session), Get Version
    // sends nothing and asks nothing.
    void GetVersionWaitsForTheMainDialogsExchange() {
        LinkedTool linked;
        QVERIFY(linked.up);
        std::atomic<bool> release = false;
        // Keeps the tool busy until the test sets release. The flag is atomic because one thread
        // writes it while another reads it, and it is captured by reference, so it must outlive
        // the exchange.
        linked.tool.Exchange([&] { while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, [] {});
        QVERIFY(linked.tool.Busy());
        CAboutDlg about;
        Click(about, IDC_GET_VERSION);
        // Set before the checks below, since a failing one would return with the exchange still
        // looping.
        release = true;
        QVERIFY(ui::WaitFor([&] { return !linked.tool.Busy(); }));
        QVERIFY(linked.brick.Heard(0x15).empty());
        QVERIFY(linked.prompter.Boxes().empty());
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("Unavailable"));
        Click(about, IDC_GET_VERSION);
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("01.00/03.01"));
    }

    void CtrlF1OpensTheAboutBox() {
        LinkedTool linked;
        QVERIFY(linked.up);
        QString caption;
        // Queued before the key press, which does not return until the box is closed. The function
        // then runs inside the box's event loop, reads the caption and presses OK to let the press
        // return. If no box appears in time, caption stays empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            ui::WaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (about == nullptr) return;
            caption = about->windowTitle();
            Click(*about, IDOK);
        });
        QTest::keyClick(&linked.tool, Qt::Key_F1, Qt::ControlModifier);
        QCOMPARE(caption, QStringLiteral("About Vimbo Tool"));
    }

    void GetVersionWithoutALinkAsksForInitUmbrel() {
        // The prompter must exist before the dialog, whose start-up already raises a box when the
        // port cannot be opened.
        ui::ScriptedPrompter prompter;
        qputenv("VIMBO_PORT", "/dev/vimbo-no-such-tower");
        CToolDlg tool;
        QVERIFY(ui::WaitFor([&] { return !tool.Busy() && !prompter.Boxes().empty(); }));
        // Drops the start-up's box, so that the next TakeTexts holds just what Get Version asked.
        prompter.TakeTexts();
        CAboutDlg about;
        Click(about, IDC_GET_VERSION);
        QCOMPARE(prompter.TakeTexts(),
                 std::vector<QString>{"Umbrel is not initialized. Press the \"Init Umbrel\" button."});
        QCOMPARE(about.Text(IDC_KERNO_VERSION), QStringLiteral("Unavailable"));
    }

    // The hidden Unlock FW button runs the unlock step of Init Umbrel.
    void UnlockFwButton() {
        LinkedTool linked;
        QVERIFY(linked.up);
        // Start-up has already sent an unlock, so 0xA5 in the log does not prove that this click
        // sent one; the number of commands has to grow as well.
        const uint64_t before = linked.brick.With([](vimbo::sim::Brick& b) { return b.CommandCount(); });
        linked.tool.SetText(IDC_STATUS, "before");
        Click(linked.tool, IDC_UNLOCK_FW);
        QCOMPARE(linked.tool.Text(IDC_STATUS), QStringLiteral("Firmware unlocked."));
        QCOMPARE(linked.brick.Heard(0xA5), std::vector<uint8_t>{0xA5});
        QVERIFY(linked.brick.With([](vimbo::sim::Brick& b) { return b.CommandCount(); }) > before);

        linked.brick.With([](vimbo::sim::Brick& b) { b.SwitchOff(); });
        Click(linked.tool, IDC_UNLOCK_FW);
        QCOMPARE(linked.tool.Text(IDC_STATUS), QStringLiteral("Can't unlock firmware!"));
        QCOMPARE(linked.prompter.TakeTexts(),
                 std::vector<QString>{"Please be sure your Vimbo is turned on and within range.\nThen press \"Init Umbrel\"."});
        // A failed unlock does not take back the state reached at start-up.
        QVERIFY(linked.tool.FirmwareUnlocked());
    }

    void OpenerExitStatuses() {
        QVERIFY(!OpenerFailure(0));
        QCOMPARE(OpenerFailure(2), HelpFailure::NotFound);
        QCOMPARE(OpenerFailure(3), HelpFailure::NoViewer);
        QCOMPARE(OpenerFailure(1), HelpFailure::NotLaunched);
        QCOMPARE(OpenerFailure(4), HelpFailure::NotLaunched);
        QCOMPARE(HelpFailureText(HelpFailure::NotLaunched),
                 QStringLiteral("The file \"VimboTool.PDF\" could not be launched."));
    }

    // Started from a desktop, the tool runs in the home folder; the manual beside the program
    // is found there.
    void ManualFoundFromTheHomeFolder() {
        SKIP_UNDER_THREAD_CHECKER();
        Desktop desktop(true);
        InFolder home(desktop.Home());
        // The temporary home holds no manual, so the search has to go on from the current folder
        // to the program's folder, which comes last.
        QCOMPARE(ManualFolders().constFirst(), desktop.Home());
        QCOMPARE(ManualFolders().constLast(), QCoreApplication::applicationDirPath());
        std::vector<HelpFailure> failures;
        OpenManual(this, ManualFolders(), [&](HelpFailure f) { failures.push_back(f); });
        // Waits for either outcome, so a reported failure ends the wait at once instead of using
        // up the time limit.
        QVERIFY(ui::WaitFor([&] { return !desktop.Opened().isEmpty() || !failures.empty(); }));
        QVERIFY(failures.empty());
        QCOMPARE(desktop.Opened(), QDir(QCoreApplication::applicationDirPath()).filePath(kManualName));
    }

    void ManualInTheCurrentFolderComesFirst() {
        Desktop desktop(true);
        InFolder home(desktop.Home());
        // An empty file is enough, since the test asks for its path and starts no opener.
        QFile(desktop.Home() + "/" + kManualName).open(QIODevice::WriteOnly);
        QCOMPARE(FindManual(ManualFolders()), QDir(desktop.Home()).filePath(kManualName));
    }

    void HelpFailures() {
        SKIP_UNDER_THREAD_CHECKER();
        Desktop desktop(false);
        ui::ScriptedPrompter prompter;
        qputenv("VIMBO_PORT", "/dev/vimbo-no-such-tower");
        CToolDlg tool;
        QVERIFY(ui::WaitFor([&] { return !tool.Busy() && !prompter.Boxes().empty(); }));
        prompter.TakeTexts();

        QTemporaryDir empty;
        std::vector<HelpFailure> failures;
        OpenManual(this, {empty.path()}, [&](HelpFailure f) { failures.push_back(f); });
        // A missing manual is reported before OpenManual returns, so no wait is needed here. The
        // opener's failure further down arrives later, and the test waits for its box.
        QCOMPARE(failures, std::vector<HelpFailure>{HelpFailure::NotFound});
        QCOMPARE(HelpFailureText(failures[0]), QStringLiteral("The file \"VimboTool.PDF\" could not be found."));

        // No program for PDF files on this desktop: the box on the main dialog, with its icon.
        Click(tool, ID_HELP);
        QVERIFY(ui::WaitFor([&] { return !prompter.Boxes().empty(); }));
        const ui::MessageBox box = prompter.Boxes().front();
        QCOMPARE(box.text, QStringLiteral("A PDF viewer must be installed in order to launch\"VimboTool.PDF\"."));
        QCOMPARE(box.caption, QStringLiteral("Vimbo Tool"));
        QCOMPARE(box.icon, ui::Icon::Exclamation);
    }
};

QTEST_MAIN(AboutHelpTest)
#include "about_help_test.moc"
