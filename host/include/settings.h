// Settings of the kit: each comes from the environment, else from the line NAME=value of
// $XDG_CONFIG_HOME/vimbo/vimbo.conf (~/.config/vimbo/vimbo.conf when that is unset).
// Nothing is ever written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimbo {

// The settings of the kit and their defaults, in one place for every program that reads them.
// Key values are never printed or logged.
inline constexpr std::string_view kPortSetting = "VIMBO_PORT";        // device path, or "sim"
inline constexpr std::string_view kBaudSetting = "VIMBO_BAUD";
inline constexpr std::string_view kRetriesSetting = "VIMBO_RETRIES";
inline constexpr std::string_view kTimeoutSetting = "VIMBO_TIMEOUT_MS";
inline constexpr std::string_view kDeadlineSetting = "VIMBO_DEADLINE_MS";
inline constexpr std::string_view kIncludeSetting = "VIMBO_INCLUDE";  // folders, ':' apart
inline constexpr std::string_view kUnlockKeySetting = "VIMBO_UNLOCK_KEY";
inline constexpr std::string_view kUnlockPhraseSetting = "VIMBO_UNLOCK_PHRASE";
inline constexpr std::string_view kKernoKeySetting = "VIMBO_KERNO_KEY";  // five bytes, "1,3,5,7,11"

inline constexpr std::string_view kDefaultUnlockKey = "VMBO";                          // 4 characters
inline constexpr std::string_view kDefaultUnlockPhrase = "Vimbo brick, wake up now!!";  // 26 characters
inline constexpr std::string_view kDefaultKernoKey = "1,3,5,7,11";
static_assert(kDefaultUnlockKey.size() == 4 && kDefaultUnlockPhrase.size() == 26);

// Why the settings file is there but not read (a device, a pipe, far too large, unreadable):
// "PATH is not a regular file"; nothing when it was read or does not exist. Its settings count
// as not given, and the programs say so.
std::optional<std::string> SettingsFileProblem();

// The setting's value, or nothing when neither the environment nor the file gives one.
std::optional<std::string> FindSetting(std::string_view name);

// The setting's value, or fallback.
std::string Setting(std::string_view name, std::string_view fallback);

// A whole-number setting; fallback when it is missing or not a number in [min, max].
long SettingNumber(std::string_view name, long fallback, long min, long max);

}  // namespace vimbo
