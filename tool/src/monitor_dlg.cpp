// The Advanced Monitoring dialog: template, display, the worker and its read request, and
// closing only after the worker's last pass.
#include "monitor_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QSlider>

#include <algorithm>
#include <chrono>

#include "arrow_bitmaps.h"
#include "brick_link.h"
#include "tool_dlg.h"

// Shows live brick values in a dialog fed by a background worker. OnToggle starts the worker
// through StartStop; each pass of MonitorThread reads a reply, stores it in m_latest under
// m_latestMutex, queues at most one UpdateDisplay for the window thread and sleeps in Pause.
// Stopping clears g_bMonitorRun and wakes Pause, but m_bMonitoring stays true until the worker's
// final post runs WorkerEnded. Closing takes the same path: while m_bMonitoring is true,
// RequestClose marks the close as pending and WorkerEnded carries it out.
std::atomic<int32_t> g_nSampleInterval{0};
std::atomic<bool> g_bMonitorRun{false};

namespace {

using ui::ControlKind;
using ui::ControlRow;

constexpr int kMsPerStep = 50;

// UploadRam of the 22 bytes from brick address 0x0134: touch 1 and 2, light, battery, motors.
constexpr unsigned char kReadRequest[] = {0x63, 0x34, 0x01, 0x16};
constexpr uint32_t kReadReplyExpected = 23;  // the status byte and the 22 data bytes

constexpr const char* kEnable = "Enable monitoring";
constexpr const char* kDisable = "Disable monitoring";

// An arrow's grey and green pictures have the same rectangle, such as {85, 114, 14, 14} for motor
// A forward, so one of the two has to be hidden; ResetArrows and ShowMotor see to that. Rows with
// id 0 are captions and frames that the code does not address.
constexpr ControlRow kMonitorControls[] = {
    // id                  kind                        text                        group                        rect
    {IDC_MONITOR,          ControlKind::PushButton,    kEnable,                    "",                          {272, 10, 73, 14}},
    {0,                    ControlKind::Static,        "Sample Interval :",        "",                          {272, 34, 73, 8}},
    {IDC_INTERVAL,         ControlKind::Trackbar,      "",                         "",                          {268, 45, 80, 15}},
    {IDC_INTERVAL_MS,      ControlKind::Static,        "0000",                     "",                          {280, 64, 25, 8}, ui::kRightAlign},
    {0,                    ControlKind::Static,        "ms",                       "",                          {308, 64, 15, 8}},
    {IDC_MONITOR_RUN,      ControlKind::PushButton,    "Run",                      "Kerno Control",             {282, 98, 53, 14}},
    {IDC_MONITOR_STOP,     ControlKind::PushButton,    "Stop",                     "Kerno Control",             {282, 117, 53, 14}},
    {IDOK,                 ControlKind::DefPushButton, "OK",                       "",                          {295, 205, 50, 14}},
    {IDCANCEL,             ControlKind::PushButton,    "Cancel",                   "",                          {240, 205, 50, 14}, ui::kNoStyle, true},
    {0,                    ControlKind::GroupBox,      "Kerno Control",            "",                          {272, 84, 73, 55}},
    {0,                    ControlKind::GroupBox,      "Sensor and Output Values", "",                          {7, 7, 258, 190}},
    {0,                    ControlKind::Static,        "Touch 1",                  "Sensor and Output Values",  {15, 24, 30, 8}},
    {IDC_TOUCH1_LIGHT,     ControlKind::PushButton,    "",                         "Sensor and Output Values",  {48, 21, 14, 14}, ui::kDisabled},
    {IDC_TOUCH1_VALUE,     ControlKind::Static,        "0000",                     "Sensor and Output Values",  {68, 24, 26, 8}},
    {0,                    ControlKind::Static,        "Touch 2",                  "Sensor and Output Values",  {15, 46, 30, 8}},
    {IDC_TOUCH2_LIGHT,     ControlKind::PushButton,    "",                         "Sensor and Output Values",  {48, 43, 14, 14}, ui::kDisabled},
    {IDC_TOUCH2_VALUE,     ControlKind::Static,        "0000",                     "Sensor and Output Values",  {68, 46, 26, 8}},
    {0,                    ControlKind::GroupBox,      "Light",                    "Sensor and Output Values",  {100, 17, 70, 80}},
    {IDC_LIGHT_BAR,        ControlKind::Progress,      "",                         "Light",                     {110, 29, 12, 60}, ui::kVertical | ui::kBorder},
    {IDC_LIGHT_VALUE,      ControlKind::Static,        "0000",                     "Light",                     {130, 55, 30, 8}},
    {0,                    ControlKind::GroupBox,      "Battery",                  "Sensor and Output Values",  {178, 17, 80, 35}},
    {IDC_BATTERY,          ControlKind::Static,        "0.00",                     "Battery",                   {186, 31, 24, 8}},
    {0,                    ControlKind::Static,        "Volts",                    "Battery",                   {212, 31, 25, 8}},
    {0,                    ControlKind::GroupBox,      "Motor A",                  "Sensor and Output Values",  {15, 102, 118, 88}},
    {0,                    ControlKind::Static,        "On",                       "Motor A",                   {23, 117, 20, 8}},
    {IDC_MOTORA_ON,        ControlKind::PushButton,    "",                         "Motor A",                   {46, 114, 14, 14}, ui::kDisabled},
    {0,                    ControlKind::Static,        "Brake",                    "Motor A",                   {23, 137, 22, 8}},
    {IDC_MOTORA_BRAKE,     ControlKind::PushButton,    "",                         "Motor A",                   {46, 134, 14, 14}, ui::kDisabled},
    {IDC_MOTORA_FWD_GREY,  ControlKind::Picture,       "",                         "Motor A",                   {85, 114, 14, 14}},
    {IDC_MOTORA_FWD_GREEN, ControlKind::Picture,       "",                         "Motor A",                   {85, 114, 14, 14}},
    {IDC_MOTORA_REV_GREY,  ControlKind::Picture,       "",                         "Motor A",                   {85, 134, 14, 14}},
    {IDC_MOTORA_REV_GREEN, ControlKind::Picture,       "",                         "Motor A",                   {85, 134, 14, 14}},
    {0,                    ControlKind::Static,        "Power:",                   "Motor A",                   {23, 162, 25, 8}},
    {IDC_MOTORA_POWER,     ControlKind::Static,        "0",                        "Motor A",                   {50, 162, 12, 8}},
    {0,                    ControlKind::Static,        "Raw:",                     "Motor A",                   {70, 162, 18, 8}, ui::kNoStyle, true},
    {IDC_MOTORA_RAW,       ControlKind::Static,        "0000",                     "Motor A",                   {90, 162, 25, 8}, ui::kNoStyle, true},
    {0,                    ControlKind::GroupBox,      "Motor B",                  "Sensor and Output Values",  {140, 102, 118, 88}},
    {0,                    ControlKind::Static,        "On",                       "Motor B",                   {148, 117, 20, 8}},
    {IDC_MOTORB_ON,        ControlKind::PushButton,    "",                         "Motor B",                   {171, 114, 14, 14}, ui::kDisabled},
    {0,                    ControlKind::Static,        "Brake",                    "Motor B",                   {148, 137, 22, 8}},
    {IDC_MOTORB_BRAKE,     ControlKind::PushButton,    "",                         "Motor B",                   {171, 134, 14, 14}, ui::kDisabled},
    {IDC_MOTORB_FWD_GREY,  ControlKind::Picture,       "",                         "Motor B",                   {210, 114, 14, 14}},
    {IDC_MOTORB_FWD_GREEN, ControlKind::Picture,       "",                         "Motor B",                   {210, 114, 14, 14}},
    {IDC_MOTORB_REV_GREY,  ControlKind::Picture,       "",                         "Motor B",                   {210, 134, 14, 14}},
    {IDC_MOTORB_REV_GREEN, ControlKind::Picture,       "",                         "Motor B",                   {210, 134, 14, 14}},
    {0,                    ControlKind::Static,        "Power:",                   "Motor B",                   {148, 162, 25, 8}},
    {IDC_MOTORB_POWER,     ControlKind::Static,        "0",                        "Motor B",                   {175, 162, 12, 8}},
    {0,                    ControlKind::Static,        "Raw:",                     "Motor B",                   {195, 162, 18, 8}, ui::kNoStyle, true},
    {IDC_MOTORB_RAW,       ControlKind::Static,        "0000",                     "Motor B",                   {215, 162, 25, 8}, ui::kNoStyle, true},
};

const ui::DialogTemplate kMonitorTemplate{
    .id = IDD_MONITOR,
    .caption = "Advanced Monitoring",
    .width = 352,
    .height = 226,
    .controls = kMonitorControls,
};

// The controls of one motor, and the bitmap each arrow static shows.
struct MotorControls {
    int on, brake, power, raw;
    int forwardGrey, forwardGreen, reverseGrey, reverseGreen;
};
// Index 0 is motor A and 1 is motor B. The ids are listed one by one because they follow no common
// offset: green comes before grey for A's forward arrow (1117, 1118) but after it for B's (1122,
// 1121).
constexpr MotorControls kMotors[2] = {
    {IDC_MOTORA_ON, IDC_MOTORA_BRAKE, IDC_MOTORA_POWER, IDC_MOTORA_RAW,
     IDC_MOTORA_FWD_GREY, IDC_MOTORA_FWD_GREEN, IDC_MOTORA_REV_GREY, IDC_MOTORA_REV_GREEN},
    {IDC_MOTORB_ON, IDC_MOTORB_BRAKE, IDC_MOTORB_POWER, IDC_MOTORB_RAW,
     IDC_MOTORB_FWD_GREY, IDC_MOTORB_FWD_GREEN, IDC_MOTORB_REV_GREY, IDC_MOTORB_REV_GREEN},
};

struct Touch {
    int indicator, value;
};
constexpr Touch kTouches[2] = {{IDC_TOUCH1_LIGHT, IDC_TOUCH1_VALUE}, {IDC_TOUCH2_LIGHT, IDC_TOUCH2_VALUE}};

// An id handed to Indicator() has to be in this list: MakeControl builds a CIndicator for these
// rows alone, and Indicator() casts the control to that type.
constexpr int kIndicators[] = {IDC_TOUCH1_LIGHT, IDC_TOUCH2_LIGHT, IDC_MOTORA_ON,
                               IDC_MOTORA_BRAKE, IDC_MOTORB_ON,    IDC_MOTORB_BRAKE};

// Returns 0 for an id that is not an arrow, which MakeControl takes as no picture; the IDB_ values
// therefore have to be nonzero.
int ArrowBitmapOf(int id) {
    for (const MotorControls& m : kMotors) {
        if (id == m.forwardGrey) return IDB_ARROW_UP_GREY;
        if (id == m.forwardGreen) return IDB_ARROW_UP_GREEN;
        if (id == m.reverseGrey) return IDB_ARROW_DOWN_GREY;
        if (id == m.reverseGreen) return IDB_ARROW_DOWN_GREEN;
    }
    return 0;
}

}  // namespace

CIndicator::CIndicator(QWidget* parent) : QPushButton(parent) {}

void CIndicator::SetColour(const QColor& colour) {
    m_colour = colour;
    update();
}

// The button paints itself first so that the colour lies on top. At a width of 20 the rectangle
// starts at column 1 and its outline ends at column 17, which leaves column 0 and columns 18 and
// 19 uncovered.
void CIndicator::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!m_colour.isValid()) return;
    QPainter painter(this);
    painter.setPen(m_colour);
    painter.setBrush(m_colour);
    // 1 pixel in at the left and top, 2 at the right and bottom; the pen draws the outline
    // on the rectangle's last row and column.
    painter.drawRect(QRect(1, 1, width() - 4, height() - 4));
}

CMonitorDlg::CMonitorDlg(QWidget* parent) : ui::Dialog(kMonitorTemplate, parent) {
    // Build runs here because virtual calls made in the base constructor would not reach this
    // class's MakeControl. OnInitDialog needs the finished controls, so it comes second.
    Build();
    OnInitDialog();
}

CMonitorDlg::~CMonitorDlg() {
    // Only a dialog torn down with its parent gets here with a worker still running.
    {
        std::lock_guard lock(m_pauseMutex);
        g_bMonitorRun = false;
    }
    m_pauseEnded.notify_all();
    // The worker uses the mutexes, the condition variable and m_latest, so it has to end before
    // they are destroyed. The join comes after the flag is cleared; otherwise the loop would go on
    // and the join would not return.
    m_pMonitorThread.Join();
}

// Supplies the special widgets: coloured indicators, and labels that hold an arrow bitmap. Any
// other row gets nullptr, which marks it as not handled here.
QWidget* CMonitorDlg::MakeControl(const ui::ControlRow& row) {
    for (int id : kIndicators) {
        if (row.id == id) return new CIndicator(this);
    }
    if (const int bitmap = ArrowBitmapOf(row.id)) {
        auto* picture = new QLabel(this);
        picture->setPixmap(QPixmap::fromImage(ArrowBitmap(bitmap)));
        picture->setAlignment(Qt::AlignCenter);
        return picture;
    }
    return nullptr;
}

void CMonitorDlg::OnInitDialog() {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ResetArrows();
    OnCommand(IDC_MONITOR, [this] { OnToggle(); });
    OnCommand(IDC_MONITOR_RUN, [] { g_pMainDlg->OnRun(); });
    OnCommand(IDC_MONITOR_STOP, [] { g_pMainDlg->OnStop(); });
    // The trackbar's own range, 0 to 100: pauses of 0 ms to 5 s.
    auto* slider = ControlAs<QSlider>(IDC_INTERVAL);
    slider->setRange(0, 100);
    connect(slider, &QSlider::valueChanged, this, [this](int p) { OnHScroll(p); });
}

void CMonitorDlg::ResetArrows() {
    for (const MotorControls& m : kMotors) {
        Show(m.forwardGrey, true);
        Show(m.forwardGreen, false);
        Show(m.reverseGrey, true);
        Show(m.reverseGreen, false);
    }
}

// Without a session nothing changes. The stop branch leaves m_bMonitoring set, since the worker
// may still be in a read; another click before WorkerEnded takes the stop branch again and so
// cannot start a second worker.
void CMonitorDlg::OnToggle() {
    if (!g_pMainDlg->CheckSession(true)) return;
    if (m_bMonitoring) {
        StartStop(false);
        ControlAs<QProgressBar>(IDC_LIGHT_BAR)->setValue(0);
        SetText(IDC_LIGHT_VALUE, "0");
        Enable(IDC_INTERVAL, true);
        SetText(IDC_MONITOR, kEnable);
    } else {
        m_bMonitoring = true;
        StartStop(true);
        Enable(IDC_INTERVAL, false);
        SetText(IDC_MONITOR, kDisable);
    }
}

bool CMonitorDlg::StartStop(bool start) {
    // The unlock that goes with each start and stop is sent by the worker, off the window
    // thread: before its first read, and after its last.
    if (start) {
        // Set before the thread starts: a worker that found the flag still false would skip its
        // loop and end without a read.
        g_bMonitorRun = true;
        IKrnSession* session = g_pSession;
        session->AddRef();  // the worker's own, so a closed link never leaves it a dead session
        m_pMonitorThread.Start([this, session] { MonitorThread(session); });
    } else {
        {
            // The flag is atomic, yet it is cleared under the mutex Pause holds while testing it.
            // Otherwise the clear and the notify could fall between that test and the start of the
            // wait, and the worker would sleep out its interval, up to 5 s, before it saw the
            // stop.
            std::lock_guard lock(m_pauseMutex);
            g_bMonitorRun = false;
        }
        m_pauseEnded.notify_all();
    }
    return true;
}

void CMonitorDlg::Pause(int32_t ms) {
    std::unique_lock lock(m_pauseMutex);
    // The predicate covers spurious wake-ups and a stop that came before the wait began. With 0 ms
    // the call returns without sleeping, so reads follow each other directly.
    m_pauseEnded.wait_for(lock, std::chrono::milliseconds(ms), [] { return !g_bMonitorRun; });
}

// Runs on the worker thread and owns one reference to session, released at the end. The flag is
// tested between reads, so a stop takes effect after the read in progress. Widgets belong to the
// window thread, so they are reached through Post.
void CMonitorDlg::MonitorThread(IKrnSession* session) {
    ToolRecord request(kReadRequest, kMonitorReplySize, kReadReplyExpected);

    UnlockBrick(BRICK_VIMBO);
    Post([this] { ControlAs<QProgressBar>(IDC_LIGHT_BAR)->setRange(0, 10); });
    while (g_bMonitorRun) {
        int32_t answered = 0;
        // A failed read is not reported: the display shows what the buffer holds.
        session->ExecuteList(&request, &answered, 0);
        {
            std::lock_guard lock(m_latestMutex);
            std::copy_n(request.ReplyBytes(), kMonitorReplySize, m_latest.begin());
        }
        // One update waits in the window's queue at most; it shows the latest reply.
        if (!m_updatePending.exchange(true)) {
            Post([this] {
                // Cleared before the reply is copied, so that a reply stored after the copy queues
                // an update of its own; cleared afterwards, one arriving in between could stay
                // unseen. Coming ahead of the early return, it also lets the next run post again.
                m_updatePending = false;
                // A reply that came after Disable is not shown: the stopped display keeps
                // what the stop set.
                if (!g_bMonitorRun) return;
                MonitorReply latest;
                {
                    std::lock_guard lock(m_latestMutex);
                    latest = m_latest;
                }
                UpdateDisplay(latest);
            });
        }
        Pause(g_nSampleInterval);
    }
    UnlockBrick(BRICK_VIMBO);
    session->Release();
    // Posted last, so m_bMonitoring falls, and a pending close goes ahead, only after the final
    // unlock and the release of the session.
    Post([this] { WorkerEnded(); });
}

void CMonitorDlg::UpdateDisplay(const MonitorReply& reply) {
    const MonitorView view = MonitorViewOf(reply);
    for (size_t i = 0; i < 2; ++i) {
        SetText(kTouches[i].value, view.touch[i]);
        Indicator(kTouches[i].indicator)->SetColour(view.touchColour[i]);
    }
    SetText(IDC_LIGHT_VALUE, view.light);
    // The worker sets the bar's range to 0 to 10; QProgressBar ignores a value outside its range
    // and would keep the old level.
    ControlAs<QProgressBar>(IDC_LIGHT_BAR)->setValue(view.lightLevel);
    SetText(IDC_BATTERY, view.battery);
    for (int motor = 0; motor < 2; ++motor) ShowMotor(motor, view.motor[motor]);
}

// Exactly one picture of each arrow pair shows: with view.forward true and view.reverse false, the
// green up arrow and the grey down arrow are visible.
void CMonitorDlg::ShowMotor(int motor, const MotorView& view) {
    const MotorControls& m = kMotors[motor];
    SetText(m.raw, view.raw);
    Indicator(m.on)->SetColour(view.on);
    Indicator(m.brake)->SetColour(view.brake);
    Show(m.forwardGreen, view.forward);
    Show(m.forwardGrey, !view.forward);
    Show(m.reverseGreen, view.reverse);
    Show(m.reverseGrey, !view.reverse);
    SetText(m.power, view.power);
}

// The motors go idle here, while OnToggle resets the light display at the click. m_bMonitoring is
// cleared before done, so a check made during the close finds no run in progress.
void CMonitorDlg::WorkerEnded() {
    for (int motor = 0; motor < 2; ++motor) ShowMotor(motor, IdleMotorView());
    m_bMonitoring = false;
    if (m_bClosePending) done(QDialog::Accepted);
}

void CMonitorDlg::OnHScroll(int position) {
    // Position 30 gives 1500 ms. OnToggle disables the slider for the length of a run, so the user
    // cannot change the interval under a running worker.
    g_nSampleInterval = kMsPerStep * position;
    SetText(IDC_INTERVAL_MS, QString::number(g_nSampleInterval));
}

// With nothing running the dialog closes at once. A running worker is stopped first through
// OnToggle; if a stop is already under way the toggle is skipped. In both of these cases
// WorkerEnded does the closing.
void CMonitorDlg::RequestClose() {
    if (!m_bMonitoring) {
        done(QDialog::Accepted);
        return;
    }
    // Stops the worker and closes once it has ended; a stop already asked for just closes.
    if (g_bMonitorRun) OnToggle();
    m_bClosePending = true;
}

// OK and Cancel act alike: the interval takes effect as the slider moves, so nothing is left to
// apply or undo.
void CMonitorDlg::OnOK() { RequestClose(); }

void CMonitorDlg::OnCancel() { RequestClose(); }

// True lets the window close now; false holds the close back until WorkerEnded calls done.
bool CMonitorDlg::OnClose() {
    if (!m_bMonitoring) return true;
    RequestClose();
    return false;
}
