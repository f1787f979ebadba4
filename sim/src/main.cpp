// vimbo-sim: a virtual brick behind a virtual IR tower on a pseudo-terminal. Prints the
// terminal's path on the first line of standard output, then serves until SIGTERM, SIGINT
// or "quit" on standard input.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "sim/pty_server.h"

namespace {

// Turns the command line into settings, opens the pseudo-terminal server, prepares the brick
// behind it and then lets three threads share the work. One thread runs the server's loop, a
// second reads commands from standard input, and the main thread waits for signals. Every way to
// stop ends as a signal to the main thread: "quit" and a failed server loop both send SIGTERM to
// the process itself. The order in main matters: signals are blocked before threads start, and the
// brick and the logs are set up before the path is printed. The exit status is 2 for a bad command
// line, 1 for a failure and 0 otherwise.
constexpr char kUsage[] =
    "usage: vimbo-sim [options]\n"
    "  --baud N            line speed to pace both directions at (default 2400; 0: no pacing)\n"
    "  --radio             radio variant: no echo, longer preamble\n"
    "  --drop P            chance (0 to 1) that a byte between tower and brick is lost\n"
    "  --corrupt P         chance (0 to 1) that such a byte is changed\n"
    "  --seed N            seed of the fault generator (default 1)\n"
    "  --lose RULE         lose bytes of one unit the host sends: RULE is seq=N (the command's\n"
    "                      sequence number, as in the log), try=N or try=N- (its Nth attempt, or\n"
    "                      that and every later one, counted from the open; default 1), open=N\n"
    "                      (only in the host's Nth open of the line, counted by its resyncs;\n"
    "                      default any), and one of frame (the frame's last byte), cell=I (both\n"
    "                      copies of cell I), all (all of it): \"seq=5,try=2,cell=4\"; may be\n"
    "                      given several times\n"
    "  --outage T+D        no line of sight from T to T+D seconds after the host's first byte:\n"
    "                      nothing passes between tower and brick (\"8+0.5\"); may be repeated\n"
    "  --off-after N       switch the brick off after it has answered N commands\n"
    "  --answer OP=HEX     answer every command of opcode OP (hex) with the bytes HEX, not\n"
    "                      carrying it out: a misbehaving brick (\"45=ba08\", \"25=\")\n"
    "  --standalone        start in stand-alone mode (not Power mode)\n"
    "  --program-memory N  bytes of program memory (default 4096)\n"
    "  --touch1 V, --touch2 V, --light V, --battery B   sensor values\n"
    "  --log FILE          one line per frame heard (\"-\": standard error)\n"
    "  --dump FILE         the brick's state, written at exit and on SIGUSR1\n"
    "  --trace FILE        one line per statement the programs execute (\"-\": standard error)\n"
    "  --speed F           run the brick's clock F times as fast as real time (default 1)\n"
    "  --help, --version   show this text, or the version, and exit\n"
    "Standard input takes: touch1 V, touch2 V, light V, battery B, power 0|1, off, on, dump, quit.\n"
    "SIGUSR1 writes the dump; SIGUSR2 switches the brick off, or on again.\n";

// Sensor values and the memory size are held as long because Number writes a long. The ranges
// checked in Parse are what make the narrowing casts in main lossless, so a wider range there
// needs a wider cast too. A path left empty turns that output off.
struct Options {
    vimbo::sim::WireOptions wire;
    bool standalone = false;
    long programMemory = static_cast<long>(vimbo::sim::Brick::kDefaultProgramMemory);
    long touch1 = vimbo::sim::Brick::kReleasedTouch;
    long touch2 = vimbo::sim::Brick::kReleasedTouch;
    long light = 500;
    long battery = 84;
    std::string log;
    std::string dump;
    std::string trace;
};

// Accepts a whole decimal number only: "12" passes, while "12x", an empty text and a value outside
// min to max fail. errno is cleared first because strtol sets it on overflow but does not reset it
// on success. value is overwritten even when the result is false.
bool Number(const char* text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= min && value <= max;
}

// A text such as "nan" parses but fails both comparisons, so it is refused like any number out of
// range.
bool Chance(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0.0 && value <= 1.0;
}

// "45=ba08": an opcode and the reply bytes, both in hex; the reply may be empty.
bool Answer(const char* text, vimbo::sim::WireOptions& wire) {
    const std::string_view spec = text;
    const size_t eq = spec.find('=');
    // The opcode needs exactly two digits, so "5=00" is refused. An odd count of reply digits is
    // refused as well, which lets the loop below take two at a time without running past the end.
    if (eq != 2 || (spec.size() - eq - 1) % 2 != 0) return false;
    const auto hex = [](std::string_view two, uint8_t& byte) {
        return std::from_chars(two.data(), two.data() + 2, byte, 16).ptr == two.data() + 2;
    };
    uint8_t opcode = 0;
    if (!hex(spec.substr(0, 2), opcode)) return false;
    std::vector<uint8_t> reply;
    // For "45=ba08" eq is 2, so i takes the values 3 and 5 and the reply becomes ba 08. For "25="
    // the loop does not run and the reply stays empty.
    for (size_t i = eq + 1; i < spec.size(); i += 2) {
        if (!hex(spec.substr(i, 2), reply.emplace_back())) return false;
    }
    // Giving the same opcode again replaces its earlier reply.
    wire.answers[opcode] = std::move(reply);
    return true;
}

// Options that take a value; the others are flags.
constexpr std::string_view kValueOptions[] = {
    "--baud", "--seed", "--off-after", "--answer", "--drop", "--corrupt", "--lose", "--outage", "--program-memory",
    "--touch1", "--touch2", "--light", "--battery", "--log", "--dump", "--trace", "--speed",
};

// The lower bound keeps out zero and negative speeds, with which the clock would stand still or
// run backward.
bool Speed(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0.01 && value <= 1000.0;
}

// False with a message on standard error for a bad command line.
bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Takes effect when reached: a bad option before it is still reported, one after it is
        // never looked at.
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (name == "--version") {
            std::printf("vimbo-sim (Vimbo SDK) %s\n", VIMBO_VERSION);
            std::exit(0);
        }
        if (name == "--radio") {
            // Without the echo, PtyServer::Serve sends the host nothing but the brick's answers.
            options.wire.echo = false;
            options.wire.preamble = 4;
            continue;
        }
        if (name == "--standalone") {
            options.standalone = true;
            continue;
        }
        // A new option with a value has to be added both to kValueOptions and to the chain below.
        // If it is only in the list, its value is consumed and ignored; if it is only in the
        // chain, it is refused here as unknown.
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) == std::end(kValueOptions)) {
            std::fprintf(stderr, "vimbo-sim: unknown option %s (see --help)\n", name.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vimbo-sim: %s needs a value (see --help)\n", name.c_str());
            return false;
        }
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // two dashes.
        const char* value = argv[++i];
        long number = 0;
        bool ok = true;
        // The assignment inside the condition is intended. When the name matches but the number is
        // bad, ok turns false and the branch is skipped; no later name matches either, so control
        // reaches the check of ok after the chain.
        if (name == "--baud" && (ok = Number(value, 0, 4'000'000, number))) {
            options.wire.baud = static_cast<int32_t>(number);
        } else if (name == "--seed" && (ok = Number(value, 0, 0xFFFFFFFFL, number))) {
            options.wire.seed = static_cast<uint32_t>(number);
        } else if (name == "--off-after" && (ok = Number(value, 0, 1L << 40, number))) {
            options.wire.offAfter = number;
        } else if (name == "--answer") {
            ok = Answer(value, options.wire);
        } else if (name == "--lose") {
            // Each use appends a rule, so repeated options add up. A rule that fails to parse
            // stays in the list, but main then ends before anything uses it.
            ok = vimbo::sim::ParseLoss(value, options.wire.losses.emplace_back());
        } else if (name == "--outage") {
            ok = vimbo::sim::ParseOutage(value, options.wire.outages.emplace_back());
        } else if (name == "--drop") {
            ok = Chance(value, options.wire.drop);
        } else if (name == "--corrupt") {
            ok = Chance(value, options.wire.corrupt);
        } else if (name == "--program-memory") {
            ok = Number(value, 0, 1 << 20, options.programMemory);
        } else if (name == "--touch1") {
            ok = Number(value, 0, 65535, options.touch1);
        } else if (name == "--touch2") {
            ok = Number(value, 0, 65535, options.touch2);
        } else if (name == "--light") {
            ok = Number(value, 0, 65535, options.light);
        } else if (name == "--battery") {
            ok = Number(value, 0, 255, options.battery);
        } else if (name == "--log") {
            options.log = value;
        } else if (name == "--dump") {
            options.dump = value;
        } else if (name == "--trace") {
            options.trace = value;
        } else if (name == "--speed") {
            ok = Speed(value, options.wire.speed);
        }
        if (!ok) {
            std::fprintf(stderr, "vimbo-sim: bad value \"%s\" for %s (see --help)\n", value, name.c_str());
            return false;
        }
    }
    return true;
}

// The stream a --log or --trace path names ("-": standard error); null, with a message, when
// the file cannot be written.
std::ostream* OpenSink(const std::string& path, const char* what, std::unique_ptr<std::ofstream>& file) {
    // Standard error is not owned, so file stays null here, and main flushes only the files it
    // finds set.
    if (path == "-") return &std::cerr;
    file = std::make_unique<std::ofstream>(path, std::ios::trunc);
    if (*file) return file.get();
    std::fprintf(stderr, "vimbo-sim: cannot write the %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return nullptr;
}

// The text is taken from the brick first and written afterwards, so slow file output does not
// happen inside the WithBrick callback. Without a --dump path, a request for a dump does nothing.
void WriteDump(vimbo::sim::PtyServer& server, const std::string& path) {
    if (path.empty()) return;
    const std::string text = server.WithBrick([](vimbo::sim::Brick& brick) { return brick.Dump(); });
    // Written beside and renamed, so a reader never sees half a dump.
    const std::string partial = path + ".partial";
    std::ofstream file(partial, std::ios::trunc);
    file << text;
    // Closed before the state is tested, because buffered text may reach the disk only now. A
    // failure at this point still prevents the rename and leaves the previous dump in place.
    file.close();
    if (!file || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vimbo-sim: cannot write the dump to %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

// One command line from standard input; false for one it does not know.
bool Command(vimbo::sim::PtyServer& server, const std::string& line, const std::string& dump) {
    std::istringstream words(line);
    std::string word;
    long value = 0;
    std::string text;
    words >> word;
    if (word.empty()) return true;
    if (word == "dump") return WriteDump(server, dump), true;
    // Goes through the signal loop in main, so that "quit" gets the same orderly stop and last
    // dump as a signal from outside.
    if (word == "quit") return kill(getpid(), SIGTERM), true;
    if (word == "off" || word == "on") {
        server.WithBrick([&](vimbo::sim::Brick& brick) { word == "on" ? brick.SwitchOn() : brick.SwitchOff(); });
        return true;
    }
    // The remaining commands all need a number, and words after it are ignored. An unknown word, a
    // missing number and one above 65535 give the same result, false.
    if (!(words >> text) || !Number(text.c_str(), 0, 65535, value)) return false;
    const auto v = static_cast<uint16_t>(value);
    return server.WithBrick([&](vimbo::sim::Brick& brick) {
        if (word == "touch1") brick.SetTouch(1, v);
        else if (word == "touch2") brick.SetTouch(2, v);
        else if (word == "light") brick.SetLight(v);
        else if (word == "battery" && value <= 255) brick.SetBattery(static_cast<uint8_t>(v));
        else if (word == "power" && value <= 1) brick.SetPowerMode(value == 1);
        else return false;
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) return 2;

    // Signals are taken by this thread alone, with sigwait, so no handler races the server.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    // Threads inherit the mask of their creator, so this has to come before the first one starts.
    // A thread with these signals unblocked could receive one and end the process by its default
    // action. sigwait also needs them blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vimbo::sim::PtyServer server(options.wire);
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "vimbo-sim: %s\n", error.c_str());
        return 1;
    }
    server.WithBrick([&](vimbo::sim::Brick& brick) {
        brick.SetPowerMode(!options.standalone);
        brick.SetProgramMemory(static_cast<size_t>(options.programMemory));
        brick.SetTouch(1, static_cast<uint16_t>(options.touch1));
        brick.SetTouch(2, static_cast<uint16_t>(options.touch2));
        brick.SetLight(static_cast<uint16_t>(options.light));
        brick.SetBattery(static_cast<uint8_t>(options.battery));
        // The transceiver counts down only from a number above zero, so "--off-after 0" has to be
        // carried out here, before the first command can arrive.
        if (options.wire.offAfter == 0) brick.SwitchOff();
    });

    std::unique_ptr<std::ofstream> logFile, traceFile;
    if (!options.log.empty()) {
        std::ostream* sink = OpenSink(options.log, "log", logFile);
        if (sink == nullptr) return 1;
        // Captures the bare pointer; the stream itself belongs to logFile, which lives as long as
        // main. std::endl flushes each line, so the log can be followed while the simulator runs.
        server.SetLog([sink](const std::string& line) { *sink << line << std::endl; });
    }
    if (!options.trace.empty()) {
        std::ostream* sink = OpenSink(options.trace, "trace", traceFile);
        if (sink == nullptr) return 1;
        server.WithBrick([sink](vimbo::sim::Brick& brick) {
            brick.SetTrace([sink](const std::string& line) { *sink << line << std::endl; });
        });
    }

    // A program that reads this line may open the terminal at once, so it comes after the setup.
    // The flush is needed because output into a pipe is buffered and the process goes on running.
    std::printf("%s\n", server.DevicePath().c_str());
    std::fflush(stdout);

    bool served = true;
    // When the loop fails, the main thread is still waiting in sigwait; the SIGTERM wakes it so
    // that it can report the error and exit.
    std::thread serving([&] { served = server.Run(error); if (!served) kill(getpid(), SIGTERM); });
    // Uses main's own variables by reference although it is detached. This holds because main ends
    // with _exit and never destroys them while the thread may run. The end of standard input ends
    // only this thread, and the simulator goes on serving.
    std::thread([&server, &options] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!Command(server, line, options.dump)) std::fprintf(stderr, "vimbo-sim: unknown command: %s\n", line.c_str());
        }
    }).detach();

    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0) continue;
        if (s == SIGUSR1) {
            WriteDump(server, options.dump);
        } else if (s == SIGUSR2) {
            server.WithBrick([](vimbo::sim::Brick& brick) { brick.IsOn() ? brick.SwitchOff() : brick.SwitchOn(); });
        } else {
            break;
        }
    }
    server.Stop();
    // served and error are written by the serving thread, so they may be read only after the join.
    // The dump that follows also includes the last command served.
    serving.join();
    WriteDump(server, options.dump);
    // _exit runs no destructors, so the files are flushed by hand.
    if (logFile) logFile->flush();
    if (traceFile) traceFile->flush();
    if (!served) std::fprintf(stderr, "vimbo-sim: %s\n", error.c_str());
    std::fflush(stdout);  // not stdin: its reader holds that stream's lock
    std::fflush(stderr);
    // The reader of standard input may still be waiting for a line; it is not joined.
    _exit(served ? 0 : 1);
}
