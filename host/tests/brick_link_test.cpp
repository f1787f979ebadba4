// Tests of the brick link against a scripted session, and of the link set-up against the
// communication library with its in-process virtual brick.
#include "brick_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings.h"

namespace {

// A session whose devices and Execute results are scripted; it logs every call.
class ScriptedSession : public IKrnSession {
public:
    // The command bytes are copied because the link deletes the record once Execute has returned,
    // unless the result is KRNOK_PENDING. The reply pointer is kept for comparing addresses, not
    // for reading.
    struct SentRecord {
        std::string tag;
        std::vector<unsigned char> command;
        uint32_t replyCapacity;
        uint32_t replyExpected;
        uint32_t replyReceived;
        unsigned char* reply;
        bool hasNext;
    };

    KRNRESULT firstResult = KRNOK;
    std::vector<bool> deviceOpens;          // one entry per device: does OpenDevice succeed
    KRNRESULT executeResult = KRNOK;
    std::vector<std::string> log;
    std::vector<SentRecord> sent;
    KRN_COMMANDRECORD* kept = nullptr;      // a record left with us by KRNOK_PENDING
    // Starts at 1 for the test's own hold, so a link that holds the session shows as 2. Release
    // just counts down, since the sessions live on the stack or in a fixture.
    int refs = 1;

    // Deletes a record the test has not taken back itself; a test that deletes it must set kept to
    // null.
    ~ScriptedSession() override { delete kept; }

    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    // Returns an error on purpose, so that a test can tell the session's own result from a KRNOK
    // made up by the link.
    KRNRESULT Configure(int32_t a, int32_t b) override {
        log.push_back("Configure " + std::to_string(a) + " " + std::to_string(b));
        return KRN_ERR_BUSY;
    }
    KRNRESULT GetProtocol(IKrnProtocol**) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT FindFirstDevice(KrnDeviceInfo* info) override {
        log.push_back("FindFirst");
        if (firstResult != KRNOK) {
            return firstResult;
        }
        return Describe(0, info);
    }
    // The place in the enumeration is carried by the caller: byte 0 of the previous info is its
    // index, and the next device is that index plus one.
    KRNRESULT FindNextDevice(const KrnDeviceInfo* previous, KrnDeviceInfo* next) override {
        log.push_back("FindNext");
        return Describe(previous->bytes[0] + 1, next);
    }
    KRNRESULT OpenDevice(const KrnDeviceInfo* info) override {
        const int index = info->bytes[0];
        log.push_back("Open " + std::to_string(index));
        // An index beyond the list fails in the same way as a device scripted not to open.
        return index < static_cast<int>(deviceOpens.size()) && deviceOpens[index] ? KRNOK
                                                                                 : KRN_ERR_OPEN;
    }
    KRNRESULT CloseDevice() override {
        log.push_back("Close");
        return KRN_ERR_CLOSED;
    }
    KRNRESULT ExecuteList(KRN_COMMANDRECORD*, int32_t*, int32_t) override {
        return KRN_ERR_NOTIMPLEMENTED;
    }
    // SendCommand must pass no out pointer and no flags; the expectations here check that for each
    // command the tests send.
    KRNRESULT Execute(KRN_COMMANDRECORD* record, int32_t* out, int32_t flags) override {
        log.push_back("Execute");
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(flags, 0);
        // The tag is read by its length of 4, so it needs no terminator.
        sent.push_back({std::string(record->tag, 4),
                        {record->command, record->command + record->commandLength},
                        record->replyCapacity, record->replyExpected, record->replyReceived,
                        record->reply, record->next != nullptr});
        // With this result the record belongs to the session; with any other the link still owns
        // and deletes it, and keeping the pointer would leave it dangling.
        if (executeResult == KRNOK_PENDING) {
            kept = record;
        }
        return executeResult;
    }

private:
    // Past the last device the info is left as it was and KRN_ERR_NOMORE ends the enumeration.
    // Otherwise the whole block is cleared first, so that nothing of an earlier device stays in
    // it.
    KRNRESULT Describe(int index, KrnDeviceInfo* info) {
        if (index >= static_cast<int>(deviceOpens.size())) {
            return KRN_ERR_NOMORE;
        }
        std::memset(info->bytes, 0, sizeof info->bytes);
        info->bytes[0] = static_cast<unsigned char>(index);
        info->bytes[263] = 0xA0;
        return KRNOK;
    }
};

using Log = std::vector<std::string>;

TEST(BrickLinkDetect, FirstEnumerationFailureIsReturnedWithoutOpeningAnything) {
    ScriptedSession session;
    session.firstResult = KRN_ERR_DIAG_NOTOWER;
    CBrickLink link(&session);
    EXPECT_EQ(link.Detect(), KRN_ERR_DIAG_NOTOWER);
    EXPECT_EQ(session.log, Log{"FindFirst"});
}

// Devices 0 and 1 refuse and device 2 opens, which ends the search. Detect returns KRNOK although
// CloseDevice answers KRN_ERR_CLOSED, so the result of that close does not count.
TEST(BrickLinkDetect, FindsTheFirstDeviceThatOpensClosesItAndConnectReopensIt) {
    ScriptedSession session;
    session.deviceOpens = {false, false, true};
    CBrickLink link(&session);
    EXPECT_EQ(link.Detect(), KRNOK);
    EXPECT_EQ(session.log, (Log{"FindFirst", "Open 0", "FindNext", "Open 1", "FindNext", "Open 2",
                                "Close"}));
    // Cleared so that the next check sees Connect alone: it opens the device Detect remembered,
    // without enumerating again.
    session.log.clear();
    EXPECT_EQ(link.Connect(), KRNOK);
    EXPECT_EQ(session.log, Log{"Open 2"});
}

// Two results are kept apart: Detect returns what ended the enumeration, and LastOpenResult still
// tells why the last open failed.
TEST(BrickLinkDetect, ReturnsTheEnumerationResultWhenNoDeviceOpens) {
    ScriptedSession session;
    session.deviceOpens = {false, false};
    CBrickLink link(&session);
    EXPECT_EQ(link.Detect(), KRN_ERR_NOMORE);
    EXPECT_EQ(session.log, (Log{"FindFirst", "Open 0", "FindNext", "Open 1", "FindNext"}));
    EXPECT_EQ(link.LastOpenResult(), KRN_ERR_OPEN) << "why the last device did not open";
}

TEST(BrickLink, ConnectToOpensTheGivenDeviceAndPassesResultsThrough) {
    ScriptedSession session;
    session.deviceOpens = {false, true};
    CBrickLink link(&session);
    // Byte 0 picks the device in the scripted session: 1 opens and 0 does not. Disconnect still
    // reaches the session after the failed open.
    KrnDeviceInfo device = {};
    device.bytes[0] = 1;
    EXPECT_EQ(link.ConnectTo(&device), KRNOK);
    device.bytes[0] = 0;
    EXPECT_EQ(link.ConnectTo(&device), KRN_ERR_OPEN);
    EXPECT_EQ(link.Disconnect(), KRN_ERR_CLOSED);
    EXPECT_EQ(link.Configure(1, 0), KRN_ERR_BUSY);
    EXPECT_EQ(session.log, (Log{"Open 1", "Open 0", "Close", "Configure 1 0"}));
}

TEST(BrickLink, WithoutSessionEveryOperationFailsWithNoProtocolSet) {
    CBrickLink link(nullptr);
    KrnDeviceInfo device = {};
    unsigned char reply[1];
    EXPECT_EQ(link.Detect(), KRN_ERR_NOPROTOCOLSET);
    EXPECT_EQ(link.ConnectTo(&device), KRN_ERR_NOPROTOCOLSET);
    EXPECT_EQ(link.Connect(), KRN_ERR_NOPROTOCOLSET);
    EXPECT_EQ(link.Disconnect(), KRN_ERR_NOPROTOCOLSET);
    EXPECT_EQ(link.Configure(1, 0), KRN_ERR_NOPROTOCOLSET);
    EXPECT_EQ(link.SendCommand(0x10, nullptr, 0, reply, 1), KRN_ERR_NOPROTOCOLSET);
    // A null session is a bad argument, whether or not the link has a session already, so this
    // differs from the results above.
    EXPECT_EQ(link.Attach(nullptr), KRN_ERR_BADPARM);
}

TEST(BrickLink, HoldsOneReferenceToItsSessionAndMovesItOnAttach) {
    ScriptedSession first;
    ScriptedSession second;
    {
        // The inner scope ends the link's life before the last check, where its destructor has to
        // give back the reference to second.
        CBrickLink link(&first);
        EXPECT_EQ(first.refs, 2);
        // Attaching the session already held must leave the count at 2, neither adding a hold nor
        // losing one.
        EXPECT_EQ(link.Attach(&first), KRNOK);
        EXPECT_EQ(first.refs, 2);
        EXPECT_EQ(link.Attach(&second), KRNOK);
        EXPECT_EQ(first.refs, 1);
        EXPECT_EQ(second.refs, 2);
        EXPECT_EQ(link.Attach(nullptr), KRN_ERR_BADPARM);
        EXPECT_EQ(second.refs, 2);
    }
    EXPECT_EQ(second.refs, 1);
}

TEST(BrickLinkSendCommand, BuildsOneTaggedRecordPerCommand) {
    const unsigned char data[] = {0x01, 0x00};
    unsigned char reply[4] = {};
    struct Case {
        const char* what;
        const void* data;
        uint32_t length;
        void* reply;
        uint32_t replyLength;
        std::vector<unsigned char> command;
        uint32_t capacity;
    };
    // The command is the opcode followed by length data bytes, so a length of 0 sends the opcode
    // alone even when a data pointer is given. Without a reply buffer the capacity is 0, but the
    // expected size of 26 is still passed on.
    const Case cases[] = {
        {"opcode alone",        nullptr, 0, reply,   1,  {0x10},             1},
        {"data and reply",      data,    2, reply,   4,  {0x63, 0x01, 0x00}, 4},
        {"no reply buffer",     data,    1, nullptr, 26, {0xA5, 0x01},       0},
        {"data, length 0",      data,    0, nullptr, 0,  {0x51},             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession session;
        CBrickLink link(&session);
        EXPECT_EQ(link.SendCommand(c.command[0], c.data, c.length, c.reply, c.replyLength), KRNOK);
        ASSERT_EQ(session.sent.size(), 1u);
        const auto& sent = session.sent[0];
        EXPECT_EQ(sent.tag, "_KCR");
        EXPECT_EQ(sent.command, c.command);
        EXPECT_EQ(sent.replyCapacity, c.capacity);
        EXPECT_EQ(sent.replyExpected, c.replyLength);
        EXPECT_EQ(sent.replyReceived, 0u);
        EXPECT_EQ(sent.reply, c.reply);
        EXPECT_FALSE(sent.hasNext);
    }
}

TEST(BrickLinkSendCommand, RefusesDataThatIsNotThere) {
    ScriptedSession session;
    CBrickLink link(&session);
    EXPECT_EQ(link.SendCommand(0x51, nullptr, 1, nullptr, 0), KRN_ERR_BADPARM);
    const unsigned char data = 0;
    // With the opcode in front, this length would need 0xFFFFFFFF + 1 bytes, which wraps to 0 in
    // 32 bits. It has to be refused before any copying, as just one byte of data exists.
    EXPECT_EQ(link.SendCommand(0x51, &data, 0xFFFFFFFFu, nullptr, 0), KRN_ERR_BADPARM);
    EXPECT_TRUE(session.log.empty());
}

// Every result but KRNOK_PENDING deletes the record at once (a leak shows under the
// sanitizer build); the result itself always comes back unchanged.
TEST(BrickLinkSendCommand, PassesEveryResultThrough) {
    for (const KRNRESULT result : {KRNOK, KRN_STATE_SESS_BUSY, KRN_ERR_TIMEOUT,
                                   KRN_ERR_PROT_EXCEEDRETRIES}) {
        ScriptedSession session;
        session.executeResult = result;
        CBrickLink link(&session);
        EXPECT_EQ(link.SendCommand(0x10, nullptr, 0, nullptr, 1), result);
        EXPECT_EQ(session.kept, nullptr);
    }
}

TEST(BrickLinkSendCommand, PendingLeavesTheRecordWithTheLibrary) {
    ScriptedSession session;
    session.executeResult = KRNOK_PENDING;
    CBrickLink link(&session);
    const unsigned char data[] = {0x02, 0x03, 0x04};
    EXPECT_EQ(link.SendCommand(0x51, data, 3, nullptr, 1), KRNOK_PENDING);
    ASSERT_NE(session.kept, nullptr);
    // The record is still whole after the call; the session deletes it through its virtual
    // destructor when it is done with it.
    EXPECT_EQ(std::string(session.kept->tag, 4), "_KCR");
    // One opcode byte and three data bytes.
    ASSERT_EQ(session.kept->commandLength, 4u);
    EXPECT_EQ(std::vector<unsigned char>(session.kept->command, session.kept->command + 4),
              (std::vector<unsigned char>{0x51, 0x02, 0x03, 0x04}));
    delete session.kept;
    session.kept = nullptr;
}

// UnlockBrick sends through the global g_pLink, so each test gets its own link on a scripted
// session and leaves the global null again.
class UnlockTest : public ::testing::Test {
protected:
    // The environment wins over the file, so both settings are removed from it first. The folder
    // variable gets a path that does not exist instead of being unset, since the lookup would
    // otherwise go on to HOME.
    void SetUp() override {
        unsetenv(std::string(vimbo::kUnlockKeySetting).c_str());
        unsetenv(std::string(vimbo::kUnlockPhraseSetting).c_str());
        // No configuration file of whoever runs the tests may speak here.
        setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
        g_pLink = new CBrickLink(&session);
    }
    // The link has to go first, because its destructor releases the session, and that member is
    // destroyed after TearDown.
    void TearDown() override {
        delete g_pLink;
        g_pLink = nullptr;
        unsetenv(std::string(vimbo::kUnlockKeySetting).c_str());
    }

    // Skips the opcode byte. at() throws when no such command was sent, which fails the test.
    std::string SentText(size_t index) const {
        const auto& command = session.sent.at(index).command;
        return std::string(command.begin() + 1, command.end());
    }

    ScriptedSession session;
};

TEST_F(UnlockTest, SendsTheKeyOfTheBrickKindWithoutReplyBuffer) {
    ASSERT_EQ(UnlockBrick(BRICK_VIMBO), KRNOK);
    ASSERT_EQ(UnlockBrick(BRICK_TOLM), KRNOK);
    ASSERT_EQ(UnlockBrick(BRICK_DAXTRON), KRNOK);
    ASSERT_EQ(session.sent.size(), 3u);
    for (const auto& sent : session.sent) {
        EXPECT_EQ(sent.command[0], 0xA5);
        EXPECT_EQ(sent.replyCapacity, 0u);
        EXPECT_EQ(sent.replyExpected, 26u);
        EXPECT_EQ(sent.reply, nullptr);
    }
    // Comparing inside EXPECT_TRUE reports just the expression on failure, while EXPECT_EQ would
    // print both texts.
    EXPECT_TRUE(SentText(0) == vimbo::kDefaultUnlockKey);
    EXPECT_TRUE(SentText(1) == vimbo::kDefaultUnlockKey);
    EXPECT_TRUE(SentText(2) == vimbo::kDefaultUnlockPhrase);
}

TEST_F(UnlockTest, TakesTheKeyFromTheSetting) {
    setenv(std::string(vimbo::kUnlockKeySetting).c_str(), "WXYZ", 1);
    ASSERT_EQ(UnlockBrick(BRICK_VIMBO), KRNOK);
    EXPECT_EQ(SentText(0), "WXYZ");
}

// A key of the wrong length never reaches the brick: the firmware would take it for another.
TEST_F(UnlockTest, AKeySettingThatIsNotWellFormedSendsNothing) {
    // A variable set to an empty string still counts as set, so it is rejected and the default is
    // not used. "ABC" and "ABCDE" miss the length of 4; "AB\tD" has that length but holds a tab.
    for (const char* key : {"", "ABC", "ABCDE", "AB\tD"}) {
        SCOPED_TRACE(key);
        setenv(std::string(vimbo::kUnlockKeySetting).c_str(), key, 1);
        EXPECT_EQ(UnlockKey(BRICK_VIMBO), std::nullopt);
        EXPECT_EQ(UnlockBrick(BRICK_VIMBO), KRN_ERR_BADPARM);
    }
    EXPECT_TRUE(session.sent.empty());
    // The loop has left a malformed key in the environment. The unlock that succeeds below, once
    // the phrase is unset, shows that BRICK_DAXTRON depends on the phrase setting alone.
    setenv(std::string(vimbo::kUnlockPhraseSetting).c_str(), "too short", 1);
    EXPECT_EQ(UnlockBrick(BRICK_DAXTRON), KRN_ERR_BADPARM);
    unsetenv(std::string(vimbo::kUnlockPhraseSetting).c_str());
    EXPECT_EQ(UnlockBrick(BRICK_DAXTRON), KRNOK);
    EXPECT_EQ(UnlockKeySetting(BRICK_DAXTRON).name, vimbo::kUnlockPhraseSetting);
    EXPECT_EQ(UnlockKeySetting(BRICK_TOLM).length, 4u);
}

TEST(KernoKey, FiveBytesSeparatedByCommas) {
    const std::string name(vimbo::kKernoKeySetting);
    using Key = std::optional<std::array<uint8_t, 5>>;
    // A key needs exactly five numbers from 0 to 255. Too few or too many, 256, a negative number,
    // an empty field and a trailing comma each make the whole setting invalid, with no fall back
    // to the default.
    const std::pair<const char*, Key> cases[] = {
        {"1,3,5,7,11", Key{{1, 3, 5, 7, 11}}},
        {"0,255,0,255,9", Key{{0, 255, 0, 255, 9}}},
        {"1,3,5,7", std::nullopt},
        {"1,3,5,7,11,13", std::nullopt},
        {"1,3,5,7,256", std::nullopt},
        {"1,3,-5,7,11", std::nullopt},
        {"1,3,,7,11", std::nullopt},
        {"1,3,5,7,11,", std::nullopt},
        {"one", std::nullopt},
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        setenv(name.c_str(), text, 1);
        EXPECT_EQ(KernoKey(), key);
    }
    unsetenv(name.c_str());
    // The default equals the first row of the table, so it is the second row that shows a setting
    // being used.
    EXPECT_EQ(KernoKey(), (Key{{1, 3, 5, 7, 11}}));
}

TEST(UnlockBrick, WithoutLinkFails) {
    // Checks the precondition: a link left over from another test would make the unlock reach a
    // session.
    ASSERT_EQ(g_pLink, nullptr);
    EXPECT_EQ(UnlockBrick(BRICK_VIMBO), KRN_ERR_NOPROTOCOLSET);
}

// Compares the addresses of the factory functions, so no protocol is created here.
TEST(LinkSetup, DaxtronTalksRadioAndTheOthersInfrared) {
    EXPECT_EQ(ProtocolFor(BRICK_DAXTRON), &KrnProtocol_Radio__ThreadSafe::create);
    EXPECT_EQ(ProtocolFor(BRICK_TOLM), &KrnProtocol_IR__ThreadSafe::create);
    EXPECT_EQ(ProtocolFor(BRICK_VIMBO), &KrnProtocol_IR__ThreadSafe::create);
}

class InitLinkTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", "/nonexistent", 1); }
    // Runs after a failed ASSERT too, and after tests that have closed the link themselves, so
    // CloseLink must cope with nothing being open.
    void TearDown() override {
        CloseLink();
        unsetenv(std::string(vimbo::kPortSetting).c_str());
    }
};

TEST_F(InitLinkTest, OpensTheVirtualBrickAndCloseLinkThrowsEverythingAway) {
    setenv(std::string(vimbo::kPortSetting).c_str(), "sim", 1);
    // The kinds cover both protocols, radio for BRICK_DAXTRON and infrared for the other two. Each
    // turn closes its link, so the next one starts from null globals.
    for (const int32_t brick : {BRICK_TOLM, BRICK_DAXTRON, BRICK_VIMBO}) {
        SCOPED_TRACE(brick);
        ASSERT_TRUE(InitLink(brick));
        ASSERT_NE(g_pSession, nullptr);
        ASSERT_NE(g_pLink, nullptr);
        unsigned char reply[1] = {};
        EXPECT_EQ(g_pLink->SendCommand(0x10, nullptr, 0, reply, 1), KRNOK);
        EXPECT_EQ(reply[0], 0xEF);  // the virtual brick answers with the opcode's complement
        EXPECT_EQ(UnlockBrick(brick), KRNOK);
        CloseLink();
        EXPECT_EQ(g_pSession, nullptr);
        EXPECT_EQ(g_pLink, nullptr);
    }
}

// The earlier session and link are released, not overwritten (a leak shows under the
// sanitizer build).
TEST_F(InitLinkTest, ASecondInitLinkReplacesTheFirst) {
    setenv(std::string(vimbo::kPortSetting).c_str(), "sim", 1);
    ASSERT_TRUE(InitLink(BRICK_VIMBO));
    ASSERT_TRUE(InitLink(BRICK_VIMBO));
    unsigned char reply[1] = {};
    EXPECT_EQ(g_pLink->SendCommand(0x10, nullptr, 0, reply, 1), KRNOK);
    // A failed InitLink does not fall back to the link that worked before: the earlier pair is
    // gone and both globals are null.
    setenv(std::string(vimbo::kPortSetting).c_str(), "/nonexistent/tty", 1);
    EXPECT_FALSE(InitLink(BRICK_VIMBO));
    EXPECT_EQ(g_pSession, nullptr);
    EXPECT_EQ(g_pLink, nullptr);
}

// The link reads its settings as the tools do: from the settings file when the environment
// does not give them.
TEST_F(InitLinkTest, TheSettingsFileNamesThePort) {
    char folder[] = "/tmp/brick_link_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::filesystem::create_directory(std::string(folder) + "/vimbo");
    std::ofstream(std::string(folder) + "/vimbo/vimbo.conf") << "VIMBO_PORT = sim\n";
    setenv("XDG_CONFIG_HOME", folder, 1);
    unsetenv(std::string(vimbo::kPortSetting).c_str());
    EXPECT_TRUE(InitLink(BRICK_VIMBO));
    std::filesystem::remove_all(folder);
}

// Starts with no link, so the null checks show that a failed set-up cleans up after itself, for
// each kind and without a call to CloseLink.
TEST_F(InitLinkTest, LeavesNothingBehindWhenNoBrickIsFound) {
    setenv(std::string(vimbo::kPortSetting).c_str(), "/nonexistent/tty", 1);
    for (const int32_t brick : {BRICK_TOLM, BRICK_DAXTRON, BRICK_VIMBO}) {
        EXPECT_FALSE(InitLink(brick));
        EXPECT_EQ(g_pSession, nullptr);
        EXPECT_EQ(g_pLink, nullptr);
    }
}

}  // namespace
