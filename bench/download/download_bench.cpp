// Downloads a 1,500-byte task to vimbo-sim at the protocol's default line speed and sets the
// time it took against the wire time of every byte the framing must move; then the same on
// noisy lines (5%, 10% and 20% of the bytes lost, and as many changed), each time as a ratio
// to the clean run's, and through breaks in the line of sight (half a second at several
// moments, 2 s, 5 s), each time with what the break cost beyond its own length; always with
// what the brick ended up holding. "bench_download clean|noisy|outages" runs one part.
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

#include "brick_download.h"
#include "frame.h"
#include "krncomm.h"

namespace {

constexpr size_t kProgramSize = 1500;
// The last chunk may be shorter; 1500 bytes divide evenly into 75 chunks of 20.
constexpr size_t kChunk = 20;
constexpr size_t kPreamble = 2;     // IR
constexpr double kBitsPerByte = 10.0;

// One command with its reply buffer, owning the storage that the base's raw pointers refer to. The
// vectors must not be resized once built, and a copy would still point into the original's
// buffers, so records are held by unique_ptr and stay put.
struct Record : KRN_COMMANDRECORD {
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, hence this->bytes below.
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

// Builds the whole download as a linked chain: a header record carrying the total size, low byte
// first (1500 is 0x05DC, so DC then 05), followed by one record per chunk. The chain's links are
// raw pointers, so the returned vector must outlive any use of the first record.
std::vector<std::unique_ptr<Record>> Records(const std::vector<uint8_t>& code) {
    std::vector<std::unique_ptr<Record>> records;
    records.push_back(std::make_unique<Record>(std::vector<uint8_t>{
        0x25, 0, 1, 0, static_cast<uint8_t>(code.size() & 0xFF), static_cast<uint8_t>(code.size() >> 8)}));
    for (size_t at = 0, number = 1; at < code.size(); at += kChunk, ++number) {
        const size_t length = std::min(kChunk, code.size() - at);
        // Chunks count from 1, but the last one is numbered 0 whatever its position: with 1500
        // bytes the chunk at offset 1480 would be 75 and goes out as 0.
        const size_t n = at + length == code.size() ? 0 : number;
        // Five bytes in front of the data and one checksum behind it. The vector starts zeroed,
        // which is what leaves chunk[4] at 0.
        std::vector<uint8_t> chunk(length + 6);
        chunk[0] = 0x45;
        chunk[1] = static_cast<uint8_t>(n & 0xFF);
        chunk[2] = static_cast<uint8_t>(n >> 8);
        chunk[3] = static_cast<uint8_t>(length);
        std::copy_n(code.begin() + static_cast<std::ptrdiff_t>(at), length, chunk.begin() + 5);
        // The sum covers the data alone, without the five leading bytes or the checksum's own
        // slot, modulo 256. For the first chunk of the test pattern it is 5990 & 0xFF = 102.
        chunk.back() = static_cast<uint8_t>(std::accumulate(chunk.begin() + 5, chunk.end() - 1, 0u) & 0xFF);
        records.push_back(std::make_unique<Record>(std::move(chunk)));
    }
    // Linked only once all records exist, since each link needs its successor's address.
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i]->next = records[i + 1].get();
    return records;
}

// Starts vimbo-sim at its default speed with options; its pid, and its device path in path.
pid_t StartSim(const std::vector<std::string>& options, std::string& path) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Has the kernel stop the simulator if the benchmark dies before it gets to the kill in
        // Download.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv = {const_cast<char*>(VIMBO_SIM_PROGRAM)};
        for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        execv(VIMBO_SIM_PROGRAM, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, so its pending output is not written a second time.
        _exit(127);
    }
    // The parent must drop its write end, or fgets below would never see end of file when the
    // child exits without printing.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256] = {};
    // Blocks until the simulator prints its first line, so this is also the wait for it to come
    // up. End of file gives an empty path, which Download reports as a failed start.
    if (!fgets(line, sizeof line, lines)) line[0] = '\0';
    fclose(lines);
    line[strcspn(line, "\n")] = '\0';
    path = line;
    return pid;
}

// The task line of the brick's dump, or "" when it holds no task 1.
std::string HeldTask(const std::string& dumpPath) {
    FILE* dump = std::fopen(dumpPath.c_str(), "r");
    if (!dump) return "";
    std::string held;
    char line[16384];
    while (std::fgets(line, sizeof line, dump)) {
        // A later match replaces an earlier one. The newline is kept because Expected ends its
        // text with one too.
        if (std::strncmp(line, "task 1 ", 7) == 0) held = line;
    }
    std::fclose(dump);
    return held;
}

// Builds the dump line for an intact download, so one string comparison checks both size and
// content. For the test program it begins "task 1 calls 00 size 1500: 05 24 43".
std::string Expected(const std::vector<uint8_t>& code) {
    std::string text = "task 1 calls 00 size " + std::to_string(code.size()) + ":";
    for (const uint8_t byte : code) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        text += hex;
    }
    return text + "\n";
}

struct Run {
    KRNRESULT result = KRN_ERR_GENERIC;
    const char* step = "open";  // where it ended
    double seconds = 0;
    size_t wireBytes = 0;
    bool exact = false;  // the brick holds exactly the program
    bool holdsAny = false;  // the brick holds a task 1 at all
};

// One whole download on a fresh brick with the default settings: open (with its ping), then
// the records through the tools' download step; the time of both.
Run Download(const std::vector<std::string>& options, const std::vector<uint8_t>& code) {
    Run run;
    const std::string dump = "/tmp/bench_download." + std::to_string(getpid()) + ".dump";
    std::vector<std::string> all = {"--dump", dump};
    all.insert(all.end(), options.begin(), options.end());
    std::string path;
    const pid_t sim = StartSim(all, path);
    if (sim < 0 || path.empty()) {
        std::fprintf(stderr, "bench_download: could not start %s\n", VIMBO_SIM_PROGRAM);
        return run;
    }
    // Set before the port is created, and the other settings are cleared so that the caller's
    // environment cannot skew the timings.
    setenv("VIMBO_PORT", path.c_str(), 1);
    unsetenv("VIMBO_BAUD");  // the protocol's own line speed, as vimbo-sim's default
    unsetenv("VIMBO_RETRIES");
    unsetenv("VIMBO_TIMEOUT_MS");

    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(port);
    port->Release();
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    protocol->Release();
    auto records = Records(code);
    const auto start = std::chrono::steady_clock::now();
    KrnDeviceInfo info{};
    run.result = session->FindFirstDevice(&info);
    if (run.result == KRNOK) run.result = session->OpenDevice(&info);
    if (run.result == KRNOK) {
        // Moves on only after the device has opened, so a failure in either open call is still
        // reported as "open".
        run.step = "download";
        run.result = DownloadRecords(*session, records[0].get()).result;
        session->CloseDevice();
    }
    // Read after CloseDevice, so closing counts towards the time as well.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session->Release();
    for (const auto& record : records) {
        // Counts each command and the reply received for it once. Resends and the open's own
        // traffic are left out, which keeps the wire time derived from this a lower bound.
        run.wireBytes += krn::FrameSize(kPreamble, record->commandLength) + krn::FrameSize(kPreamble, record->replyReceived);
    }
    kill(sim, SIGTERM);
    // Waits for the simulator to exit before its dump is read, so the file can no longer change
    // underneath.
    waitpid(sim, nullptr, 0);
    const std::string held = HeldTask(dump);
    run.exact = held == Expected(code);
    run.holdsAny = !held.empty();
    std::remove(dump.c_str());
    return run;
}


// What the brick holds after a run, or how and where it failed.
std::string Outcome(const Run& run) {
    if (run.result == KRNOK && run.exact) return "exact program";
    return std::string("failed at ") + run.step + " (" + KrnResultName(run.result) + "), " +
           (run.exact       ? "yet the brick holds the program"
            : run.holdsAny ? "AND THE BRICK HOLDS ANOTHER TASK 1"
                           : "the brick holds none of it");
}

void NoisyLines(const Run& clean, const std::vector<uint8_t>& code) {
    std::printf("%-22s %10s %8s  %s\n", "line", "time", "x clean", "outcome");
    std::printf("%-22s %8.1f s %8.2f  %s\n", "clean", clean.seconds, 1.0, "exact program");
    for (const char* fault : {"--drop", "--corrupt"}) {
        for (const char* chance : {"0.05", "0.10", "0.20"}) {
            const Run noisy = Download({fault, chance, "--seed", "1"}, code);
            char line[64];
            std::snprintf(line, sizeof line, "%s %2.0f%%", fault + 2, std::atof(chance) * 100);
            std::printf("%-22s %8.1f s %8.2f  %s\n", line, noisy.seconds, noisy.seconds / clean.seconds,
                        Outcome(noisy).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\n");
}

// Breaks of the line of sight, timed from the open's first byte: half a second at moments
// that fall on different parts of an exchange, then longer ones.
void Outages(const Run& clean, const std::vector<uint8_t>& code) {
    constexpr double kGoal = 1.5;  // seconds a break may cost beyond its own length
    const struct {
        double at, length;
    } breaks[] = {{2.0, 0.5}, {4.07, 0.5}, {6.13, 0.5}, {8.2, 0.5}, {10.26, 0.5}, {12.33, 0.5},
                  {6.0, 2.0}, {9.1, 2.0}, {6.0, 5.0}, {9.1, 5.0}};
    std::printf("%-22s %10s %10s  %s\n", "line of sight lost", "time", "beyond", "outcome");
    for (const auto& b : breaks) {
        char outage[32], line[64];
        std::snprintf(outage, sizeof outage, "%g+%g", b.at, b.length);
        std::snprintf(line, sizeof line, "%.1f s at %.2f s", b.length, b.at);
        const Run run = Download({"--outage", outage}, code);
        const double beyond = run.seconds - clean.seconds - b.length;
        std::printf("%-22s %8.1f s %8.2f s  %s%s\n", line, run.seconds, beyond, Outcome(run).c_str(),
                    beyond > kGoal ? " (over the goal of 1.5 s)" : "");
        std::fflush(stdout);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string part = argc > 1 ? argv[1] : "";
    if (argc > 2 || (part != "" && part != "clean" && part != "noisy" && part != "outages")) {
        std::fprintf(stderr, "usage: bench_download [clean|noisy|outages]\n");
        return 2;
    }
    std::vector<uint8_t> code(kProgramSize);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 31 + 5);

    const Run clean = Download({}, code);
    if (clean.result != KRNOK || !clean.exact) {
        std::fprintf(stderr, "bench_download: the clean download failed at %s: %s\n", clean.step,
                     KrnResultName(clean.result));
        return 1;
    }
    const double baud = 2400.0;
    const double lowerBound = static_cast<double>(clean.wireBytes) * kBitsPerByte / baud;
    const size_t recordCount = (kProgramSize + kChunk - 1) / kChunk + 1;  // the header, then the chunks
    std::printf("download of %zu bytes in %zu records at %.0f baud, default settings\n", kProgramSize,
                recordCount, baud);
    std::printf("command and reply bytes on the wire: %zu (%zu of them program bytes)\n", clean.wireBytes,
                kProgramSize);
    std::printf("wire time (lower bound):  %8.3f s\n", lowerBound);
    std::printf("measured, open included: %8.3f s\n", clean.seconds);
    std::printf("ratio measured / bound:   %8.3f\n\n", clean.seconds / lowerBound);

    if (part == "" || part == "noisy") NoisyLines(clean, code);
    if (part == "" || part == "outages") Outages(clean, code);
    return 0;
}
