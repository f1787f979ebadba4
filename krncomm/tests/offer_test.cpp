// What a program lends the library through krn_link.h: a device of its own under a name, and
// the reader of its settings.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "krn_link.h"
#include "krncomm.h"

namespace {

// A session opening the device VIMBO_PORT names, the result of OpenDevice.
KRNRESULT OpenNamed(const char* port, bool radio) {
    setenv("VIMBO_PORT", port, 1);
    IKrnPort* p = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = radio ? KrnProtocol_Radio__ThreadSafe::create(p) : KrnProtocol_IR__ThreadSafe::create(p);
    p->Release();
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    protocol->Release();
    KrnDeviceInfo info{};
    KRNRESULT r = session->FindFirstDevice(&info);
    if (r == KRNOK) r = session->OpenDevice(&info);
    session->Release();
    return r;
}

std::optional<bool> echoAsked;  // what the maker below was asked for

KRNRESULT BusyDesk(bool echo, std::unique_ptr<krn::Link>&) {
    echoAsked = echo;
    return KRN_ERR_BUSY;
}

TEST(OfferDevice, TheNameOpensTheMakersLinkUntilTheOfferIsWithdrawn) {
    ASSERT_EQ(KrnOfferDevice("desk", &BusyDesk), KRNOK);
    for (const bool radio : {false, true}) {
        echoAsked.reset();
        EXPECT_EQ(OpenNamed("desk", radio), KRN_ERR_BUSY);
        EXPECT_EQ(echoAsked, !radio) << "IR hears its own bytes, radio does not";
    }
    ASSERT_EQ(KrnOfferDevice("desk", nullptr), KRNOK);
    echoAsked.reset();
    EXPECT_EQ(OpenNamed("desk", false), KRN_ERR_NOTFOUND);  // a path again, and there is none
    EXPECT_FALSE(echoAsked);
    EXPECT_EQ(KrnOfferDevice("", &BusyDesk), KRN_ERR_BADPARM);
    EXPECT_EQ(KrnOfferDevice(nullptr, &BusyDesk), KRN_ERR_BADPARM);
}

std::optional<std::string> NineSixHundred(std::string_view name) {
    if (name == "VIMBO_BAUD") return "9600";
    return std::nullopt;
}

int32_t BaudOfANewProtocol() {
    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(port);
    port->Release();
    KrnExchangeTiming timing{};
    EXPECT_EQ(KrnGetExchangeTiming(protocol, 1, 1, &timing), KRNOK);
    protocol->Release();
    return timing.baud;
}

TEST(SettingReader, TheProgramsReaderStandsInForTheEnvironment) {
    setenv("VIMBO_BAUD", "4800", 1);
    EXPECT_EQ(BaudOfANewProtocol(), 4800);
    KrnSetSettingReader(&NineSixHundred);
    EXPECT_EQ(BaudOfANewProtocol(), 9600);
    KrnSetSettingReader(nullptr);
    EXPECT_EQ(BaudOfANewProtocol(), 4800);
    unsetenv("VIMBO_BAUD");
}

}  // namespace
