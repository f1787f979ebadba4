// The Advanced Monitoring dialog: a worker thread reads the brick's sensor and motor block
// over and over and the dialog shows touch, light, battery and both motors live.
#pragma once

#include <QColor>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "krncomm.h"
#include "monitor_view.h"
#include "ui/dialog.h"
#include "ui/threads.h"

constexpr int IDD_MONITOR = 133;

constexpr int IDC_LIGHT_BAR = 1026;
constexpr int IDC_TOUCH1_LIGHT = 1029;
constexpr int IDC_TOUCH2_LIGHT = 1030;
constexpr int IDC_MONITOR = 1061;
constexpr int IDC_INTERVAL = 1062;
constexpr int IDC_INTERVAL_MS = 1064;
constexpr int IDC_LIGHT_VALUE = 1072;
constexpr int IDC_MOTORA_RAW = 1073;
constexpr int IDC_MOTORB_RAW = 1074;
constexpr int IDC_BATTERY = 1076;
constexpr int IDC_TOUCH1_VALUE = 1077;
constexpr int IDC_TOUCH2_VALUE = 1078;
constexpr int IDC_MOTORA_POWER = 1106;
constexpr int IDC_MOTORB_POWER = 1107;
constexpr int IDC_MOTORA_ON = 1111;
constexpr int IDC_MOTORA_BRAKE = 1112;
constexpr int IDC_MOTORB_ON = 1114;
constexpr int IDC_MOTORB_BRAKE = 1115;
constexpr int IDC_MOTORA_FWD_GREEN = 1117;
constexpr int IDC_MOTORA_FWD_GREY = 1118;
constexpr int IDC_MOTORA_REV_GREY = 1119;
constexpr int IDC_MOTORA_REV_GREEN = 1120;
constexpr int IDC_MOTORB_FWD_GREY = 1121;
constexpr int IDC_MOTORB_FWD_GREEN = 1122;
constexpr int IDC_MOTORB_REV_GREY = 1123;
constexpr int IDC_MOTORB_REV_GREEN = 1124;
constexpr int IDC_MONITOR_RUN = 1125;
constexpr int IDC_MONITOR_STOP = 1126;

// A disabled push button without text on which the dialog paints a colour: a rectangle 1
// pixel inside at the left and top and 2 at the right and bottom. The colour stays until the
// next one is set; none is painted before the first.
class CIndicator final : public QPushButton {
    Q_OBJECT

public:
    explicit CIndicator(QWidget* parent = nullptr);
    void SetColour(const QColor& colour);
    QColor Colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;  // invalid: nothing painted yet
};

// The pause between two reads in ms; 0 at start, set by the slider, kept across openings.
extern std::atomic<int32_t> g_nSampleInterval;
// The monitoring worker loops while it is set.
extern std::atomic<bool> g_bMonitorRun;

class CMonitorDlg final : public ui::Dialog {
    Q_OBJECT

public:
    explicit CMonitorDlg(QWidget* parent = nullptr);
    ~CMonitorDlg() override;

    // Set by a start request; cleared once the worker has ended.
    bool Monitoring() const { return m_bMonitoring; }
    CIndicator* Indicator(int id) const { return ControlAs<CIndicator>(id); }

    // Shows one reply of the read request. Runs on the window thread.
    void UpdateDisplay(const MonitorReply& reply);

protected:
    QWidget* MakeControl(const ui::ControlRow& row) override;
    void OnOK() override;
    void OnCancel() override;
    bool OnClose() override;

private:
    void OnInitDialog();
    void OnToggle();
    bool StartStop(bool start);
    void OnHScroll(int position);
    void ResetArrows();
    void ShowMotor(int motor, const MotorView& view);
    void MonitorThread(IKrnSession* session);
    void WorkerEnded();
    void RequestClose();
    // Sleeps for ms, or less when monitoring is switched off meanwhile.
    void Pause(int32_t ms);

    bool m_bMonitoring = false;
    bool m_bClosePending = false;
    // The worker's last reply, and whether an update of the display is queued already.
    std::mutex m_latestMutex;
    MonitorReply m_latest{};
    std::atomic<bool> m_updatePending{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnded;
    ui::Worker m_pMonitorThread;
};
