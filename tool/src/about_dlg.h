// The About box: the tool's name and version, and the brick's version digits on request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <QString>

#include "ui/dialog.h"

constexpr int IDC_KERNO_VERSION = 1091;
constexpr int IDC_GET_VERSION = 1092;

// The five key bytes that UnlockKerno sends, written as five numbers 0-255 apart by commas
// ("1,3,5,7,11"); nothing for any other text.
std::optional<std::array<uint8_t, 5>> ParseKernoKey(std::string_view text);

// The key bytes of the VIMBO_KERNO_KEY setting, or of its default when the setting is not a
// valid key.
std::array<uint8_t, 5> KernoKey();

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
