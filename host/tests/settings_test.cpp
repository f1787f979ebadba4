// Settings: environment first, then the configuration file, then the fallback.
#include "settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

namespace {

// Checks how a named setting is resolved: an environment variable wins, then a line in
// vimbo/vimbo.conf below XDG_CONFIG_HOME, then the caller's fallback. Before each test the fixture
// writes a small configuration file and points XDG_CONFIG_HOME at it. It also clears VIMBO_TEST_A,
// because a value left in the environment would hide the one in the file. The last tests replace
// or remove that file and ask what is wrong with it.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
               ("vimbo-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "vimbo");
        std::ofstream(m_dir / "vimbo" / "vimbo.conf") << "# comment\n"
                                                     << "  VIMBO_TEST_A = from file \n"
                                                     << "VIMBO_TEST_N=42\n"
                                                     << "VIMBO_TEST_BAD=12x\n";
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        unsetenv("VIMBO_TEST_A");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("VIMBO_TEST_A");
        std::filesystem::remove_all(m_dir);
    }
    std::filesystem::path m_dir;
};

// Spaces around the key and at both ends of the value go, while the one inside "from file" stays.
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

// A value out of bounds is replaced by the fallback, not clamped: 42 with an upper bound of 41
// gives 7, not 41. "12x" is refused as a whole instead of being read as 12.
TEST_F(SettingsTest, NumbersOutsideBoundsOrMalformedFallBack) {
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_N", 7, 0, 100), 42);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_N", 7, 0, 41), 7);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_BAD", 7, 0, 100), 7);
    EXPECT_EQ(vimbo::SettingNumber("VIMBO_TEST_NONE", 7, 0, 100), 7);
}

TEST_F(SettingsTest, AFileThatIsReadSaysNothing) {
    EXPECT_EQ(vimbo::SettingsFileProblem(), std::nullopt);
    std::filesystem::remove(m_dir / "vimbo" / "vimbo.conf");
    EXPECT_EQ(vimbo::SettingsFileProblem(), std::nullopt) << "no file is no problem";
}

// Only a regular file of reasonable size is read; anything else is ignored and named.
TEST_F(SettingsTest, ASettingsFileThatIsNoSuchFileIsIgnoredAndNamed) {
    const std::filesystem::path conf = m_dir / "vimbo" / "vimbo.conf";
    struct Case {
        const char* what;
        // Run only once the path is free, since each case puts a different kind of object at the
        // same place.
        std::function<void()> make;
        std::string problem;
    };
    const Case cases[] = {
        {"endless device", [&] { std::filesystem::create_symlink("/dev/zero", conf); },
         conf.string() + " is not a regular file"},
        {"folder", [&] { std::filesystem::create_directory(conf); }, conf.string() + " is not a regular file"},
        {"pipe", [&] { ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0); }, conf.string() + " is not a regular file"},
        {"huge", [&] { std::ofstream(conf) << "VIMBO_TEST_A=big\n" << std::string(70 * 1024, '#') << "\n"; },
         conf.string() + " is larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the fixture's file or the previous case's object, folders included. For the
        // symbolic link it removes the link, not the device behind it.
        std::filesystem::remove_all(conf);
        c.make();
        EXPECT_EQ(vimbo::SettingsFileProblem(), c.problem);
        // The huge file opens with a well-formed VIMBO_TEST_A line, so this shows that an
        // oversized file is ignored entirely, not read up to the limit.
        EXPECT_EQ(vimbo::FindSetting("VIMBO_TEST_A"), std::nullopt);
    }
}

}  // namespace
