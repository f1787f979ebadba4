// The About box and Get Version.
#include "about_dlg.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPointer>

#include <array>
#include <string_view>

#include "brick_link.h"
#include "settings.h"
#include "ui/prompter.h"
#include "tool_dlg.h"

namespace {

using ui::ControlKind;
using ui::ControlRow;

constexpr unsigned char kUnlockKerno = 0x15;
constexpr uint32_t kVersionReplyCapacity = 10;
constexpr uint32_t kVersionReplyExpected = 9;  // the reply code and eight digits
constexpr int kIconPixels = 32;

constexpr ControlRow kAboutControls[] = {
    // id               kind                        text                                   group            rect
    {0,                 ControlKind::Picture,       "",                                    "",              {11, 17, 20, 20}},
    {0,                 ControlKind::Static,        "Vimbo Tool",                          "",              {40, 10, 119, 8}},
    {0,                 ControlKind::Static,        "A test tool for Vimbo brick programs", "",             {40, 25, 119, 8}},
    {IDOK,              ControlKind::DefPushButton, "OK",                                  "",              {208, 7, 50, 14}},
    {0,                 ControlKind::Static,        "Version 1.00",                        "",              {40, 41, 40, 8}},
    {0,                 ControlKind::GroupBox,      "Kerno Version",                       "",              {7, 54, 129, 42}},
    {IDC_GET_VERSION,   ControlKind::PushButton,    "Get Version",                         "Kerno Version", {14, 70, 54, 14}},
    {IDC_KERNO_VERSION, ControlKind::Static,        "Unavailable",                         "Kerno Version", {79, 73, 43, 8}},
};

const ui::DialogTemplate kAboutTemplate{
    .id = IDD_ABOUTBOX,
    .caption = "About Vimbo Tool",
    .width = 265,
    .height = 103,
    .controls = kAboutControls,
};

}  // namespace

QString KernoVersionText(std::span<const uint8_t, 9> reply) {
    // Each digit of the pattern names the reply byte shown at its place.
    constexpr std::string_view kPattern = "12.34/56.78";
    QString text;
    for (const char c : kPattern) {
        text += c >= '1' && c <= '8' ? QChar(0x30 + reply[static_cast<size_t>(c - '0')]) : QChar(c);
    }
    return text;
}

CAboutDlg::CAboutDlg(QWidget* parent) : ui::Dialog(kAboutTemplate, parent) {
    Build();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    OnCommand(IDC_GET_VERSION, [this] { OnGetVersion(); });
}

QWidget* CAboutDlg::MakeControl(const ui::ControlRow& row) {
    if (row.kind != ControlKind::Picture) return nullptr;
    auto* icon = new QLabel(this);
    const QIcon& appIcon = g_pMainDlg != nullptr ? g_pMainDlg->Icon() : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(kIconPixels, kIconPixels));
    return icon;
}

void CAboutDlg::OnGetVersion() {
    // The box stays reachable while the main dialog's exchange runs, which may be the link
    // set-up writing the session; nothing is sent until that exchange has ended.
    if (g_pMainDlg->Busy() || !g_pMainDlg->CheckSession(true)) return;
    const std::optional<std::array<uint8_t, 5>> key = KernoKey();
    if (!key) {
        ui::Ask(this, QStringLiteral("The setting %1 must be five numbers from 0 to 255 separated by commas.")
                          .arg(QString::fromUtf8(vimbo::kKernoKeySetting.data(), vimbo::kKernoKeySetting.size())),
                ui::Buttons::Ok, ui::Icon::Exclamation);
        return;
    }
    std::array<unsigned char, 6> command{kUnlockKerno};  // the code, then the five key bytes
    std::copy(key->begin(), key->end(), command.begin() + 1);
    auto record = std::make_shared<ToolRecord>(command, kVersionReplyCapacity, kVersionReplyExpected);
    auto r = std::make_shared<KRNRESULT>(KRNOK);
    QPointer<CAboutDlg> self(this);
    g_pMainDlg->Exchange(
        [record, r] {
            int32_t answered = 0;
            *r = g_pSession->Execute(record.get(), &answered, 0);
        },
        [self, record, r] {
            // A short reply holds no version; the label keeps its text as after a failure.
            if (!self || *r != KRNOK || record->replyReceived < kVersionReplyExpected) return;
            self->SetText(IDC_KERNO_VERSION,
                          KernoVersionText(std::span<const uint8_t, 9>(record->ReplyBytes(), 9)));
        });
}
