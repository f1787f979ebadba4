// The About box: the tool's name and version, and the brick's version digits on request.
#pragma once

#include <cstdint>
#include <span>

#include <QString>

#include "ui/dialog.h"

constexpr int IDC_KERNO_VERSION = 1091;
constexpr int IDC_GET_VERSION = 1092;

// The version label for an UnlockKerno reply (the reply code, then eight digits): digits 1-2,
// ".", 3-4, "/", 5-6, ".", 7-8, each digit shown as the character 0x30 + its value.
QString KernoVersionText(std::span<const uint8_t, 9> reply);

class CAboutDlg final : public ui::Dialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

protected:
    QWidget* MakeControl(const ui::ControlRow& row) override;

private:
    void OnGetVersion();
};
