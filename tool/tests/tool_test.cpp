// The main dialog against the virtual brick: start-up with the automatic Init Umbrel,
// unlock and Power mode, and the status texts.
#include <QDir>
#include <QTest>

#include "brick_fixture.h"
#include "tool_dlg.h"
#include "ui/testing.h"

class ToolTest : public QObject {
    Q_OBJECT

private slots:
    void StartUpOpensUnlocksAndSetsPowerMode() {
        BrickOnPty brick;
        brick.With([](vimbo::sim::Brick& b) { b.SetPowerMode(false); });
        ui::ScriptedPrompter prompter;
        CToolDlg dialog;
        QCOMPARE(dialog.Text(IDC_STATUS), QStringLiteral("No activity"));
        dialog.show();
        QVERIFY(ui::WaitFor([&] { return !dialog.Busy() && dialog.Text(IDC_STATUS) == QStringLiteral("KRNOK"); }));
        QVERIFY(g_pSession && g_pLink);
        QVERIFY(dialog.FirmwareUnlocked());
        QVERIFY(brick.With([](vimbo::sim::Brick& b) { return b.Unlocked() && b.PowerMode(); }));
        QVERIFY(prompter.Boxes().empty());
        QVERIFY(!dialog.IsEnabled(IDC_INIT_UMBREL));
        QVERIFY(dialog.IsEnabled(IDC_CLOSE_UMBREL));
        QVERIFY(!dialog.IsEnabled(IDC_BRICK_SELECTION));

        const QString shot = QStringLiteral(VIMBO_SHOT_DIR "/vimbotool.png");
        QDir().mkpath(QStringLiteral(VIMBO_SHOT_DIR));
        QVERIFY(dialog.grab().save(shot));
    }
};

QTEST_MAIN(ToolTest)
#include "tool_test.moc"
