// The dialogs' layout on the screen's real font metrics: every text fits its control (run at
// several font resolutions and scale factors), the main window grows with the program editor,
// the direct boxes and the result box taking the room, and the mnemonics, tooltips and names
// that the access rows give.
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include "about_dlg.h"
#include "monitor_dlg.h"
#include "tool_dlg.h"
#include "ui/testing.h"

namespace {

// Why w cannot show its text whole, or "" when it can.
QString Clipped(const QWidget& w) {
    const QFontMetrics fm = w.fontMetrics();
    const QString name = w.objectName() + QLatin1Char(' ') + w.metaObject()->className();
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        if (label->text().isEmpty() && !label->pixmap().isNull()) return {};
        const int frames = 2 * label->frameWidth();
        if (fm.height() + frames > label->height()) {
            return QStringLiteral("%1 \"%2\": %3 high for a line of %4").arg(name, label->text()).arg(label->height()).arg(fm.height() + frames);
        }
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width() &&
                                                  label->sizeHint().height() <= label->height();
        if (!fits) return QStringLiteral("%1 \"%2\" is cut at %3x%4").arg(name, label->text()).arg(label->width()).arg(label->height());
        return {};
    }
    if (qobject_cast<const QCheckBox*>(&w) || qobject_cast<const QRadioButton*>(&w)) {
        const QSize hint = w.sizeHint();
        if (hint.width() > w.width() || hint.height() > w.height()) return name + QStringLiteral(" is cut");
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(&w); line && line->minimumSizeHint().height() > line->height()) {
        return name + QStringLiteral(" is cut");
    }
    return {};
}

QStringList ClippedIn(const QWidget& dialog) {
    QStringList clipped;
    for (const QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden()) {
            if (QString why = Clipped(*w); !why.isEmpty()) clipped << why;
        }
    }
    return clipped;
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ui::ScriptedPrompter> prompter;

private slots:
    void init() {
        qputenv("VIMBO_PORT", "/nonexistent/port");  // the start-up's link fails at once
        prompter = std::make_unique<ui::ScriptedPrompter>();
    }
    void cleanup() { prompter.reset(); }

    // Underscores and descenders were cut from the status line at 96 and 100 dpi.
    void EveryTextFitsItsControl() {
        CToolDlg tool;
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        for (const char* status : {"No activity", "KRN_ERR_PROT_EXCEEDRETRIES", "KRN_ERR_PROT_EXCEEDRETRIES from Close Session",
                                   "KRN_ERR_PROT_EXCEEDRETRIES, Download complete", "Downloading... 124 of 125"}) {
            tool.SetText(IDC_STATUS, QString::fromUtf8(status));
            const QStringList clipped = ClippedIn(tool);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        }
        // Grown, the status line has the same width: it still holds the longest text.
        tool.resize(tool.size() * 3 / 2);
        QVERIFY(ClippedIn(tool).isEmpty());
        CAboutDlg about(&tool);
        QVERIFY2(ClippedIn(about).isEmpty(), qPrintable(ClippedIn(about).join(QLatin1Char('\n'))));
        CMonitorDlg monitor(&tool);
        QVERIFY2(ClippedIn(monitor).isEmpty(), qPrintable(ClippedIn(monitor).join(QLatin1Char('\n'))));
        prompter->TakeTexts();
    }

    void GrownWindowGivesTheRoomToTheEditors() {
        CToolDlg tool;
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        const QSize smallest = tool.size();
        QCOMPARE(tool.minimumSize(), smallest);
        QVERIFY(tool.maximumSize().width() > smallest.width() * 4);
        auto at = [&](int id) { return tool.Control(id)->geometry(); };
        std::map<int, QRect> before;
        for (int id : {IDC_PROGRAM, IDC_DIRECT_BOX1, IDC_DIRECT_BOX2, IDC_DIRECT_BOX3, IDC_RESULT, IDOK, IDC_OPEN,
                       IDC_DOWNLOAD, IDC_STOP, IDC_TWO_BLINKS, IDC_STATUS, IDC_DIRECT3}) {
            before[id] = at(id);
        }
        const QSize extra(300, 240);
        tool.resize(smallest + extra);
        QCOMPARE(at(IDC_PROGRAM).width(), before[IDC_PROGRAM].width() + extra.width());
        QCOMPARE(at(IDC_PROGRAM).height(), before[IDC_PROGRAM].height() + extra.height() * 2 / 3);
        QCOMPARE(at(IDC_RESULT).size(), before[IDC_RESULT].size() + QSize(0, extra.height()));
        int boxesWidth = 0;
        for (int id : {IDC_DIRECT_BOX1, IDC_DIRECT_BOX2, IDC_DIRECT_BOX3}) {
            QCOMPARE(at(id).bottom(), before[id].bottom() + extra.height());
            boxesWidth += at(id).width() - before[id].width();
        }
        QVERIFY(std::abs(boxesWidth - extra.width()) <= 2);
        QVERIFY(!at(IDC_DIRECT_BOX1).intersects(at(IDC_DIRECT_BOX2)) && !at(IDC_DIRECT_BOX2).intersects(at(IDC_DIRECT_BOX3)));
        QVERIFY(at(IDC_PROGRAM).bottom() < at(IDC_DOWNLOAD).top());
        QVERIFY(at(IDC_DIRECT3).right() < at(IDC_DIRECT_BOX3).right());
        // The other controls keep their distance to the edges they sit at.
        QCOMPARE(at(IDOK), before[IDOK].translated(extra.width(), 0));
        QCOMPARE(at(IDC_TWO_BLINKS), before[IDC_TWO_BLINKS].translated(extra.width(), 0));
        QCOMPARE(at(IDC_STOP), before[IDC_STOP].translated(extra.width(), extra.height() * 2 / 3));
        QCOMPARE(at(IDC_OPEN), before[IDC_OPEN]);
        QCOMPARE(at(IDC_STATUS), before[IDC_STATUS]);
        // Back to the smallest size, everything is where the template puts it.
        tool.resize(smallest);
        for (const auto& [id, rect] : before) QCOMPARE(at(id), rect);
        prompter->TakeTexts();
    }

    void MnemonicsTooltipsAndNames() {
        CToolDlg tool;
        tool.show();
        QVERIFY(QTest::qWaitForWindowActive(&tool));
        QVERIFY(ui::WaitFor([&] { return !tool.Busy(); }));
        prompter->TakeTexts();
        // The texts the code sets and reads stay as they are; the button shows the mnemonic.
        QCOMPARE(tool.Text(IDOK), QStringLiteral("Quit"));
        QCOMPARE(tool.ControlAs<QAbstractButton>(IDOK)->text(), QStringLiteral("&Quit"));
        tool.SetText(IDC_BEACON, QStringLiteral("Stop Beacon"));
        QCOMPARE(tool.ControlAs<QAbstractButton>(IDC_BEACON)->text(), QStringLiteral("Stop &Beacon"));
        QCOMPARE(tool.Text(IDC_BEACON), QStringLiteral("Stop Beacon"));
        QCOMPARE(tool.Text(IDC_TOUCH1), QStringLiteral("Touch 1"));
        // Alt+C presses Clear: with text in the editor it asks first.
        tool.SetText(IDC_PROGRAM, QStringLiteral("text"));
        prompter->Answers({ui::Answer::No});
        QTest::keyClick(&tool, Qt::Key_C, Qt::AltModifier);
        QVERIFY(ui::WaitFor([&] { return !prompter->Boxes().empty(); }));  // a mnemonic animates the click
        QCOMPARE(prompter->TakeTexts(), std::vector<QString>{QStringLiteral("Are you sure you want to clear the program?")});
        QVERIFY(tool.Control(IDC_TRANSLATE)->toolTip().contains(QStringLiteral("Ctrl+T")));
        QVERIFY(tool.Control(IDC_DOWNLOAD)->toolTip().contains(QStringLiteral("Ctrl+Shift+D")));
        // Every editor and indicator has a name; a static's name carries its text.
        const std::pair<int, const char*> names[] = {
            {IDC_PROGRAM, "Main User Program"},   {IDC_DIRECT_BOX1, "Direct command 1"},
            {IDC_DIRECT_BOX2, "Direct command 2"}, {IDC_DIRECT_BOX3, "Direct command 3"},
            {IDC_RESULT, "Last Translation Result"}, {IDC_LINE, "Line: 1"},
        };
        for (const auto& [id, name] : names) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tool.Control(id));
            QVERIFY(access);
            QCOMPARE(access->text(QAccessible::Name), QString::fromUtf8(name));
        }
        tool.SetText(IDC_STATUS, QStringLiteral("KRNOK"));
        QCOMPARE(tool.Control(IDC_STATUS)->accessibleName(), QStringLiteral("Communication Status: KRNOK"));
        tool.SetText(IDC_PROGRAM, QString());
    }
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
