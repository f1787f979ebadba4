// Settings of the kit: each comes from the environment, else from the line NAME=value of
// $XDG_CONFIG_HOME/vimbo/vimbo.conf (~/.config/vimbo/vimbo.conf when that is unset).
// Nothing is ever written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimbo {

// The setting's value, or nothing when neither the environment nor the file gives one.
std::optional<std::string> FindSetting(std::string_view name);

// The setting's value, or fallback.
std::string Setting(std::string_view name, std::string_view fallback);

// A whole-number setting; fallback when it is missing or not a number in [min, max].
long SettingNumber(std::string_view name, long fallback, long min, long max);

}  // namespace vimbo
