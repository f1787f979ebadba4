// Settings: environment first, then the configuration file, then the fallback.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vimbo-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "vimbo");
        std::ofstream(dir_ / "vimbo" / "vimbo.conf") << "# comment\n"
                                                     << "  VIMBO_TEST_A = from file \n"
                                                     << "VIMBO_TEST_N=42\n"
                                                     << "VIMBO_TEST_BAD=12x\n";
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        unsetenv("VIMBO_TEST_A");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("VIMBO_TEST_A");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(SettingsTest, FileValueIsTrimmed) {
    EXPECT_EQ(vimbo::Setting("VIMBO_TEST_A", "x"), "from file");
}

TEST_F(SettingsTest, EnvironmentWinsOverFile) {
    setenv("VIMBO_TEST_A", "from env", 1);
    EXPECT_EQ(vimbo::Setting("VIMBO_TEST_A", "x"), "from env");
}

TEST_F(SettingsTest, MissingGivesFallback) {
    EXPECT_FALSE(vimbo::FindSetting("VIMBO_TEST_NONE").has_value());
    EXPECT_EQ(vimbo::Setting("VIMBO_TEST_NONE", "dflt"), "dflt");
}

TEST_F(SettingsTest, NumbersOutsideBoundsOrMalformedFallBack) {
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_N", 7, 0, 100), 42);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_N", 7, 0, 41), 7);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_BAD", 7, 0, 100), 7);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_NONE", 7, 0, 100), 7);
}

}  // namespace
