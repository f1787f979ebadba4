// The library's few settings, read through the program's reader when it gave one
// (KrnSetSettingReader), else from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krn {

inline constexpr std::string_view kPortSetting = "VIMBO_PORT";  // device path, or an offered name
inline constexpr std::string_view kBaudSetting = "VIMBO_BAUD";
inline constexpr std::string_view kRetriesSetting = "VIMBO_RETRIES";
inline constexpr std::string_view kTimeoutSetting = "VIMBO_TIMEOUT_MS";
inline constexpr std::string_view kDeadlineSetting = "VIMBO_DEADLINE_MS";

// The setting's value, or nothing when it is not given.
std::optional<std::string> FindSetting(std::string_view name);

// A whole-number setting; fallback when it is missing or not a number in [min, max].
long SettingNumber(std::string_view name, long fallback, long min, long max);

}  // namespace krn
