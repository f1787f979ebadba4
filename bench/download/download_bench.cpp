// Downloads a 1,500-byte task to vimbo-sim at the protocol's default line speed and sets the
// time it took against the wire time of every byte the framing must move.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "frame.h"
#include "krncomm.h"

namespace {

constexpr size_t kProgramSize = 1500;
constexpr size_t kChunk = 20;
constexpr size_t kPreamble = 2;     // IR
constexpr double kBitsPerByte = 10.0;

struct Record : KRN_COMMANDRECORD {
    explicit Record(std::vector<uint8_t> bytes) : bytes(std::move(bytes)), buffer(2) {
        std::memcpy(tag, "BYTR", 4);
        command = this->bytes.data();
        commandLength = static_cast<uint32_t>(this->bytes.size());
        reply = buffer.data();
        replyCapacity = replyExpected = 2;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer;
};

std::vector<std::unique_ptr<Record>> Download(const std::vector<uint8_t>& code) {
    std::vector<std::unique_ptr<Record>> records;
    records.push_back(std::make_unique<Record>(std::vector<uint8_t>{
        0x25, 0, 1, 0, static_cast<uint8_t>(code.size() & 0xFF), static_cast<uint8_t>(code.size() >> 8)}));
    for (size_t at = 0, number = 1; at < code.size(); at += kChunk, ++number) {
        const size_t length = std::min(kChunk, code.size() - at);
        const size_t n = at + length == code.size() ? 0 : number;
        std::vector<uint8_t> chunk(length + 6);
        chunk[0] = 0x45;
        chunk[1] = static_cast<uint8_t>(n & 0xFF);
        chunk[2] = static_cast<uint8_t>(n >> 8);
        chunk[3] = static_cast<uint8_t>(length);
        std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(at), length, chunk.begin() + 5);
        chunk.back() = static_cast<uint8_t>(std::accumulate(chunk.begin() + 5, chunk.end() - 1, 0u) & 0xFF);
        records.push_back(std::make_unique<Record>(std::move(chunk)));
    }
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i]->next = records[i + 1].get();
    return records;
}

// Starts vimbo-sim at its default speed; its pid, and its device path in path.
pid_t StartSim(std::string& path) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(VIMBO_SIM_PROGRAM, VIMBO_SIM_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, lines)) line[0] = '\0';
    fclose(lines);
    line[strcspn(line, "\n")] = '\0';
    path = line;
    return pid;
}

}  // namespace

int main() {
    std::string path;
    const pid_t sim = StartSim(path);
    if (sim < 0 || path.empty()) {
        std::fprintf(stderr, "bench_download: could not start %s\n", VIMBO_SIM_PROGRAM);
        return 1;
    }
    setenv("VIMBO_PORT", path.c_str(), 1);
    unsetenv("VIMBO_BAUD");  // the protocol's own line speed, as vimbo-sim's default

    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(port);
    port->Release();
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    protocol->Release();
    KrnDeviceInfo info{};
    KRNRESULT result = session->FindFirstDevice(&info);
    if (result == KRNOK) result = session->OpenDevice(&info);
    if (result != KRNOK) {
        std::fprintf(stderr, "bench_download: no brick on %s: %s\n", path.c_str(), KrnResultName(result));
        kill(sim, SIGTERM);
        return 1;
    }

    std::vector<uint8_t> code(kProgramSize);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 31 + 5);
    auto records = Download(code);

    const auto start = std::chrono::steady_clock::now();
    result = session->ExecuteList(records[0].get(), nullptr, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t wireBytes = 0;
    bool allAccepted = true;
    for (const auto& record : records) {
        wireBytes += krn::FrameSize(kPreamble, record->commandLength) + krn::FrameSize(kPreamble, record->replyReceived);
        allAccepted = allAccepted && record->replyReceived == 2 && record->buffer[1] == 0;
    }
    const double baud = 2400.0;
    const double lowerBound = static_cast<double>(wireBytes) * kBitsPerByte / baud;
    std::printf("download of %zu bytes in %zu records at %.0f baud: %s%s\n", kProgramSize, records.size(), baud,
                KrnResultName(result), allAccepted ? "" : " (a record was refused)");
    std::printf("command and reply bytes on the wire: %zu (%zu of them program bytes)\n", wireBytes, kProgramSize);
    std::printf("wire time (lower bound):  %8.3f s\n", lowerBound);
    std::printf("measured:                 %8.3f s\n", seconds);
    std::printf("ratio measured / bound:   %8.3f\n", seconds / lowerBound);

    session->CloseDevice();
    session->Release();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    return result == KRNOK && allAccepted ? 0 : 1;
}
