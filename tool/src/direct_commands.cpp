// The main dialog's direct command boxes and phantom event buttons.
#include <QPlainTextEdit>

#include <array>

#include "tool_dlg.h"
#include "touch_buttons.h"

namespace {

// Binds the tables below to their handlers in RouteDirectCommands. A direct box goes through
// OnTranslateDC, which turns its text into records kept per box in m_pDirectRecords, and OnDirect
// then executes them through Exchange. The event buttons end in SendPhantomEvent, which sends one
// four-byte command and shows its result. An empty box keeps its earlier records, so its Direct
// button sends those again.
constexpr unsigned char kDirectEvent = 0x03;

struct DirectBox {
    int button;
    int translate;
    int editor;
    const char* emptyText;
};
constexpr DirectBox kDirectBoxes[3] = {
    {IDC_DIRECT1, IDC_TRANSLATE_DC1, IDC_DIRECT_BOX1, "<- Direct User Command 1 text field is empty\r\n"},
    {IDC_DIRECT2, IDC_TRANSLATE_DC2, IDC_DIRECT_BOX2, "<- Direct User Command 2 text field is empty\r\n"},
    {IDC_DIRECT3, IDC_TRANSLATE_DC3, IDC_DIRECT_BOX3, "<- Direct User Command 3 text field is empty\r\n"},
};

// The buttons that send one event on a click.
struct EventButton {
    int id;
    uint16_t event;
};
constexpr EventButton kEventButtons[] = {
    {IDC_SEE_LIGHT, 16},
    {IDC_SEE_DARK, 64},
    {IDC_ONE_BLINK, 128},
    {IDC_TWO_BLINKS, 256},
};

// Touch 1 and Touch 2: the event of the left button going down, and of it coming up.
struct TouchButton {
    int id;
    uint16_t press;
    uint16_t release;
};
constexpr TouchButton kTouchButtons[] = {
    {IDC_TOUCH1, 1, 2},
    {IDC_TOUCH2, 4, 8},
};

}  // namespace

bool CToolDlg::OnTranslateDC(int box) {
    // box counts from 1 and the arrays from 0, so box 3 uses row 2; it must be 1 to 3.
    const DirectBox& row = kDirectBoxes[box - 1];
    const QString text = Text(row.editor);
    if (text.isEmpty()) {
        SetResult(QString::fromUtf8(row.emptyText));
        return true;
    }
    QString messages;
    RecordList& records = m_pDirectRecords[box - 1];
    const bool ok = TranslateText(AssemblerSource(text), messages, records, m_nBrickKind);
    const bool failed = FormatTranslationResult(messages);
    SetResult(messages);
    // What survived a translation with errors is never sent, now or from an empty box later.
    if (failed) {
        records.reset();
        return false;
    }
    return ok;
}

void CToolDlg::OnDirect(int box) {
    if (!CheckSession(true)) return;
    if (!OnTranslateDC(box)) return;
    RecordList records = m_pDirectRecords[box - 1];
    if (!records) return;  // an empty box that has never sent anything: nothing to report
    // Both closures share this result, since the exchange writes it and the report reads it
    // afterwards. The captured records handle likewise keeps the list in being if the box is
    // translated anew meanwhile.
    auto result = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([records, result] { *result = g_pSession->ExecuteList(records.get(), nullptr, 0); },
             [this, result] { ShowResult(nullptr, *result); });
}

void CToolDlg::SendPhantomEvent(uint16_t event, std::function<void(KRNRESULT)> shown) {
    if (g_pSession == nullptr) {
        if (shown) shown(KRN_ERR_GENERIC);
        return;
    }
    const std::array<unsigned char, 4> command = {kDirectEvent, 0x00, static_cast<unsigned char>(event & 0xFF),
                                                  static_cast<unsigned char>(event >> 8)};
    auto r = std::make_shared<KRNRESULT>(KRNOK);
    Exchange([command, r] { *r = ExchangeCommand(command, 1); },
             [this, r, shown = std::move(shown)] {
                 ShowResult(nullptr, *r);
                 if (shown) shown(*r);
             });
}

void CToolDlg::RouteDirectCommands() {
    for (int box = 1; box <= 3; ++box) {
        OnCommand(kDirectBoxes[box - 1].button, [this, box] { OnDirect(box); });
        OnCommand(kDirectBoxes[box - 1].translate, [this, box] { OnTranslateDC(box); });
    }
    // Each phantom event's result is reported by the event and once more by its button.
    const auto reportAgain = [this](KRNRESULT r) { ShowResult(nullptr, r); };
    for (const EventButton& button : kEventButtons) {
        OnCommand(button.id, [this, event = button.event, reportAgain] {
            if (CheckSession(true)) SendPhantomEvent(event, reportAgain);
        });
    }
    for (const TouchButton& touch : kTouchButtons) {
        auto* button = ControlAs<CTouchButton>(touch.id);
        button->onPress = [this, event = touch.press, reportAgain] { SendPhantomEvent(event, reportAgain); };
        button->onRelease = [this, event = touch.release, reportAgain] { SendPhantomEvent(event, reportAgain); };
    }
}
