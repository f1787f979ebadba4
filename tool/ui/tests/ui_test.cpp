// The dialog layer: templates built into widgets in dialog units, controls by id, locking,
// Escape and close, posted calls, workers, and the file dialog filters.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include "ui/dialog.h"
#include "ui/prompter.h"
#include "ui/testing.h"
#include "ui/threads.h"

namespace {

using ui::ControlKind;
using ui::ControlRow;

// Each rectangle is x, y, width, height in dialog units. The order matters to the tests: 11 and 13
// carry kGroupStart, so 12 belongs with 11 while 13 stands alone. The group box comes last and
// encloses button 10 (y 5 to 35 against 20 to 34), which is what the click-through test needs.
// Changing id 15's rectangle or id 17's hidden flag breaks checks below.
constexpr ControlRow kRows[] = {
    {10, ControlKind::PushButton, "Inside", "Frame", {20, 20, 50, 14}},
    {11, ControlKind::AutoRadio, "A", "", {20, 40, 30, 10}, ui::kGroupStart},
    {12, ControlKind::AutoRadio, "B", "", {60, 40, 30, 10}},
    {13, ControlKind::AutoRadio, "C", "", {100, 40, 30, 10}, ui::kGroupStart},
    {14, ControlKind::AutoCheck, "Check", "", {20, 55, 60, 10}},
    {15, ControlKind::Edit, "", "", {20, 70, 100, 40}, ui::kMultiLine | ui::kWantReturn},
    {16, ControlKind::Static, "Label", "", {20, 115, 40, 8}, ui::kSunken},
    {17, ControlKind::PushButton, "Hidden", "", {70, 115, 40, 14}, ui::kNoStyle, true},
    {0, ControlKind::GroupBox, "Frame", "", {10, 5, 140, 30}},
};

const ui::DialogTemplate kTemplate = {1, "Test", 160, 140, "DejaVu Sans", 8, kRows};

// Build runs in the constructor, so the controls can be used as soon as a TestDialog exists. The
// overrides turn the dialog's decisions into something a test can read or set: a cancel is only
// counted and leaves the window open, and a close succeeds only once allowClose is true.
class TestDialog final : public ui::Dialog {
public:
    explicit TestDialog(const ui::DialogTemplate& t = kTemplate) : ui::Dialog(t) { Build(); }
    int cancels = 0;
    bool allowClose = false;

protected:
    void OnCancel() override { ++cancels; }
    bool OnClose() override { return allowClose; }
};

}  // namespace

// QtTest runs each private slot as a test of its own. A failing QVERIFY or QCOMPARE returns from
// the slot at once, so later lines may rely on earlier checks.
class UiTest : public QObject {
    Q_OBJECT

private slots:
    void LayoutFollowsTheFontInDialogUnits() {
        TestDialog small;
        const ui::DialogUnits& u = small.Units();
        QVERIFY(u.CharWidth() > 2 && u.CharHeight() > 5);
        // Horizontal units are quarters of the character width, vertical ones eighths of its
        // height. Multiply before dividing: with a width of 7, 20 units give 20 * 7 / 4 = 35
        // pixels, while 7 / 4 first would truncate to 1 and give 20.
        QCOMPARE(small.size(), QSize(160 * u.CharWidth() / 4, 140 * u.CharHeight() / 8));
        QCOMPARE(small.Control(15)->geometry(), QRect(20 * u.CharWidth() / 4, 70 * u.CharHeight() / 8,
                                                     100 * u.CharWidth() / 4, 40 * u.CharHeight() / 8));
        // The same template on a font twice the size keeps its proportions.
        ui::DialogTemplate big = kTemplate;
        big.fontPoints = 16;
        TestDialog large(big);
        const double ratio = double(large.width()) / small.width();
        // Font metrics are rounded to whole pixels, so doubling the point size need not double the
        // width exactly; hence a range around 2.
        QVERIFY2(ratio > 1.7 && ratio < 2.3, qPrintable(QString::number(ratio)));
        QVERIFY(std::abs(double(large.height()) / small.height() - ratio) < 0.25);
    }

    void ControlsByIdOfTheirKind() {
        TestDialog d;
        // qobject_cast gives null for a widget of another class, so this checks the kind as well
        // as the presence.
        QVERIFY(qobject_cast<QPushButton*>(d.Control(10)));
        QVERIFY(qobject_cast<QRadioButton*>(d.Control(11)));
        QVERIFY(qobject_cast<QCheckBox*>(d.Control(14)));
        QVERIFY(qobject_cast<QPlainTextEdit*>(d.Control(15)));
        QCOMPARE(qobject_cast<QLabel*>(d.Control(16))->frameShadow(), QFrame::Sunken);
        QVERIFY(d.Control(99) == nullptr);
        // A child of an unshown window is never visible, so without this the check on 17 would
        // pass whatever its hidden flag did.
        d.show();
        QVERIFY(!d.Control(17)->isVisible());
        QVERIFY(d.Control(10)->isVisible());
        d.Show(10, false);
        QVERIFY(!d.Control(10)->isVisible());

        // Qt's own toPlainText turns a no-break space into an ordinary one, so this text shows
        // whether Text preserves it.
        d.SetText(15, QStringLiteral("one\ntwo\u00a0three"));
        QCOMPARE(d.Text(15), QStringLiteral("one\ntwo\u00a0three"));  // no-break space kept
        d.SetText(10, QStringLiteral("Renamed"));
        QCOMPARE(d.Text(10), QStringLiteral("Renamed"));
        // An unknown id is tolerated: setting does nothing and reading gives an empty string.
        d.SetText(99, QStringLiteral("nowhere"));
        QCOMPARE(d.Text(99), QString());
    }

    void GroupBoxLetsClicksThroughToItsControls() {
        TestDialog d;
        int clicks = 0;
        d.OnCommand(10, [&] { ++clicks; });
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QWidget* button = d.Control(10);
        // This hit test is the real check. QTest::mouseClick delivers straight to the widget it is
        // given, so the click below would arrive even with the group box lying on top.
        QWidget* hit = d.childAt(button->geometry().center());
        QCOMPARE(hit, button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void RadioGroupsStartWhereTheTemplateSays() {
        TestDialog d;
        d.SetCheck(11, true);
        d.SetCheck(13, true);
        QVERIFY(d.IsChecked(11));  // 13 starts a group of its own
        // 12 shares a group with 11, so checking it clears 11 but leaves 13 alone.
        d.SetCheck(12, true);
        QVERIFY(!d.IsChecked(11) && d.IsChecked(12) && d.IsChecked(13));
        // Qt's setChecked(false) has no effect on the checked button of an exclusive group, so
        // SetCheck needs more than that call.
        d.SetCheck(12, false);  // an exclusive group's checked button can still be cleared
        QVERIFY(!d.IsChecked(12));
    }

    void LockedControlKeepsWhatEnableAskedFor() {
        TestDialog d;
        d.SetLocked(10, true);
        QVERIFY(!d.IsEnabled(10));
        // Lock and wanted state are kept apart: a control is enabled only when it is wanted
        // enabled and not locked. Enable during a lock is remembered and takes effect on
        // unlocking, as 10 shows for true and 14 for false.
        d.Enable(10, true);
        QVERIFY(!d.IsEnabled(10));
        d.SetLocked(10, false);
        QVERIFY(d.IsEnabled(10));
        d.SetLocked(14, true);
        d.Enable(14, false);
        d.SetLocked(14, false);
        QVERIFY(!d.IsEnabled(14));
    }

    // The Download button locks itself while it sends; afterwards the keyboard is where it was.
    void LockedFocusedControlGetsTheFocusBack() {
        TestDialog d;
        d.show();
        // hasFocus is true only in the active window, so being exposed would not be enough here.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QWidget* button = d.Control(10);
        button->setFocus();
        QVERIFY(button->hasFocus());
        d.SetLocked(10, true);
        QVERIFY(!button->hasFocus());
        d.SetLocked(10, false);
        QVERIFY(button->hasFocus());
        // Locked together with the controls the focus moves on to, it comes back all the same.
        const int together[] = {10, 11, 12, 13, 14};
        for (int id : together) d.SetLocked(id, true);
        QVERIFY(!button->hasFocus());
        // 10 is unlocked first, so the unlocking of 11 to 14 after it must not pull the focus away
        // again.
        for (int id : together) d.SetLocked(id, false);
        QVERIFY(button->hasFocus());
        // Where the user put the focus meanwhile, it stays.
        d.SetLocked(10, true);
        QWidget* elsewhere = d.Control(15);
        // Makes sure locking 10 did not itself move the focus here, so the setFocus below is a
        // real change.
        QVERIFY(!elsewhere->hasFocus());
        elsewhere->setFocus();
        d.SetLocked(10, false);
        QVERIFY(elsewhere->hasFocus());
    }

    void EscapeAndCloseAskTheDialog() {
        TestDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.Control(15)->setFocus();
        // The key goes to the editor, not the dialog, and must still end in OnCancel. QDialog's
        // own handling would have hidden the window.
        QTest::keyClick(d.Control(15), Qt::Key_Escape);
        QCOMPARE(d.cancels, 1);
        QVERIFY(d.isVisible());
        QTest::keyClick(d.Control(15), Qt::Key_Return);  // the editor takes Enter
        QCOMPARE(d.Text(15), QStringLiteral("\n"));
        QVERIFY(!d.close());
        QVERIFY(d.isVisible());
        d.allowClose = true;
        QVERIFY(d.close());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void PostedCallsRunAfterTheCurrentHandler() {
        TestDialog d;
        QStringList order;
        d.OnCommand(10, [&] {
            // The inner lambda holds order by reference, so it has to run before this method
            // returns; the wait below sees to that.
            d.Post([&] { order << QStringLiteral("posted"); });
            order << QStringLiteral("handler");
        });
        // click() calls the handler synchronously, so only a deferred call can be missing from the
        // list on the next line.
        qobject_cast<QPushButton*>(d.Control(10))->click();
        QCOMPARE(order, QStringList{QStringLiteral("handler")});
        QVERIFY(ui::WaitFor([&] { return order.size() == 2; }));
        QCOMPARE(order.last(), QStringLiteral("posted"));
    }

    void OffWindowWorkReportsOnTheWindowThread() {
        TestDialog d;
        ui::Worker worker;
        // Atomic because the work writes it on another thread; doneOnWindowThread can be a plain
        // bool as it is meant to be written and read on this one.
        std::atomic<bool> workOffThread = false;
        bool doneOnWindowThread = false;
        const std::thread::id window = std::this_thread::get_id();
        ui::RunOffWindowThread(worker, &d, [&] { workOffThread = std::this_thread::get_id() != window; },
                               [&] { doneOnWindowThread = std::this_thread::get_id() == window; });
        // A report on the wrong thread would leave the flag false, so this wait checks both that
        // it came and where it ran.
        QVERIFY(ui::WaitFor([&] { return doneOnWindowThread; }));
        QVERIFY(workOffThread);
        worker.Join();
        QVERIFY(!worker.Running());
    }

    void FiltersBecomeQtNameFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // Input is label|pattern pairs ended by a double bar. A label that already shows its
        // pattern is not given a second one, and *.* becomes *, which also matches names without a
        // dot. "Sources" has no pattern, so it gains one, with the semicolon turned into a space.
        const QStringList both = {QStringLiteral("BYTR Files (*.asm)"), QStringLiteral("All Files (*)")};
        QTest::newRow("open") << QStringLiteral("BYTR Files (*.asm)|*.asm|All Files (*.*)|*.*||") << both;
        QTest::newRow("save, blanks after the pattern")
            << QStringLiteral("BYTR Files (*.asm)|*.asm  |All Files (*.*)|*.*||") << both;
        QTest::newRow("several patterns") << QStringLiteral("Sources|*.asm;*.h||")
                                          << QStringList{QStringLiteral("Sources (*.asm *.h)")};
    }
    void FiltersBecomeQtNameFilters() {
        // Name and type must match a column added in the _data slot, which QtTest runs first.
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(ui::QtNameFilters(filter), expected);
    }

    void DefaultExtensionOnlyForANameWithout() {
        QCOMPARE(ui::WithDefaultExtension(QStringLiteral("/t/prog"), QStringLiteral("asm")), QStringLiteral("/t/prog.asm"));
        // An existing extension wins even when it differs from the default.
        QCOMPARE(ui::WithDefaultExtension(QStringLiteral("/t/prog.h"), QStringLiteral("asm")), QStringLiteral("/t/prog.h"));
    }

    void ScriptedPrompterAnswersInOrderAndRecords() {
        ui::ScriptedPrompter prompter;
        prompter.Answers({ui::Answer::No});
        prompter.Files({QStringLiteral("/tmp/x.asm")});
        QCOMPARE(ui::Ask(nullptr, QStringLiteral("q1"), ui::Buttons::YesNo), ui::Answer::No);
        // Only one answer was scripted, so this second question falls back to Cancel.
        QCOMPARE(ui::Ask(nullptr, QStringLiteral("q2"), ui::Buttons::YesNoCancel), ui::Answer::Cancel);
        QCOMPARE(ui::Prompter().ChooseFile(nullptr, {}), std::optional<QString>(QStringLiteral("/tmp/x.asm")));
        // The single scripted file is used up, and a further request reads as no file chosen.
        QCOMPARE(ui::Prompter().ChooseFile(nullptr, {}), std::nullopt);
        // Only the questions appear, in the order asked; the file requests add no text.
        QCOMPARE(prompter.TakeTexts(), (std::vector<QString>{QStringLiteral("q1"), QStringLiteral("q2")}));
        QCOMPARE(prompter.Boxes().size(), size_t(0));
    }
};

QTEST_MAIN(UiTest)
#include "ui_test.moc"
