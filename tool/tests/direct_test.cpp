// The direct command boxes and the phantom event buttons against the virtual brick.
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "linked_tool.h"
#include "tool_dlg.h"
#include "touch_buttons.h"
#include "ui/testing.h"

namespace {

// Drives the direct command boxes and the event buttons and checks both ends: the result and
// status texts in the window, and the sounds and events that the virtual brick recorded. The tests
// with a link each build their own DirectTool, so their records start empty. Sending does not
// block, so Click and Mouse wait until the tool is no longer busy before the records are compared.
// The last test has no brick and checks how the same controls fail.
struct DirectTool : LinkedTool {
    // Presses a button and waits until what it sent has been answered.
    void Click(int id) {
        tool.ControlAs<QPushButton>(id)->click();
        ui::WaitFor([&] { return !tool.Busy(); });
    }
    // With returns by value, so the caller gets a copy of the list and not a reference into the
    // brick, which runs on its own thread.
    std::vector<uint8_t> Sounds() { return brick.With([](vimbo::sim::Brick& b) { return b.Sounds(); }); }
    std::vector<uint16_t> Events() { return brick.With([](vimbo::sim::Brick& b) { return b.Events(); }); }
};

// A mouse event on the middle of widget; waits until what it sent has been answered.
void Mouse(QWidget* widget, QEvent::Type type) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // The last button argument is the set still held: none on a release, the left one otherwise.
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    // With no main dialog there is nothing to wait for, so a null pointer ends the wait.
    ui::WaitFor([] { return g_pMainDlg == nullptr || !g_pMainDlg->Busy(); });
}

}  // namespace

class DirectTest : public QObject {
    Q_OBJECT

private slots:
    // vimbodef.h, which the boxes include, and its names.
    void initTestCase() { qputenv("VIMBO_INCLUDE", VIMBO_EXAMPLES_DIR); }

    void BoxSendsEveryCommandInOrder() {
        DirectTool linked;
        QVERIFY(linked.up);
        // Four lines but three commands, as the comment sends nothing. The numbers 1, 3, 2 are out
        // of order, so a sorted send would not pass.
        linked.tool.SetText(IDC_DIRECT_BOX2, "plays 1\nplays 3\n; a comment\nplays 2");
        linked.Click(IDC_DIRECT2);
        QCOMPARE(linked.Sounds(), (std::vector<uint8_t>{1, 3, 2}));
        QCOMPARE(linked.tool.Text(IDC_STATUS), QStringLiteral("KRNOK"));
        QVERIFY(linked.tool.Result().endsWith(QStringLiteral(" Success")));

        // Emptied, the box sends its last commands again.
        linked.tool.SetText(IDC_DIRECT_BOX2, "");
        linked.Click(IDC_DIRECT2);
        QCOMPARE(linked.tool.Result(), QStringLiteral("<- Direct User Command 2 text field is empty\r\n"));
        // The brick's record goes on growing: the second click adds its 1, 3, 2 to the three
        // sounds already there.
        QCOMPARE(linked.Sounds(), (std::vector<uint8_t>{1, 3, 2, 1, 3, 2}));
    }

    void TaskInABoxIsDownloadedNotRun() {
        DirectTool linked;
        QVERIFY(linked.up);
        linked.tool.SetText(IDC_DIRECT_BOX3, "task 1\n  plays 2\nendt");
        linked.Click(IDC_DIRECT3);
        // The body plays 2 becomes the two bytes 51 02; task and endt add none. has_value() is
        // asked first because the comparison after it reads the task.
        QVERIFY(linked.brick.With([](vimbo::sim::Brick& b) {
            return b.Task(1).has_value() && b.Task(1)->code == std::vector<uint8_t>{0x51, 0x02} && !b.Running(1);
        }));
        QVERIFY(linked.Sounds().empty());
    }

    // Nothing of a box with an error is sent, then or later from the emptied box.
    void BoxWithAnErrorSendsNothing() {
        DirectTool linked;
        QVERIFY(linked.up);
        // The good command stands before the bad one, so a box sent line by line would already
        // have played sound 1.
        linked.tool.SetText(IDC_DIRECT_BOX1, "plays 1\nnosuchcommand 2");
        const QString status = linked.tool.Text(IDC_STATUS);
        linked.Click(IDC_DIRECT1);
        QVERIFY(linked.tool.Result().startsWith(QStringLiteral("Error(s) found. Scroll down to view.")));
        QVERIFY(linked.tool.Result().endsWith(QStringLiteral(" Translate failed")));
        linked.tool.SetText(IDC_DIRECT_BOX1, "");
        linked.Click(IDC_DIRECT1);
        QVERIFY(linked.Sounds().empty());
        QCOMPARE(linked.tool.Text(IDC_STATUS), status);
    }

    void EmptyBoxNeverTranslatedLeavesTheStatusLine() {
        DirectTool linked;
        QVERIFY(linked.up);
        // A text of the test's own, so that any write to the status line would show.
        linked.tool.SetText(IDC_STATUS, "before");
        linked.Click(IDC_DIRECT3);
        QCOMPARE(linked.tool.Result(), QStringLiteral("<- Direct User Command 3 text field is empty\r\n"));
        QCOMPARE(linked.tool.Text(IDC_STATUS), QStringLiteral("before"));
        // The hidden translate button translates only.
        linked.tool.SetText(IDC_DIRECT_BOX3, "plays 4");
        linked.Click(IDC_TRANSLATE_DC3);
        QVERIFY(linked.tool.Result().endsWith(QStringLiteral(" Success")));
        QVERIFY(linked.Sounds().empty());
    }

    void ClickButtonsSendTheirEvents() {
        DirectTool linked;
        QVERIFY(linked.up);
        for (int id : {IDC_SEE_LIGHT, IDC_SEE_DARK, IDC_ONE_BLINK, IDC_TWO_BLINKS}) linked.Click(id);
        QCOMPARE(linked.Events(), (std::vector<uint16_t>{16, 64, 128, 256}));
        // 2 Blinks: the event number low byte first, after the byte that belongs to no field.
        QCOMPARE(linked.brick.Heard(0x03), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x01}));
        QCOMPARE(linked.tool.Text(IDC_STATUS), QStringLiteral("KRNOK"));
    }

    void TouchButtonsFollowTheMouseOnly() {
        DirectTool linked;
        QVERIFY(linked.up);
        for (const auto& [id, press, release] : {std::tuple{IDC_TOUCH1, 1, 2}, std::tuple{IDC_TOUCH2, 4, 8}}) {
            QWidget* button = linked.tool.Control(id);
            // Both buttons share one brick, whose events add up: before is 0 for the first button
            // and 3 for the second.
            const size_t before = linked.Events().size();
            QTest::keyClick(button, Qt::Key_Space);
            // The space key presses an ordinary push button, but here it must add no event.
            QCOMPARE(linked.Events().size(), before);
            Mouse(button, QEvent::MouseButtonPress);
            Mouse(button, QEvent::MouseButtonRelease);
            // A quick second click is a double-click: no press event, but its release.
            Mouse(button, QEvent::MouseButtonDblClick);
            Mouse(button, QEvent::MouseButtonRelease);
            const std::vector<uint16_t> events = linked.Events();
            // Only the events of this round are compared: 1, 2, 2 for the first button and 4, 8, 8
            // for the second.
            QCOMPARE(std::vector<uint16_t>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                     (std::vector<uint16_t>{uint16_t(press), uint16_t(release), uint16_t(release)}));
        }
    }

    void WithoutALink() {
        ui::ScriptedPrompter prompter;
        // The port is set before the dialog is built, because the dialog tries its link on
        // starting.
        qputenv("VIMBO_PORT", "/dev/vimbo-no-such-tower");
        CToolDlg tool;
        QVERIFY(ui::WaitFor([&] { return !tool.Busy() && !prompter.Boxes().empty(); }));
        // Takes away the box of the failed start, so that the boxes seen below come from the
        // test's own actions.
        prompter.TakeTexts();
        Mouse(tool.Control(IDC_TOUCH1), QEvent::MouseButtonPress);
        QCOMPARE(tool.Text(IDC_STATUS), QStringLiteral("KRN_ERR_GENERIC"));
        // A touch button reports the missing link in the status line alone, while the click
        // buttons below put up a box.
        QVERIFY(prompter.Boxes().empty());
        // Starts as KRNOK, so the comparison holds only if the callback ran, and ran before
        // SendPhantomEvent returned.
        KRNRESULT sent = KRNOK;
        tool.SendPhantomEvent(16, [&](KRNRESULT r) { sent = r; });
        QCOMPARE(sent, KRN_ERR_GENERIC);
        const std::vector<QString> notInitialized{"Umbrel is not initialized. Press the \"Init Umbrel\" button."};
        for (int id : {IDC_SEE_LIGHT, IDC_DIRECT1}) {
            tool.ControlAs<QPushButton>(id)->click();
            QCOMPARE(prompter.TakeTexts(), notInitialized);
        }
    }
};

QTEST_MAIN(DirectTest)
#include "direct_test.moc"
