// The Advanced Monitoring dialog: its display rules on the real widgets, the arrow bitmaps,
// the slider, live monitoring of the virtual brick, and closing only after the worker ends.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "arrow_bitmaps.h"
#include "linked_tool.h"
#include "monitor_dlg.h"
#include "tool_dlg.h"
#include "ui/testing.h"

// Makes the type known to Qt's meta-type system, which addColumn and QFETCH need to carry a
// MonitorReply in a row.
Q_DECLARE_METATYPE(MonitorReply)

namespace {

// A reply with the two touch values, the light value, the battery byte and both motor bytes.
MonitorReply Reply(int touch1, int touch2, int light, uint8_t battery, uint8_t motorA, uint8_t motorB) {
    // The braces zero the bytes not set below. Two-byte values go low byte first: 999 is 0x03E7,
    // so byte 5 is 0xE7 and byte 6 is 0x03.
    MonitorReply reply{};
    reply[0] = 0x9C;
    const auto word = [&](size_t at, int value) {
        reply[at] = static_cast<uint8_t>(value & 0xFF);
        reply[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    word(1, touch1);
    word(3, touch2);
    word(5, light);
    reply[7] = battery;
    reply[17] = motorA;
    reply[18] = motorB;
    return reply;
}

// Asks isHidden and not isVisible, because a child of a dialog that has not been shown is not
// visible whatever its own state, and DisplayRules does not show its dialog.
bool Visible(const CMonitorDlg& dialog, int id) { return !dialog.Control(id)->isHidden(); }

// Looks at the green static alone; OneArrowOfEachPair checks that the grey one is its opposite.
QString Arrow(const CMonitorDlg& dialog, int greenId) {
    return Visible(dialog, greenId) ? QStringLiteral("green") : QStringLiteral("grey");
}

QProgressBar& LightBar(const CMonitorDlg& dialog) { return *dialog.ControlAs<QProgressBar>(IDC_LIGHT_BAR); }

// A motor's display as one line: power, raw, On and Brake colours, the arrows shown.
QString Motor(const CMonitorDlg& d, int motor) {
    const bool a = motor == 0;
    return QStringLiteral("power %1 raw %2 on %3 brake %4 fwd %5 rev %6")
        .arg(d.Text(a ? IDC_MOTORA_POWER : IDC_MOTORB_POWER), d.Text(a ? IDC_MOTORA_RAW : IDC_MOTORB_RAW),
             d.Indicator(a ? IDC_MOTORA_ON : IDC_MOTORB_ON)->Colour().name(),
             d.Indicator(a ? IDC_MOTORA_BRAKE : IDC_MOTORB_BRAKE)->Colour().name(),
             Arrow(d, a ? IDC_MOTORA_FWD_GREEN : IDC_MOTORB_FWD_GREEN),
             Arrow(d, a ? IDC_MOTORA_REV_GREEN : IDC_MOTORB_REV_GREEN));
}

// Each pair of arrow statics at one place shows exactly one of its two.
bool OneArrowOfEachPair(const CMonitorDlg& d) {
    const int pairs[][2] = {{IDC_MOTORA_FWD_GREY, IDC_MOTORA_FWD_GREEN}, {IDC_MOTORA_REV_GREY, IDC_MOTORA_REV_GREEN},
                            {IDC_MOTORB_FWD_GREY, IDC_MOTORB_FWD_GREEN}, {IDC_MOTORB_REV_GREY, IDC_MOTORB_REV_GREEN}};
    for (const auto& pair : pairs) {
        if (Visible(d, pair[0]) == Visible(d, pair[1])) return false;
    }
    return true;
}

// Creates the folder first, because saving into a missing one fails. A failed save ends this
// helper, and the calling test goes on with the failure recorded.
void SaveShot(QWidget& widget, const char* name) {
    QDir().mkpath(QStringLiteral(VIMBO_SHOT_DIR));
    QVERIFY(widget.grab().save(QStringLiteral(VIMBO_SHOT_DIR "/") + name));
}

}  // namespace

// The display tests hand UpdateDisplay a made-up reply. The live ones let a worker read the
// virtual brick and poll the widgets with WaitFor, which lets replies reach the window.
class MonitorTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. The pause is a global that outlives the dialogs, so a value left by a
    // slider test would slow the worker of a later one.
    void init() { g_nSampleInterval = 0; }

    void DisplayRules_data() {
        QTest::addColumn<MonitorReply>("reply");
        QTest::addColumn<QString>("touch");  // values and indicator colours of touch 1 and 2
        QTest::addColumn<QString>("light");  // value and bar
        QTest::addColumn<QString>("battery");
        QTest::addColumn<QString>("motorA");
        QTest::addColumn<QString>("motorB");
        // Touch changes from pressed to released between 100 and 101, and the bar is the light
        // divided by 100 and cut down, so 999 gives 9. Battery 84 gives 9.00 and 0 gives 0.60, a
        // tenth for each count. Motor byte 0x8D is 1000 1101: bit 7 is on, bit 3 forward, and the
        // low three bits are power 5. 0x45 is 0100 0101: bit 6 is the brake, with power 5 and no
        // green arrow because the motor is off.
        QTest::newRow("touch 100 and 101, light 999, battery 84, motors 0x8D and 0x45")
            << Reply(100, 101, 999, 84, 0x8D, 0x45) << "100 #0000ff 101 #c0c0c0" << "999 9" << "9.00"
            << "power 5 raw 141 on #00ff00 brake #c0c0c0 fwd green rev grey"
            << "power 5 raw 69 on #c0c0c0 brake #ff0000 fwd grey rev grey";
        // 0xC7 is 1100 0111: on and brake together, power 7, and bit 3 clear for reverse. 0x08 has
        // the forward bit without the on bit, so both arrows stay grey.
        QTest::newRow("light 1000, on in reverse and braking, off forward")
            << Reply(0, 1023, 1000, 0, 0xC7, 0x08) << "0 #0000ff 1023 #c0c0c0" << "1000 10" << "0.60"
            << "power 7 raw 199 on #00ff00 brake #ff0000 fwd grey rev green"
            << "power 0 raw 8 on #c0c0c0 brake #c0c0c0 fwd grey rev grey";
    }
    void DisplayRules() {
        QFETCH(MonitorReply, reply);
        QFETCH(QString, touch);
        QFETCH(QString, light);
        QFETCH(QString, battery);
        QFETCH(QString, motorA);
        QFETCH(QString, motorB);
        CMonitorDlg dialog;
        // Set by hand because this dialog does not start monitoring; the live test checks the
        // maximum of 10 after starting it. The light of 1000 gives 10, which just fits the range.
        LightBar(dialog).setRange(0, 10);
        dialog.UpdateDisplay(reply);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(dialog.Text(IDC_TOUCH1_VALUE), dialog.Indicator(IDC_TOUCH1_LIGHT)->Colour().name(),
                          dialog.Text(IDC_TOUCH2_VALUE), dialog.Indicator(IDC_TOUCH2_LIGHT)->Colour().name()),
                 touch);
        QCOMPARE(QStringLiteral("%1 %2").arg(dialog.Text(IDC_LIGHT_VALUE)).arg(LightBar(dialog).value()), light);
        QCOMPARE(dialog.Text(IDC_BATTERY), battery);
        QCOMPARE(Motor(dialog, 0), motorA);
        QCOMPARE(Motor(dialog, 1), motorB);
        QVERIFY(OneArrowOfEachPair(dialog));
    }

    void IndicatorKeepsItsColourAcrossRepaints() {
        CMonitorDlg dialog;
        dialog.show();
        dialog.UpdateDisplay(Reply(50, 500, 0, 84, 0x80, 0));
        CIndicator* touch1 = dialog.Indicator(IDC_TOUCH1_LIGHT);
        // Grabbed twice, because a colour applied to a single paint would be gone at the second.
        for (int repaint = 0; repaint < 2; ++repaint) {
            const QImage image = touch1->grab().toImage();
            // 1 pixel in at the left and top, 2 at the right and bottom.
            QCOMPARE(image.pixelColor(1, 1), kTouchPressed);
            // With a width of 20, the last filled column is 17, and column 18 already belongs to
            // the edge.
            QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3), kTouchPressed);
            QVERIFY(image.pixelColor(0, 0) != kTouchPressed);
            QVERIFY(image.pixelColor(image.width() - 2, image.height() - 2) != kTouchPressed);
        }
    }

    void ArrowBitmaps_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("pointRow");  // the row of the triangle's point
        QTest::addColumn<int>("baseRow");   // the row of its 11-pixel base
        QTest::addColumn<QColor>("colour");
        // From point to base are six rows, as many as it takes to grow from 1 pixel to 11 by two a
        // row. Up arrows have the point above the base, rows 3 to 8; down arrows have the base
        // above, rows 4 to 9.
        QTest::newRow("134 grey up") << IDB_ARROW_UP_GREY << 3 << 8 << QColor(128, 128, 128);
        QTest::newRow("135 green up") << IDB_ARROW_UP_GREEN << 3 << 8 << QColor(0, 255, 0);
        QTest::newRow("136 grey down") << IDB_ARROW_DOWN_GREY << 9 << 4 << QColor(128, 128, 128);
        QTest::newRow("137 green down") << IDB_ARROW_DOWN_GREEN << 9 << 4 << QColor(0, 255, 0);
    }
    void ArrowBitmaps() {
        QFETCH(int, id);
        QFETCH(int, pointRow);
        QFETCH(int, baseRow);
        QFETCH(QColor, colour);
        const QImage image = ArrowBitmap(id);
        const QColor background(192, 192, 192);
        QCOMPARE(image.size(), QSize(13, 13));
        QVERIFY(image.colorCount() <= 16);
        // Column 6 is the middle of 13. The point is a single pixel there, so column 5 is
        // background; the base runs from column 1 to 11, which leaves column 0 free.
        QCOMPARE(image.pixelColor(6, pointRow), colour);
        QCOMPARE(image.pixelColor(5, pointRow), background);
        QCOMPARE(image.pixelColor(1, baseRow), colour);
        QCOMPARE(image.pixelColor(11, baseRow), colour);
        QCOMPARE(image.pixelColor(0, baseRow), background);
        QCOMPARE(image.pixelColor(6, 0), background);
        QCOMPARE(image.pixelColor(6, 12), background);
        QVERIFY(ArrowBitmap(133).isNull());
    }

    void SliderSetsThePauseAndReopeningShowsZero() {
        {
            // The block destroys the first dialog before the second is made. Its slider at 20 sets
            // the pause to 1000, which is 50 a step.
            CMonitorDlg dialog;
            dialog.ControlAs<QSlider>(IDC_INTERVAL)->setValue(20);
            QCOMPARE(g_nSampleInterval.load(), 1000);
            QCOMPARE(dialog.Text(IDC_INTERVAL_MS), QStringLiteral("1000"));
        }
        CMonitorDlg reopened;
        QCOMPARE(reopened.ControlAs<QSlider>(IDC_INTERVAL)->value(), 0);
        QCOMPARE(reopened.ControlAs<QSlider>(IDC_INTERVAL)->maximum(), 100);
        QCOMPARE(reopened.Text(IDC_INTERVAL_MS), QStringLiteral("0000"));
        // The new dialog shows zero, yet opening it leaves the earlier pause in force.
        QCOMPARE(g_nSampleInterval.load(), 1000);
    }

    void WithoutALinkNothingStarts() {
        ui::ScriptedPrompter prompter;
        qputenv("VIMBO_PORT", "/dev/vimbo-no-such-tower");
        CToolDlg tool;
        QVERIFY(ui::WaitFor([&] { return !tool.Busy() && !prompter.Boxes().empty(); }));
        prompter.TakeTexts();
        CMonitorDlg dialog;
        Click(dialog, IDC_MONITOR);
        QCOMPARE(prompter.TakeTexts(),
                 std::vector<QString>{"Umbrel is not initialized. Press the \"Init Umbrel\" button."});
        QVERIFY(!dialog.Monitoring());
        QCOMPARE(dialog.Text(IDC_MONITOR), QStringLiteral("Enable monitoring"));
    }

    void ShowsTheBrickLiveAndStops() {
        LinkedTool linked;
        QVERIFY(linked.up);
        linked.brick.With([](vimbo::sim::Brick& b) { b.SetLight(300); });
        CMonitorDlg dialog;
        dialog.show();
        Click(dialog, IDC_MONITOR);
        QVERIFY(dialog.Monitoring());
        QCOMPARE(dialog.Text(IDC_MONITOR), QStringLiteral("Disable monitoring"));
        QVERIFY(!dialog.IsEnabled(IDC_INTERVAL));
        QVERIFY(ui::WaitFor([&] { return dialog.Text(IDC_LIGHT_VALUE) == QStringLiteral("300"); }));
        QCOMPARE(dialog.Text(IDC_BATTERY), QStringLiteral("9.00"));
        QCOMPARE(LightBar(dialog).maximum(), 10);
        SaveShot(dialog, "monitor-before.png");

        // At the brick: touch 1 pressed, brighter light, and motor A started forward at power 5.
        linked.brick.With([](vimbo::sim::Brick& b) {
            // The four changes are made in one visit to the brick, so no read falls between them.
            b.SetTouch(1, 20);
            b.SetLight(850);
            b.Execute(std::vector<uint8_t>{0x13, 0x01, 0x02, 0x05});
            b.Execute(std::vector<uint8_t>{0x21, 0x81});
        });
        // Waits for light and power together, as a reply already on its way may still carry the
        // old values.
        QVERIFY(ui::WaitFor([&] {
            return dialog.Text(IDC_LIGHT_VALUE) == QStringLiteral("850") && dialog.Text(IDC_MOTORA_POWER) == "5";
        }));
        QCOMPARE(dialog.Text(IDC_TOUCH1_VALUE), QStringLiteral("20"));
        QCOMPARE(dialog.Indicator(IDC_TOUCH1_LIGHT)->Colour(), kTouchPressed);
        QCOMPARE(LightBar(dialog).value(), 8);
        QCOMPARE(Motor(dialog, 0), QStringLiteral("power 5 raw 141 on #00ff00 brake #c0c0c0 fwd green rev grey"));
        SaveShot(dialog, "monitor.png");

        Click(dialog, IDC_MONITOR);
        // The button text and the light are reset within the click, while the worker may still be
        // running. The motor display is checked after the worker has ended, and its raw value then
        // reads 0000.
        QCOMPARE(dialog.Text(IDC_MONITOR), QStringLiteral("Enable monitoring"));
        QCOMPARE(dialog.Text(IDC_LIGHT_VALUE), QStringLiteral("0"));
        QCOMPARE(LightBar(dialog).value(), 0);
        QVERIFY(dialog.IsEnabled(IDC_INTERVAL));
        QVERIFY(ui::WaitFor([&] { return !dialog.Monitoring(); }));
        QCOMPARE(Motor(dialog, 0), QStringLiteral("power 0 raw 0000 on #c0c0c0 brake #c0c0c0 fwd grey rev grey"));
        QVERIFY(OneArrowOfEachPair(dialog));
        QVERIFY(dialog.isVisible());
    }

    void OkWaitsForTheWorkerWithoutBlockingTheWindow() {
        LinkedTool linked;
        QVERIFY(linked.up);
        CMonitorDlg dialog;
        dialog.show();
        Click(dialog, IDC_MONITOR);
        // A battery value on display means that a reply has come in, so OK meets a worker that is
        // really reading.
        QVERIFY(ui::WaitFor([&] { return dialog.Text(IDC_BATTERY) == QStringLiteral("9.00"); }));
        Click(dialog, IDOK);
        // OK has returned without waiting; the worker's end reaches the window later.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.Monitoring());
        // WaitFor lets the worker's end be delivered to the window, which then closes. The result
        // must still be the Accepted of the earlier click.
        QVERIFY(ui::WaitFor([&] { return !dialog.isVisible(); }));
        QVERIFY(!dialog.Monitoring());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Text(IDC_MOTORB_RAW), QStringLiteral("0000"));
    }

    // Stopping ends the pause between reads, so a long interval does not hold up closing.
    void EscapeDuringALongPauseClosesAtOnce() {
        LinkedTool linked;
        QVERIFY(linked.up);
        CMonitorDlg dialog;
        dialog.show();
        // The far end of the slider. At 50 ms a step it makes 5000 ms, longer than the 3 seconds
        // allowed below, so sitting out the pause would fail the test.
        dialog.ControlAs<QSlider>(IDC_INTERVAL)->setValue(100);
        Click(dialog, IDC_MONITOR);
        QVERIFY(ui::WaitFor([&] { return dialog.Text(IDC_BATTERY) == QStringLiteral("9.00"); }));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // As with OK, the key press returns with the window still open; it closes once the worker
        // has ended.
        QVERIFY(dialog.isVisible());
        QVERIFY(ui::WaitFor([&] { return !dialog.isVisible(); }, std::chrono::seconds(3)));
    }

    void AdvancedOpensTheMonitorModally() {
        LinkedTool linked;
        QVERIFY(linked.up);
        QString caption;
        // Queued before the click on Advanced, which does not return until the monitor is closed.
        // The function runs in that dialog's event loop, and its OK lets the click return.
        QTimer::singleShot(0, [&] {
            ui::WaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* monitor = qobject_cast<CMonitorDlg*>(QApplication::activeModalWidget());
            if (monitor == nullptr) return;
            caption = monitor->windowTitle();
            Click(*monitor, IDOK);
        });
        Click(linked.tool, IDC_ADVANCED);
        QCOMPARE(caption, QStringLiteral("Advanced Monitoring"));
    }

    // The monitoring worker and the beacon worker on one session at once; the TSan build runs
    // this too.
    void MonitorAndBeaconShareTheSession() {
        LinkedTool linked;
        QVERIFY(linked.up);
        const auto sounds = [&] { return linked.brick.With([](vimbo::sim::Brick& b) { return b.Sounds().size(); }); };
        Click(linked.tool, IDC_BEACON);
        CMonitorDlg dialog;
        dialog.show();
        Click(dialog, IDC_MONITOR);
        // Counted after both workers have been started, so more than ten further sounds together
        // with the new light value show that neither keeps the other from the session.
        const size_t before = sounds();
        linked.brick.With([](vimbo::sim::Brick& b) { b.SetLight(640); });
        QVERIFY(ui::WaitFor([&] { return dialog.Text(IDC_LIGHT_VALUE) == QStringLiteral("640") && sounds() > before + 10; }));
        Click(dialog, IDOK);
        QVERIFY(ui::WaitFor([&] { return !dialog.isVisible(); }));
        // The button is a toggle: the beacon has gone on while the monitor closed, and this second
        // click turns it off.
        Click(linked.tool, IDC_BEACON);
        QVERIFY(!linked.tool.BeaconOn());
    }
};

QTEST_MAIN(MonitorTest)
#include "monitor_test.moc"
