// What a protocol's settings allow one exchange: the first attempt's wait, which scales with the
// line speed and the sizes of the command and its reply, against the deadline.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "krncomm.h"

namespace {

struct Protocol {
    explicit Protocol(bool radio) {
        IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
        protocol = radio ? KrnProtocol_Radio__ThreadSafe::create(port) : KrnProtocol_IR__ThreadSafe::create(port);
        port->Release();
    }
    ~Protocol() { protocol->Release(); }
    IKrnProtocol* protocol;
};

TEST(ExchangeTiming, FirstAttemptOfFramesAtTheLineSpeedAgainstTheDeadline) {
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    for (const char* name : {"VIMBO_BAUD", "VIMBO_TIMEOUT_MS", "VIMBO_DEADLINE_MS"}) unsetenv(name);
    struct Case {
        bool radio;
        uint32_t command, reply;
        KrnExchangeTiming timing;
    };
    // IR: 2 preamble bytes a frame at 2400 baud; radio: 4 at 9600; each frame is 8 bytes more than
    // its payload, each byte 10 bits; the margin is 150 ms.
    const Case cases[] = {
        {false, 1, 1, {2400, 30000, 92 + 150}},         // a ping: 11 + 11 bytes
        {false, 5, 26, {2400, 30000, 213 + 150}},       // the unlock: 15 + 36 bytes
        {false, 26, 2, {2400, 30000, 200 + 150}},       // a full chunk: 36 + 12 bytes
        {false, 1, 100000, {2400, 30000, 2221 + 150}},  // 11 + 522: no reply is longer than 512 bytes
        {true, 1, 1, {9600, 30000, 28 + 150}},          // 13 + 13 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " to " + std::to_string(c.reply) + (c.radio ? " by radio" : ""));
        Protocol p(c.radio);
        KrnExchangeTiming timing{};
        ASSERT_EQ(KrnGetExchangeTiming(p.protocol, c.command, c.reply, &timing), KRNOK);
        EXPECT_EQ(timing.baud, c.timing.baud);
        EXPECT_EQ(timing.deadlineMs, c.timing.deadlineMs);
        EXPECT_EQ(timing.firstAttemptMs, c.timing.firstAttemptMs);
    }

    setenv("VIMBO_BAUD", "115200", 1);
    setenv("VIMBO_TIMEOUT_MS", "20", 1);
    setenv("VIMBO_DEADLINE_MS", "100", 1);
    Protocol fast(false);
    KrnExchangeTiming timing{};
    ASSERT_EQ(KrnGetExchangeTiming(fast.protocol, 5, 26, &timing), KRNOK);
    EXPECT_EQ(timing.baud, 115200);
    EXPECT_EQ(timing.deadlineMs, 100);
    EXPECT_EQ(timing.firstAttemptMs, 5 + 20);  // 51 bytes: 4.4 ms
    for (const char* name : {"VIMBO_BAUD", "VIMBO_TIMEOUT_MS", "VIMBO_DEADLINE_MS"}) unsetenv(name);

    EXPECT_EQ(KrnGetExchangeTiming(nullptr, 1, 1, &timing), KRN_ERR_BADPARM);
    EXPECT_EQ(KrnGetExchangeTiming(fast.protocol, 1, 1, nullptr), KRN_ERR_BADPARM);
}

}  // namespace
