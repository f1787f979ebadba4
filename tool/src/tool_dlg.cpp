// The main dialog's frame: construction, start-up steps, routing of the controls, closing,
// and the long exchanges that run off the window thread.
#include "tool_dlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>

#include "about_dlg.h"
#include "file_label.h"
#include "help.h"
#include "icon.h"
#include "monitor_dlg.h"
#include "program_edit.h"
#include "touch_buttons.h"

CToolDlg* g_pMainDlg = nullptr;

namespace {

// What the brick selection offers, with the brick kind as item data.
struct BrickChoice {
    const char* name;
    int32_t kind;
};
constexpr BrickChoice kBrickChoices[] = {
    {"Tolm", BRICK_TOLM},
    {"Daxtron", BRICK_DAXTRON},
    {"Vimbo", BRICK_VIMBO},
};

// The controls that send to the brick: locked while an exchange runs. The touch buttons stay
// live, so that the release of a press always reaches them; their exchanges wait their turn.
constexpr int kSendingControls[] = {
    IDC_INIT_UMBREL, IDC_CLOSE_UMBREL, IDC_SHORT,     IDC_LONG,     IDC_POWER,     IDC_STAND_ALONE,
    IDC_SINGLE_PING, IDC_BEACON,       IDC_DOWNLOAD,  IDC_RUN,      IDC_STOP,      IDC_DIRECT1,
    IDC_DIRECT2,     IDC_DIRECT3,      IDC_SEE_LIGHT, IDC_SEE_DARK, IDC_ONE_BLINK, IDC_TWO_BLINKS,
    IDC_ADVANCED,    IDC_UNLOCK_FW,
};

constexpr const char* kAboutItem = "About Vimbo Tool";

}  // namespace

CToolDlg::CToolDlg(QWidget* parent) : ui::Dialog(kMainDialogTemplate, parent), m_hIcon(ToolIcon()) {
    g_pMainDlg = this;
    Build();
    OnInitDialog();
}

CToolDlg::~CToolDlg() {
    // The window goes: no exchange may outlive it, a download ends at its next record, and
    // the link closes with it.
    if (m_stopDownload) *m_stopDownload = true;
    m_exchangeWorker.Join();
    CloseUmbrelNow();
    CloseLink();
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

QWidget* CToolDlg::MakeControl(const ui::ControlRow& row) {
    switch (row.id) {
    case IDC_PROGRAM: {
        m_program = new CProgramEdit(this);
        return m_program;
    }
    case IDC_RESULT: {
        auto* box = new CResultBox(this);
        connect(box, &CResultBox::LineActivated, this, [this](int line) { OnResultLine(line); });
        return box;
    }
    case IDC_DIRECT_BOX1:
    case IDC_DIRECT_BOX2:
    case IDC_DIRECT_BOX3: return new CCodeEditor(this, false);
    case IDC_FILE_NAME: return new CFileLabel(QString::fromUtf8(row.text), this);
    case IDC_TOUCH1: return new CTouch1Button(QString::fromUtf8(row.text), this);
    case IDC_TOUCH2: return new CTouch2Button(QString::fromUtf8(row.text), this);
    default: return nullptr;
    }
}

void CToolDlg::OnInitDialog() {
    // A window that grows from the template's size, with minimise and maximise boxes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowIcon(m_hIcon);

    auto* brick = ControlAs<QComboBox>(IDC_BRICK_SELECTION);
    for (const BrickChoice& choice : kBrickChoices) brick->addItem(QString::fromUtf8(choice.name), choice.kind);
    brick->setCurrentIndex(brick->findData(m_nBrickKind));

    SetText(IDC_BEACON, QStringLiteral("Start Beacon"));
    Enable(IDC_CLOSE_UMBREL, false);
    SetCheck(IDC_SHORT, false);
    SetCheck(IDC_LONG, true);
    SetCheck(IDC_AUTO_INCLUDE, true);
    SetText(IDC_LINE, QStringLiteral("1"));
    m_program->SetDialog(this);
    m_bFirmwareUnlocked = false;
    Route();
    SetUpDesktop();
    Post([this] { OnInitUmbrel(); });
}

void CToolDlg::Route() {
    OnCommand(IDC_INIT_UMBREL, [this] { OnInitUmbrel(); });
    OnCommand(IDC_CLOSE_UMBREL, [this] { OnCloseUmbrel(); });
    OnCommand(IDC_SHORT, [this] { OnRange(IDC_SHORT, 0); });
    OnCommand(IDC_LONG, [this] { OnRange(IDC_LONG, 1); });
    OnCommand(IDC_POWER, [this] { OnPower(); });
    OnCommand(IDC_STAND_ALONE, [this] { OnStandAlone(); });
    OnCommand(IDC_SINGLE_PING, [this] { OnSinglePing(); });
    OnCommand(IDC_BEACON, [this] { OnBeacon(); });
    OnCommand(IDC_UNLOCK_FW, [this] { OnUnlockFw(); });
    OnCommand(IDC_OPEN, [this] { OnOpen(); });
    OnCommand(IDC_SAVE, [this] { OnSave(); });
    OnCommand(IDC_CLEAR, [this] { OnClear(); });
    OnCommand(IDC_AUTO_INCLUDE, [this] { OnAutoInclude(); });
    OnCommand(IDC_TRANSLATE, [this] { OnTranslate(); });
    OnCommand(IDC_DOWNLOAD, [this] { OnDownload(); });
    OnCommand(IDC_RUN, [this] { OnRun(); });
    OnCommand(IDC_STOP, [this] { OnStop(); });
    RouteDirectCommands();
    OnCommand(IDC_ADVANCED, [this] {
        CMonitorDlg monitor(this);
        monitor.exec();
    });
    // The application's command: the dialog only passes it on.
    OnCommand(ID_HELP, [] { OnHelp(); });
    connect(m_program, &QPlainTextEdit::textChanged, this, [this] { UpdateLineIndicator(); });
}

void CToolDlg::OnOK() {
    if (StopDownloadFirst() && QuerySaveProgram()) done(QDialog::Accepted);
}

bool CToolDlg::OnClose() { return StopDownloadFirst() && QuerySaveProgram(); }

void CToolDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kAboutItem), this, [this] { OnAbout(); });
    menu.addSeparator();
    AddRecentFiles(*menu.addMenu(QStringLiteral("Recent Files")));
    menu.exec(event->globalPos());
}

void CToolDlg::keyPressEvent(QKeyEvent* event) {
    // Ctrl+F1 opens the About box: no editor or window manager uses it.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::ControlModifier) {
        OnAbout();
        return;
    }
    ui::Dialog::keyPressEvent(event);
}

bool CToolDlg::event(QEvent* event) {
    // A box over the window takes the mouse: a touch held down is let go.
    if (event->type() == QEvent::WindowBlocked) {
        for (int id : {IDC_TOUCH1, IDC_TOUCH2}) ControlAs<CTouchButton>(id)->EndPress();
    }
    return ui::Dialog::event(event);
}

void CToolDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CToolDlg::SetResult(const QString& text) {
    m_resultText = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    SetText(IDC_RESULT, shown);
}

void CToolDlg::Exchange(std::function<void()> work, std::function<void()> done) {
    if (m_nBusy++ == 0) {
        for (int id : kSendingControls) SetLocked(id, true);
    }
    m_exchanges.push_back({std::move(work), std::move(done)});
    if (!m_bExchangeRunning) StartNextExchange();
}

void CToolDlg::StartNextExchange() {
    m_bExchangeRunning = true;
    ui::RunOffWindowThread(m_exchangeWorker, this, std::move(m_exchanges.front().work), [this] {
        // The worker has finished; join it before the next exchange may start.
        m_exchangeWorker.Join();
        const std::function<void()> done = std::move(m_exchanges.front().done);
        m_exchanges.pop_front();
        m_bExchangeRunning = false;
        done();
        if (!m_bExchangeRunning && !m_exchanges.empty()) StartNextExchange();
        if (--m_nBusy == 0) {
            for (int id : kSendingControls) SetLocked(id, false);
        }
    });
}
