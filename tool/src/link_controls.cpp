// The link controls of the main dialog: the status line and trouble notice, the session
// check, single commands, Init and Close Umbrel, the firmware unlock, range, mode, Single
// Ping and the beacon.
#include <QApplication>
#include <QFocusEvent>
#include <QPushButton>

#include <cstring>
#include <memory>

#include "krncomm.h"
#include "tool_dlg.h"

// Opens, uses and closes the link, keeping buttons and status line in step with it. Init runs as a
// chain: InitLink, UnlockBrick and the Power mode command go to Exchange in turn, each started by
// the completion of the one before. Single commands are wrapped in a ToolRecord and run on
// g_pSession, so a session must exist first; the ping and the beacon's sound go through g_pLink.
// The beacon has its own worker, stopped through g_bBeaconRun and joined before the session
// closes.
std::atomic<bool> g_bBeaconRun = false;
// Counts results of exhausted retries. ShowResult sets it back only when it posts the notice, so a
// success between two failures does not clear it.
int32_t g_nRetryFailures = 0;

namespace {

constexpr uint32_t kExchangeReplyCapacity = 10;

// Negative codes are failures; zero and above count as success.
bool Failed(KRNRESULT r) { return r < 0; }

// Commands of the link controls.
constexpr unsigned char kShortRange[] = {0x31, 0x00};
constexpr unsigned char kLongRange[] = {0x31, 0x01};
constexpr unsigned char kPowerMode[] = {0x47, 0x80};
constexpr unsigned char kStandAloneMode[] = {0x47, 0x00};
constexpr unsigned char kAliveOrNot = 0x10;
constexpr unsigned char kPlaySystemSound = 0x51;
constexpr unsigned char kSystemSound0 = 0x00;

constexpr const char* kNotInitialized = "Umbrel is not initialized. Press the \"Init Umbrel\" button.";
constexpr const char* kCannotInitialize = "Unable to initialize Umbrel. Please refer to Help.";
constexpr const char* kCheckBrick =
    "Please be sure your Vimbo is turned on and within range.\nThen press \"Init Umbrel\".";
constexpr const char* kTrouble =
    "Trouble communicating with the Vimbo.\nBe sure the Vimbo is turned on and within range of the "
    "tower.\n(You might also try pressing \"Close Umbrel\" and then \"Init Umbrel\".)";

// The link-dependent controls that a successful Close Umbrel enables again.
constexpr int kEnabledByClose[] = {IDC_POWER,  IDC_SEE_LIGHT, IDC_SEE_DARK,   IDC_TOUCH1,
                                   IDC_TOUCH2, IDC_ONE_BLINK, IDC_TWO_BLINKS};

}  // namespace

QString ResultText(const char* suffix, KRNRESULT code) {
    QString text = QString::fromLatin1(KrnResultName(code));
    if (suffix) text += QString::fromUtf8(suffix);
    return text;
}

bool CToolDlg::CheckSession(bool warn) {
    if (g_pSession) return true;
    if (warn) ui::Ask(this, QString::fromUtf8(kNotInitialized), ui::Buttons::Ok, ui::Icon::Exclamation);
    return false;
}

void CToolDlg::ShowResult(const char* suffix, KRNRESULT code) {
    SetText(IDC_STATUS, ResultText(suffix, code));
    // The first such result raises the count to 1 and shows only in the status line; the second
    // makes it 2, which resets it and posts the notice.
    if (code == KRN_ERR_PROT_EXCEEDRETRIES && ++g_nRetryFailures > 1) {
        g_nRetryFailures = 0;
        Post([this] { TroubleNotice(); });
    }
}

void CToolDlg::TroubleNotice() {
    // Over the dialog that is open on top (Advanced Monitoring, About), which would otherwise
    // stand between the user and the notice.
    QWidget* top = QApplication::activeModalWidget();
    ui::Ask(top != nullptr ? top : this, QString::fromUtf8(kTrouble), ui::Buttons::Ok, ui::Icon::Exclamation);
}

ToolRecord::ToolRecord(std::span<const unsigned char> command, uint32_t capacity, uint32_t expected)
    : m_reply(std::make_unique<unsigned char[]>(capacity)) {
    // The bytes are copied, so the record does not depend on the caller's span, which may view a
    // local array as in SendPhantomEvent.
    auto bytes = std::make_unique<unsigned char[]>(command.size());
    std::memcpy(bytes.get(), command.data(), command.size());
    OwnCommand(std::move(bytes), static_cast<uint32_t>(command.size()));
    // reply points into m_reply, so it is valid only as long as this record.
    reply = m_reply.get();
    replyCapacity = capacity;
    replyExpected = expected;
}

// g_pSession must not be null here. The reply stays in the local record and goes with it; the
// caller gets the code alone.
KRNRESULT CToolDlg::ExchangeCommand(std::span<const unsigned char> command, uint32_t replyExpected) {
    ToolRecord record(command, kExchangeReplyCapacity, replyExpected);
    int32_t out = 0;
    return g_pSession->Execute(&record, &out, 0);
}

void CToolDlg::SendAndShow(std::span<const unsigned char> command, int reports) {
    auto result = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([bytes = std::vector<unsigned char>(command.begin(), command.end()), result] {
                 *result = ExchangeCommand(bytes, 1);
             },
             [this, result, reports] {
                 for (int i = 0; i < reports; ++i) ShowResult(nullptr, *result);
             });
}

void CToolDlg::OnInitUmbrel() {
    m_nBrickKind = BRICK_VIMBO;
    const int32_t kind = m_nBrickKind;
    auto opened = std::make_shared<bool>(false);
    const QString before = Text(IDC_STATUS);
    SetText(IDC_STATUS, QStringLiteral("Opening the link..."));
    Exchange([kind, opened] { *opened = InitLink(kind); },
             [this, opened, before] {
                 if (!*opened) {
                     WatchFocus(false);
                     SetText(IDC_STATUS, before);
                     ui::Ask(this, QString::fromUtf8(kCannotInitialize));
                     return;
                 }
                 SetText(IDC_STATUS, QStringLiteral("Umbrel initialized"));
                 Enable(IDC_INIT_UMBREL, false);
                 Enable(IDC_CLOSE_UMBREL, true);
                 Enable(IDC_BRICK_SELECTION, false);
                 if (!CheckSession(true)) {
                     WatchFocus(false);
                     return;
                 }
                 auto unlock = std::make_shared<KRNRESULT>(KRNOK);
                 Exchange([kind = m_nBrickKind, unlock] { *unlock = UnlockBrick(kind); },
                          [this, unlock] { UnlockedAtInit(*unlock); });
             });
    // Watched from here: locking the sending controls has moved the focus on by itself.
    WatchFocus(true);
}

// The status line and, when the unlock failed, the box that asks to check the brick.
void CToolDlg::ReportUnlock(KRNRESULT unlock) {
    if (Failed(unlock)) {
        SetText(IDC_STATUS, QStringLiteral("Can't unlock firmware!"));
        ui::Ask(this, QString::fromUtf8(kCheckBrick), ui::Buttons::Ok, ui::Icon::Exclamation);
        return;
    }
    SetText(IDC_STATUS, QStringLiteral("Firmware unlocked."));
    m_bFirmwareUnlocked = true;
}

// Reports the unlock; then Power mode when the brick is unlocked, else the link closes again.
void CToolDlg::UnlockedAtInit(KRNRESULT unlock) {
    ReportUnlock(unlock);
    if (!m_bFirmwareUnlocked) {
        WatchFocus(false);
        OnCloseUmbrel();
        return;
    }
    auto power = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([power] { *power = ExchangeCommand(kPowerMode, 1); },
             [this, power] {
                 ShowResult(nullptr, *power);
                 // Open is next, unless the user has put the focus somewhere meanwhile.
                 const bool placed = m_bFocusPlaced;
                 WatchFocus(false);
                 if (QWidget* open = Control(IDC_OPEN); open && !placed) open->setFocus(Qt::TabFocusReason);
             });
}

void CToolDlg::WatchFocus(bool watch) {
    m_bFocusPlaced = false;
    if (watch) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
}

bool CToolDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
             reason == Qt::ShortcutFocusReason) &&
            widget != nullptr && isAncestorOf(widget)) {
            m_bFocusPlaced = true;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

void CToolDlg::OnUnlockFw() {
    if (!CheckSession(true)) return;
    auto unlock = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([kind = m_nBrickKind, unlock] { *unlock = UnlockBrick(kind); },
             [this, unlock] { ReportUnlock(*unlock); });
}

void CToolDlg::OnCloseUmbrel() {
    if (!CheckSession(false)) return;
    // Nothing may send on the session once it is closed: the beacon stops first.
    g_bBeaconRun = false;
    auto r = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([this, r] {
                 m_pWorkerThread.Join();
                 *r = g_pSession->CloseDevice();
             },
             [this, r] { ClosedUmbrel(*r); });
}

void CToolDlg::ClosedUmbrel(KRNRESULT r) {
    if (m_bBeaconOn) {
        m_bBeaconOn = false;
        SetText(IDC_BEACON, QStringLiteral("Start Beacon"));
    }
    if (!Failed(r)) {
        Enable(IDC_INIT_UMBREL, true);
        Enable(IDC_CLOSE_UMBREL, false);
        Enable(IDC_BRICK_SELECTION, true);
        for (int id : kEnabledByClose) Enable(id, true);
        CloseLink();
    }
    ShowResult(" from Close Session", r);
}

void CToolDlg::CloseUmbrelNow() {
    if (!CheckSession(false)) return;
    StopBeacon();
    ClosedUmbrel(g_pSession->CloseDevice());
}

void CToolDlg::OnRange(int id, unsigned char power) {
    if (!CheckSession(true)) return;
    if (!IsChecked(id)) return;
    SendAndShow(power == 0 ? kShortRange : kLongRange);
}

void CToolDlg::OnPower() {
    if (CheckSession(true)) SendAndShow(kPowerMode);
}

void CToolDlg::OnStandAlone() {
    if (CheckSession(true)) SendAndShow(kStandAloneMode);
}

void CToolDlg::OnSinglePing() {
    if (!CheckSession(true)) return;
    auto r = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([link = g_pLink, r] {
                 *r = link->SendCommand(kAliveOrNot, nullptr, 0, nullptr, 1);
                 if (*r == KRNOK) link->SendCommand(kPlaySystemSound, &kSystemSound0, 1, nullptr, 0);
             },
             [this, r] { ShowResult(nullptr, *r); });
}

void CToolDlg::OnBeacon() {
    if (!CheckSession(true)) return;
    if (m_bBeaconOn) {
        // The worker ends after the send in progress; it is joined off the window thread,
        // and the button offers to start again once it has.
        g_bBeaconRun = false;
        Exchange([this] { m_pWorkerThread.Join(); },
                 [this] {
                     m_bBeaconOn = false;
                     SetText(IDC_BEACON, QStringLiteral("Start Beacon"));
                 });
        return;
    }
    m_bBeaconOn = true;
    g_bBeaconRun = true;
    const int32_t kind = m_nBrickKind;
    CBrickLink* link = g_pLink;
    m_pWorkerThread.Start([kind, link] {
        UnlockBrick(kind);
        while (g_bBeaconRun) link->SendCommand(kPlaySystemSound, &kSystemSound0, 1, nullptr, 1);
    });
    SetText(IDC_BEACON, QStringLiteral("Stop Beacon"));
}

// Ends the beacon after the send in progress and waits for its worker, on the window thread.
void CToolDlg::StopBeacon() {
    // The flag must drop before Join, or the loop would go on and the wait would not end.
    g_bBeaconRun = false;
    m_pWorkerThread.Join();
    // OnCloseUmbrel calls this whether or not a beacon is on; the label changes only if one was.
    if (m_bBeaconOn) {
        m_bBeaconOn = false;
        SetText(IDC_BEACON, QStringLiteral("Start Beacon"));
    }
}
