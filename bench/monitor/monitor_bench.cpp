// Runs the Advanced Monitoring dialog's read request back to back, as its worker does with the
// slider at 0, against a virtual brick on a pseudo-terminal at the protocol's line speed, and
// sets the samples per second against the bound the wire puts on them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame.h"
#include "krncomm.h"
#include "sim/pty_server.h"

namespace {

constexpr int kSamples = 40;
constexpr size_t kPreamble = 2;  // IR
constexpr double kBitsPerByte = 10.0;
constexpr double kBaud = 2400.0;

// UploadRam of the 22 bytes of sensors, battery and motors at 0x0134; the reply is the status
// byte and those 22 bytes, of which the worker keeps the first 20.
constexpr uint8_t kRead[] = {0x63, 0x34, 0x01, 0x16};
constexpr uint32_t kReplyExpected = 23;
constexpr uint32_t kReplyKept = 20;

}  // namespace

int main() {
    vimbo::sim::PtyServer server(vimbo::sim::WireOptions{});
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "bench_monitor: %s\n", error.c_str());
        return 1;
    }
    std::thread serving([&] { server.Run(error); });
    setenv("VIMBO_PORT", server.DevicePath().c_str(), 1);
    unsetenv("VIMBO_BAUD");  // the protocol's own line speed, as the virtual brick's default

    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(port);
    port->Release();
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    protocol->Release();
    KrnDeviceInfo info{};
    KRNRESULT result = session->FindFirstDevice(&info);
    if (result == KRNOK) result = session->OpenDevice(&info);
    if (result != KRNOK) {
        std::fprintf(stderr, "bench_monitor: no brick on %s: %s\n", server.DevicePath().c_str(), KrnResultName(result));
        session->Release();
        server.Stop();
        serving.join();
        return 1;
    }

    uint8_t command[sizeof kRead];
    std::memcpy(command, kRead, sizeof kRead);
    uint8_t reply[kReplyKept];
    KRN_COMMANDRECORD record{};
    std::memcpy(record.tag, "_KCR", 4);
    record.command = command;
    record.commandLength = sizeof command;
    record.reply = reply;
    record.replyCapacity = kReplyKept;
    record.replyExpected = kReplyExpected;

    int answered = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamples; ++i) {
        int32_t out = 0;
        if (session->ExecuteList(&record, &out, 0) == KRNOK && record.replyReceived == kReplyKept) ++answered;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const size_t wireBytes = krn::FrameSize(kPreamble, sizeof kRead) + krn::FrameSize(kPreamble, kReplyExpected);
    const double bound = kBaud / (static_cast<double>(wireBytes) * kBitsPerByte);
    const double rate = kSamples / seconds;
    std::printf("%d reads of 22 bytes at %.0f baud, %d answered in full\n", kSamples, kBaud, answered);
    std::printf("request and reply bytes on the wire: %zu per sample\n", wireBytes);
    std::printf("bound set by the wire:   %7.3f samples/s\n", bound);
    std::printf("measured:                %7.3f samples/s\n", rate);
    std::printf("measured / bound:        %7.1f %%\n", 100.0 * rate / bound);

    session->CloseDevice();
    session->Release();
    server.Stop();
    serving.join();
    return answered == kSamples ? 0 : 1;
}
