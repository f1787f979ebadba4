// The main window as an editor: the title with the file and its changes mark, the keys, the
// recent files and their menu, the code editor's font, margin, marks and find box, and the
// state kept between runs.
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "code_editor.h"
#include "program_edit.h"
#include "tool_dlg.h"
#include "ui/testing.h"
#include "window_state.h"

namespace {

// Drives the main window with key, mouse and menu events and compares its texts, its editor and
// the files on disk with what is expected. Before each test init() builds a new window whose boxes
// and file dialogs are answered by a ScriptedPrompter; afterwards cleanup() checks that no answer
// was left over. The start-up link is made to fail, as no test here needs a brick. The temporary
// folder belongs to the class, so the tests share it and use different file names.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives a marker text, so a failed comparison tells it apart from an
// empty file.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs pick on the menu that opens next, once it is up.
void WhenMenuOpens(std::function<void(QMenu&)> pick) {
    // The menu runs its own event loop in exec(), and the code that opened it does not go on until
    // it closes. A timer started beforehand still fires inside that loop and can reach the menu.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, pick] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Stopped before pick runs, so that events handled in pick cannot start it a second time.
        // deleteLater() is used because the timer is still sending the signal that led here.
        poll->stop();
        poll->deleteLater();
        pick(*menu);
        // Triggering an action from code does not close the menu; without this exec() would not
        // return.
        menu->close();
    });
    poll->start();
}

}  // namespace

class EditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ui::ScriptedPrompter> prompter;
    std::unique_ptr<CToolDlg> dialog;
    QTemporaryDir folder;

    QString File(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }
    void Type(const char* text) { QTest::keyClicks(dialog->ProgramEdit(), QString::fromUtf8(text)); }
    // The keys go to the widget with the focus, as real ones do, or to the window when none has
    // it.
    void Keys(QKeySequence keys) {
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(), keys);
    }

private slots:
    void init() {
        qputenv("VIMBO_PORT", "/nonexistent/port");  // the start-up's link fails at once
        prompter = std::make_unique<ui::ScriptedPrompter>();
        // The port and the prompter have to be in place first: the window tries its link on
        // starting and puts up a box when that fails.
        dialog = std::make_unique<CToolDlg>();
        dialog->show();
        // Shortcuts of a window work only while it is active, so the key tests depend on this
        // wait.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QVERIFY(ui::WaitFor([&] { return !dialog->Busy(); }));
        prompter->TakeTexts();  // the failed link's box
        dialog->ProgramEdit()->setFocus();
    }
    void cleanup() {
        dialog->SetText(IDC_PROGRAM, QString());
        dialog.reset();
        // An answer left over means that a question the test expected was not asked.
        QCOMPARE(prompter->UnusedAnswers(), size_t(0));
        prompter.reset();
    }

    void TitleNamesTheFileAndMarksChanges() {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[*]Vimbo Tool"));
        WriteAll(File("motor.asm"), "task 0\nendt\n");
        dialog->OpenFile(File("motor.asm"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[*]motor.asm - Vimbo Tool"));
        QVERIFY(!dialog->isWindowModified());
        // After loading, the caret stands at the start of the text, so the typed comment and the
        // Return make a new first line.
        Type("; more");
        QTest::keyClick(dialog->ProgramEdit(), Qt::Key_Return);
        QVERIFY(dialog->isWindowModified());
        // Ctrl+S writes the file it came from, without a file dialog.
        Keys(QKeySequence(Qt::CTRL | Qt::Key_S));
        QVERIFY(prompter->FileRequests().empty());
        QCOMPARE(ReadAll(File("motor.asm")), QByteArray("; more\ntask 0\nendt\n"));
        QVERIFY(!dialog->isWindowModified());
        // Ctrl+Shift+S asks where, and the title follows the new name.
        prompter->Files({File("copy.asm")});
        // The path scripted above answers the save dialog.
        Keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        QCOMPARE(prompter->FileRequests().size(), size_t(1));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[*]copy.asm - Vimbo Tool"));
        QCOMPARE(dialog->ProgramPath(), File("copy.asm"));
        // Clear forgets the file.
        prompter->Answers({ui::Answer::Yes});
        // Clear asks even though the program has just been saved; the Yes above is the answer.
        QTest::mouseClick(dialog->Control(IDC_CLEAR), Qt::LeftButton);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[*]Vimbo Tool"));
    }

    void KeysPressTheirButtons() {
        // Ctrl+O: the open dialog, cancelled.
        Keys(QKeySequence(Qt::CTRL | Qt::Key_O));
        // No path was scripted, so the request is recorded and answered as a cancel.
        QCOMPARE(prompter->FileRequests().size(), size_t(1));
        QVERIFY(!prompter->FileRequests()[0].save);
        // Ctrl+T translates.
        dialog->ControlAs<QAbstractButton>(IDC_AUTO_INCLUDE)->click();
        dialog->SetText(IDC_PROGRAM, QStringLiteral("task 0\n  plays 1\nendt\n"));
        dialog->ProgramEdit()->setFocus();
        Keys(QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY2(dialog->Result().endsWith(QStringLiteral(" Success")), qPrintable(dialog->Result()));
        // Ctrl+Shift+D with no link: the not-initialized box, as the button gives.
        Keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{QStringLiteral("Umbrel is not initialized. Press the \"Init Umbrel\" button.")});
        // Ctrl+Q quits; the text is unchanged since it was set, so nothing is asked.
        Keys(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QVERIFY(!dialog->isVisible());
        QVERIFY(prompter->Boxes().empty());
    }

    void FindGoesRoundTheProgram() {
        dialog->SetText(IDC_PROGRAM, QStringLiteral("task 0\n  plays 1\n  plays 2\nendt\n"));
        dialog->ProgramEdit()->setFocus();
        Keys(QKeySequence(Qt::CTRL | Qt::Key_F));
        // The find box is made on the first Ctrl+F, so it can be looked up only now.
        auto* find = dialog->findChild<CFindBox*>();
        QVERIFY(find && find->isVisible());
        auto* text = find->findChild<QLineEdit*>();
        QTest::keyClicks(text, QStringLiteral("plays"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(dialog->ProgramEdit()->CaretLine(), 2);
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(dialog->ProgramEdit()->CaretLine(), 3);
        QTest::keyClick(text, Qt::Key_Return);  // round the end
        QCOMPARE(dialog->ProgramEdit()->CaretLine(), 2);
        QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(dialog->ProgramEdit()->CaretLine(), 3);
        text->setText(QStringLiteral("frob"));
        QTest::keyClick(text, Qt::Key_Return);
        const QList<QLabel*> labels = find->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("Not found"); }));
        // A search that finds nothing leaves the caret where it was.
        QCOMPARE(dialog->ProgramEdit()->CaretLine(), 3);
    }

    void RecentFilesKeepTheLastEightAndOpenFromTheMenu() {
        // Nine files for eight places: opening p9 pushes out p1, the oldest.
        for (int i = 1; i <= 9; ++i) {
            const QString path = File(qPrintable(QStringLiteral("p%1.asm").arg(i)));
            WriteAll(path, QStringLiteral("; file %1\n").arg(i).toUtf8());
            dialog->OpenFile(path);
        }
        dialog->OpenFile(File("p5.asm"));  // again: moves to the front, once
        QStringList expected = {File("p5.asm")};
        // p5 has left its place between p6 and p4, and nothing else moved or dropped out.
        for (int i : {9, 8, 7, 6, 4, 3, 2}) expected << File(qPrintable(QStringLiteral("p%1.asm").arg(i)));
        QCOMPARE(dialog->RecentFiles(), expected);
        // The Open button's menu, by the Menu key on the button (which the X server's platform
        // turns into this event): the third entry opens p8.asm.
        QStringList offered;
        WhenMenuOpens([&](QMenu& menu) {
            for (QAction* action : menu.actions()) offered << action->text();
            // Index 2 in the order p5, p9, p8.
            menu.actions()[2]->trigger();
        });
        QWidget* open = dialog->Control(IDC_OPEN);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, open->rect().center(), open->mapToGlobal(open->rect().center()));
        // Returns only after the menu has closed, so offered and the lambda's references to it are
        // still alive while the menu is up.
        QApplication::sendEvent(open, &menuKey);
        QVERIFY(ui::WaitFor([&] { return dialog->ProgramPath() == File("p8.asm"); }));
        QCOMPARE(offered.size(), 8);
        // Only %1 is replaced by arg(); the &1 is the entry's access key and stays in the text.
        QCOMPARE(offered[0], QStringLiteral("&1 p5.asm (%1)").arg(folder.path()));
        QCOMPARE(dialog->Text(IDC_PROGRAM), QStringLiteral("; file 8\n"));
        // A file that went away leaves the list after its read-failure box.
        QVERIFY(QFile::remove(File("p2.asm")));
        dialog->OpenFile(File("p2.asm"));
        // The one box is the read failure; the unchanged program brings no question about saving.
        QCOMPARE(prompter->TakeTexts().size(), size_t(1));
        QVERIFY(!dialog->RecentFiles().contains(File("p2.asm")));
    }

    void CodeEditorFontMarginAndMarks() {
        CProgramEdit& editor = *dialog->ProgramEdit();
        QVERIFY(QFontInfo(editor.font()).fixedPitch());
        QVERIFY(QFontInfo(dialog->Control(IDC_DIRECT_BOX1)->font()).fixedPitch());
        QVERIFY(editor.MarginWidth() > editor.fontMetrics().horizontalAdvance(QStringLiteral("99")));
        // The direct boxes are code editors too, but without a margin for line numbers.
        QCOMPARE(qobject_cast<CCodeEditor*>(dialog->Control(IDC_DIRECT_BOX1))->MarginWidth(), 0);
        dialog->SetText(IDC_PROGRAM, QStringLiteral("task 0\n  frob 1\nendt\n"));
        editor.SetMarks({{2, QStringLiteral("Error - line 2   : Unknown opcode - 'frob'")}, {40, QStringLiteral("gone")}});
        QCOMPARE(editor.Marks().size(), size_t(1));
        const QRect second = editor.cursorRect(QTextCursor(editor.document()->findBlockByNumber(1)));
        // Two pixels from the left edge is inside the margin; the height picks the line.
        QCOMPARE(editor.MarkAt(QPoint(2, second.center().y())), QStringLiteral("Error - line 2   : Unknown opcode - 'frob'"));
        const QRect first = editor.cursorRect(QTextCursor(editor.document()->findBlockByNumber(0)));
        QCOMPARE(editor.MarkAt(QPoint(2, first.center().y())), QString());
        editor.GoToLine(3);
        QCOMPARE(editor.CaretLine(), 3);
        // GoToLine also gives the editor the focus, so typing can go on at that line.
        QVERIFY(editor.hasFocus());
    }

    void HighlightingFollowsTheAssemblersTokenClasses() {
        dialog->ControlAs<QAbstractButton>(IDC_AUTO_INCLUDE)->click();  // no vimbodef.h here
        dialog->SetText(IDC_PROGRAM, QStringLiteral("#define SOUND 3 ; the sound\ntask 0\nagain:\n  plays SOUND\n  wait 2, 100\n  jmp again\nendt\n"));
        CSourceHighlighter& highlighter = *dialog->ProgramEdit()->Highlighter();
        // Colouring normally follows a change after a short delay; this does it at once, so the
        // colours can be read without waiting.
        highlighter.AnalyseNow();
        // The colour of the character at line, column; each class has its own.
        auto colour = [&](int line, int column) {
            // The highlighter puts its colours in the block's layout and not in the document's own
            // character formats, so they are read from there.
            const QTextBlock block = dialog->ProgramEdit()->document()->findBlockByNumber(line);
            for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                if (column >= range.start && column < range.start + range.length) return range.format.foreground().color().name();
            }
            // No range covers the character: the empty name fails the check for distinct colours
            // below.
            return QString();
        };
        // In the first line SOUND starts at column 8 and the comment at 16, so column 18 is inside
        // the comment. The number is the 2 of the wait line.
        const QString directive = colour(0, 0), constant = colour(0, 8), comment = colour(0, 18), number = colour(4, 7);
        const QString keyword = colour(1, 0), label = colour(2, 0), mnemonic = colour(3, 2), constantUse = colour(3, 8);
        const QStringList distinct = {directive, constant, number, comment, keyword, label, mnemonic};
        // A colour shared by two classes would be counted twice in the list.
        for (const QString& c : distinct) QVERIFY2(!c.isEmpty() && distinct.count(c) == 1, qPrintable(distinct.join(QLatin1Char(' '))));
        QCOMPARE(constantUse, constant);
        QCOMPARE(colour(5, 6), label);  // the label where jmp names it
        QCOMPARE(colour(5, 2), mnemonic);
        // A change is coloured a moment later, without a call.
        QTextCursor end(dialog->ProgramEdit()->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("; late"));
        // The program's seven lines are blocks 0 to 6. Its last newline leaves an empty block 7,
        // where the new comment went.
        QVERIFY(ui::WaitFor([&] { return colour(7, 0) == comment; }));
        // The tooltip of a mnemonic comes from the command table.
        const QString tip = highlighter.DescriptionAt(3, 3);
        QVERIFY2(tip.contains(QStringLiteral("plays")) && tip.contains(QStringLiteral("opcode 0x51")), qPrintable(tip));
        QCOMPARE(highlighter.DescriptionAt(3, 9), QString());  // SOUND is no mnemonic
    }

    void ErrorsAreMarkedAndLeadToTheirLines() {
        const QTemporaryDir includes;
        WriteAll(includes.filePath(QStringLiteral("vimbodef.h")), "#define FINE 1\n  frob\n");
        qputenv("VIMBO_INCLUDE", includes.path().toUtf8());
        dialog->SetText(IDC_PROGRAM, QStringLiteral("task 0\n  plays 1\n  frob 2\nendt\n"));
        QTest::mouseClick(dialog->Control(IDC_TRANSLATE), Qt::LeftButton);
        // The environment belongs to the whole process; left set, it would reach the tests that
        // follow.
        qunsetenv("VIMBO_INCLUDE");
        CProgramEdit& editor = *dialog->ProgramEdit();
        QCOMPARE(editor.Marks().size(), size_t(1));
        QVERIFY(editor.Marks().at(3).contains(QStringLiteral("Unknown opcode - 'frob'")));
        // The result box: an error in the program leads to its line, one in the include file
        // opens that file read-only at its line.
        const QStringList lines = dialog->Text(IDC_RESULT).split(QLatin1Char('\n'));
        // The expression has to match the whole entry, hence the .* at its end. A missing message
        // gives -1, which the check below catches.
        const int inProgram = int(lines.indexOf(QRegularExpression(QStringLiteral("Error - line 3 .*"))));
        const int inInclude = int(lines.indexOf(QRegularExpression(QStringLiteral("Error - line 2 .*"))));
        QVERIFY2(inProgram > 0 && inInclude > 0, qPrintable(lines.join(QLatin1Char('|'))));
        auto* box = dialog->ControlAs<CResultBox>(IDC_RESULT);
        QVERIFY(box);
        editor.GoToLine(1);
        // By keys alone: from the box's top down to the message, then Enter.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home, Qt::ControlModifier);
        // Down moves by lines as shown, and a wrapped message takes several, so the loop watches
        // the block number. The limit of 40 ends it if the message is not reached.
        for (int i = 0; i < 40 && box->textCursor().blockNumber() < inProgram; ++i) QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->textCursor().blockNumber(), inProgram);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(editor.CaretLine(), 3);
        QCOMPARE(dialog->Text(IDC_LINE), QStringLiteral("3"));
        // cursorRect() gives viewport coordinates, which is why the double-click goes to the
        // viewport and not to the box.
        const QPoint at = box->cursorRect(QTextCursor(box->document()->findBlockByNumber(inInclude))).center();
        QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, at);
        QDialog* shown = nullptr;
        for (QDialog* d : dialog->findChildren<QDialog*>()) {
            // The window may own other dialogs, so the source view is picked out by its title.
            if (d->windowTitle() == QStringLiteral("vimbodef.h (read-only) - Vimbo Tool")) shown = d;
        }
        QVERIFY(shown && shown->isVisible());
        auto* source = shown->findChild<CCodeEditor*>();
        QVERIFY(source->isReadOnly());
        QCOMPARE(source->textCursor().blockNumber() + 1, 2);
        // The mark missing from the program is here, in the file that holds the error.
        QCOMPARE(source->Marks().size(), size_t(1));
    }

    void StateComesBackFromItsFile() {
        QCOMPARE(WithRecentFile({QStringLiteral("/a"), QStringLiteral("/b")}, QStringLiteral("/b")),
                 (QStringList{QStringLiteral("/b"), QStringLiteral("/a")}));
        // The folders state/vimbo do not exist yet; QSettings makes them when it writes.
        const QString path = File("state/vimbo/VimboTool.ini");
        {
            // The inner block ends this object before the second one reads, as between two runs of
            // the tool.
            CToolState state(path);
            QVERIFY(state.WindowGeometry().isEmpty() && state.RecentFiles().isEmpty());
            // Ten bytes: two control bytes and the eight letters. Bytes that are not text must
            // come back from the INI file unchanged.
            state.SetWindowGeometry(QByteArray("\x01\x02geometry", 10));
            state.SetRecentFiles({QStringLiteral("/x/one.asm"), QStringLiteral("/x/two.asm")});
            QVERIFY(state.Sync());
        }
        CToolState again(path);
        QCOMPARE(again.WindowGeometry(), QByteArray("\x01\x02geometry", 10));
        QCOMPARE(again.RecentFiles(), (QStringList{QStringLiteral("/x/one.asm"), QStringLiteral("/x/two.asm")}));
        qputenv("XDG_STATE_HOME", "relative/ignored");
        QCOMPARE(ToolStatePath(), QDir::homePath() + QStringLiteral("/.local/state/vimbo/VimboTool.ini"));
        qputenv("XDG_STATE_HOME", "/st");
        QCOMPARE(ToolStatePath(), QStringLiteral("/st/vimbo/VimboTool.ini"));
        // Put back to unset, so that no later code in this process takes /st for its state folder.
        qunsetenv("XDG_STATE_HOME");
    }
};

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
