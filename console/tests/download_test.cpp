// VimboDOS as a process against vimbo-sim on a pseudo-terminal: what the brick holds after a
// download, the listing, the status reports, a brick that goes off or never answers, and a
// noisy line.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "process.h"

namespace console_test {
namespace {

const std::string kVimboDos = VIMBODOS_PATH;
const std::string kSim = VIMBO_SIM_PATH;
const std::string kBaud = "115200";

const std::string kBanner =
    "Orvia Cognava Vimbo SDK 1.0 - Build 26\n"
    "Assembles a Vimbo brick program and downloads it through the IR tower\n"
    "\n";

std::string DetectHint(const std::string& port) {
    return "VimboDOS: no brick answered on " + port +
           "; check that the tower is plugged in and the brick is on, the port (VIMBO_PORT) and "
           "your access to it (group dialout), or try VIMBO_PORT=sim\n";
}

std::string Hex(const std::vector<int>& bytes) {
    std::string text;
    for (const int b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02x", b);
        text += digits;
    }
    return text;
}

// A block of count "plays" statements (2 bytes each) and its bytes; a subroutine ends in rets.
struct Block {
    std::string source;
    std::vector<int> bytes;
};

Block Plays(int count, int first, bool sub) {
    Block block;
    for (int i = 0; i < count; ++i) {
        const int sound = (first + i) % 28;
        block.source += "  plays " + std::to_string(sound) + "\n";
        block.bytes.insert(block.bytes.end(), {0x51, sound});
    }
    if (sub) {
        block.source += "  rets\n";
        block.bytes.push_back(0xF6);
    }
    return block;
}

// A vimbo-sim of its own for one test, with its log and a dump written when it stops.
class Brick {
public:
    explicit Brick(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {kSim, "--baud", kBaud, "--log", dir.File("sim.log"),
                                         "--dump", dir.File("sim.dump")};
        argv.insert(argv.end(), options.begin(), options.end());
        sim = std::make_unique<Background>(argv, Environment{});
        path = sim->ReadLine(10000);
    }

    // Stops the brick and returns its final state.
    std::string Dump() {
        sim->Stop(SIGTERM);
        return ReadFile(dir.File("sim.dump"));
    }
    std::string Log() const { return ReadFile(dir.File("sim.log")); }

    // The log lines of the commands the brick carried out, "cmd 04 vimbo: 47 80 -> b8".
    std::vector<std::string> Commands() const {
        std::vector<std::string> lines;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("cmd ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    TempDir dir;
    std::unique_ptr<Background> sim;
    std::string path;
};

// The lines of a dump that describe held blocks.
std::string HeldBlocks(const std::string& dump) {
    std::string held;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("task ", 0) == 0 || line.rfind("sub ", 0) == 0) {
            held += line + "\n";
        }
    }
    return held;
}

class DownloadTest : public ::testing::Test {
protected:
    Outcome Dos(const std::string& port, const std::vector<std::string>& args,
                Environment extra = {}) {
        std::vector<std::string> argv = {kVimboDos};
        argv.insert(argv.end(), args.begin(), args.end());
        Environment env = {{"XDG_CONFIG_HOME", "/nonexistent"},
                           {"VIMBO_PORT", port},
                           {"VIMBO_BAUD", kBaud},
                           {"VIMBO_INCLUDE", std::string(VIMBO_SOURCE_DIR) + "/examples"}};
        env.insert(env.end(), extra.begin(), extra.end());
        return RunProcess(argv, env, work.Path(), 60000);
    }

    TempDir work;
};

TEST_F(DownloadTest, SeveralTasksAndSubroutinesArriveExactly) {
    const Block task0 = Plays(23, 0, false);  // 46 bytes: chunks of 20, 20 and 6
    const Block task3 = Plays(20, 5, false);  // 40 bytes: two full chunks
    const Block task5 = Plays(1, 9, false);   // 2 bytes: one chunk
    const Block sub0 = Plays(12, 3, true);    // 25 bytes
    const Block sub2 = Plays(0, 0, true);     // rets alone
    work.Write("program.asm",
               "delt\ndels\n"
               "sub 0\n" + sub0.source + "ends\n"
               "task 0\n  calls 0\n  calls 2\n" + task0.source + "endt\n"
               "sub 2\n" + sub2.source + "ends\n"
               "task 3\n" + task3.source + "endt\n"
               "task 5\n  calls 2\n" + task5.source + "endt\n"
               "ping\n");
    Brick brick;
    const Outcome r = Dos(brick.path, {"program.asm", "program.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner +
                         "-> program.asm\n"
                         "Success: Sub   0 assembled in 25 bytes\n"
                         "Success: Task  0 assembled in 50 bytes\n"
                         "Success: Sub   2 assembled in 1 bytes\n"
                         "Success: Task  3 assembled in 40 bytes\n"
                         "Success: Task  5 assembled in 4 bytes\n"
                         "<-\n");
    EXPECT_EQ(ReadFile(work.File("program.lst")), "delt -> 0xBF\ndels -> 0x8F\nping -> 0xEF\n");

    std::vector<int> code0 = {0x17, 0x00, 0x17, 0x02};
    code0.insert(code0.end(), task0.bytes.begin(), task0.bytes.end());
    std::vector<int> code5 = {0x17, 0x02};
    code5.insert(code5.end(), task5.bytes.begin(), task5.bytes.end());
    EXPECT_EQ(HeldBlocks(brick.Dump()),
              "task 0 calls 05 size 50:" + Hex(code0) + "\n"
              "task 3 calls 00 size 40:" + Hex(task3.bytes) + "\n"
              "task 5 calls 04 size 4:" + Hex(code5) + "\n"
              "sub 0 calls 00 size 25:" + Hex(sub0.bytes) + "\n"
              "sub 2 calls 00 size 1:" + Hex(sub2.bytes) + "\n");
}

TEST_F(DownloadTest, ListingShowsEveryDirectCommandWithItsReply) {
    Brick brick;
    const Outcome r =
        Dos(brick.path, {std::string(VIMBO_SOURCE_DIR) + "/examples/direct.asm", "direct.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each reply starts with the complement of the opcode; pollm adds the mode byte (Power
    // mode); msgs is never answered.
    EXPECT_EQ(ReadFile(work.File("direct.lst")),
              "ping -> 0xEF\n"
              "vimbo -> 0xB8\n"
              "plays -> 0xAE\n"
              "playt -> 0xDC\n"
              "pollm -> 0x9C, 0x02\n"
              "out -> 0xDE\n"
              "out -> 0xDE\n"
              "event -> 0xFC\n"
              "msgs -> \n");
}

const std::string kStopped = "Error: Download to Vimbo brick stopped at a record the brick did not accept\n";

// The log lines of the download commands the brick heard (carried out or not).
std::vector<std::string> DownloadLines(const Brick& brick) {
    std::vector<std::string> lines;
    for (const std::string& line : brick.Commands()) {
        if (line.find(" header: ") != std::string::npos || line.find(" chunk: ") != std::string::npos ||
            line.find(" start: ") != std::string::npos) {
            lines.push_back(line.substr(line.find(' ', 4) + 1));
        }
    }
    return lines;
}

// The brick refuses a header or a chunk, or answers it as no brick would: the block stops at
// that record, nothing after it is sent (not its chunks, not the next block, not the start of
// the task), the brick holds none of it, and the run fails saying what the brick said.
TEST_F(DownloadTest, ABlockTheBrickDoesNotAcceptStopsTheDownloadThere) {
    const Block task = Plays(15, 0, false);  // 30 bytes: two chunks
    const Block sub = Plays(2, 0, true);
    work.Write("program.asm", "task 2\n" + task.source + "endt\nsub 1\n" + sub.source + "ends\nstart 2\n");
    const std::string assembled = kBanner +
                                  "-> program.asm\n"
                                  "Success: Task  2 assembled in 30 bytes\n"
                                  "Success: Sub   1 assembled in 5 bytes\n"
                                  "<-\n";
    const std::string header = "task header: 25 00 02 00 1e 00 -> ";
    const std::string chunk1 = "chunk: 45 01 00 14 00";
    struct Case {
        const char* what;
        std::vector<std::string> brick;
        std::string report;
        std::vector<std::string> heard;  // the download commands the brick heard, in order
        std::string notSent;
    };
    const std::string afterHeader = "task 2 -> 2 chunks not sent\nsub 1 -> not sent\nstart -> not sent\n";
    const std::string afterChunk = "task 2 -> 1 chunk not sent\nsub 1 -> not sent\nstart -> not sent\n";
    const Case cases[] = {
        {"stand-alone mode", {"--standalone"}, "Error: Not in Power Mode (task 2)\n", {header + "da 07"}, afterHeader},
        // 30 bytes on a 10-byte brick: one exchange, not a refusal for every chunk.
        {"small memory", {"--program-memory", "10"}, "Error: Not enough memory for task 2\n", {header + "da 01"},
         afterHeader},
        {"still downloading", {"--answer", "25=da05"}, "Error: Already in download mode (task 2)\n",
         {header + "da 05"}, afterHeader},
        {"bad checksum", {"--answer", "45=ba08"}, "Error: Bad checksum in a chunk of task 2\n",
         {header + "da 00", chunk1}, afterChunk},
        {"bad sequence", {"--answer", "45=ba09"}, "Error: Chunk out of sequence in task 2\n",
         {header + "da 00", chunk1}, afterChunk},
        {"bad length", {"--answer", "45=ba0a"}, "Error: Bad chunk length in task 2\n",
         {header + "da 00", chunk1}, afterChunk},
        {"no status byte", {"--answer", "45=ba"}, "Error: No download status in the reply to a chunk of task 2\n",
         {header + "da 00", chunk1}, afterChunk},
        {"wrong reply code", {"--answer", "45=4500"}, "Error: Wrong reply code 0x45 to a download chunk of task 2\n",
         {header + "da 00", chunk1}, afterChunk},
    };
    for (const Case& c : cases) {
        for (const bool listing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (listing ? ", with listing" : ", without listing"));
            Brick brick(c.brick);
            std::vector<std::string> args = {"program.asm"};
            if (listing) {
                args.push_back("program.lst");
            }
            const Outcome r = Dos(brick.path, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, assembled + c.report + "This program's blocks not on the brick: task 2, sub 1\n");
            EXPECT_EQ(r.err, kStopped);
            if (listing) {
                EXPECT_EQ(ReadFile(work.File("program.lst")), c.notSent);
            }
            const std::vector<std::string> heard = DownloadLines(brick);
            ASSERT_EQ(heard.size(), c.heard.size()) << brick.Log();
            for (size_t i = 0; i < heard.size(); ++i) {
                EXPECT_EQ(heard[i].rfind(c.heard[i], 0), 0u) << heard[i];
            }
            EXPECT_EQ(HeldBlocks(brick.Dump()), "");
        }
    }
}

// Each block is taken whole or not at all, but a download that stops part-way leaves the
// blocks it stored before: a second program refused at its task 1 leaves its new task 0 beside
// the first program's task 1. The run says which blocks of its program the brick holds.
TEST_F(DownloadTest, AFailedRunSaysWhichBlocksOfItsProgramTheBrickHolds) {
    const Block first0 = Plays(5, 0, false);
    const Block first1 = Plays(5, 9, false);
    const Block second0 = Plays(5, 3, false);
    const Block second1 = Plays(60, 0, false);  // 120 bytes: more than the brick's memory
    const Block sub = Plays(1, 0, true);
    work.Write("first.asm", "task 0\n" + first0.source + "endt\ntask 1\n" + first1.source + "endt\n");
    work.Write("second.asm", "task 0\n" + second0.source + "endt\ntask 1\n" + second1.source +
                                 "endt\nsub 0\n" + sub.source + "ends\n");
    Brick brick({"--program-memory", "100"});
    const Outcome first = Dos(brick.path, {"first.asm"});
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome second = Dos(brick.path, {"second.asm"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, kStopped);
    EXPECT_EQ(second.out, kBanner +
                              "-> second.asm\n"
                              "Success: Task  0 assembled in 10 bytes\n"
                              "Success: Task  1 assembled in 120 bytes\n"
                              "Success: Sub   0 assembled in 3 bytes\n"
                              "<-\n"
                              "Error: Not enough memory for task 1\n"
                              "This program's blocks on the brick: task 0\n"
                              "This program's blocks not on the brick: task 1, sub 0\n");
    EXPECT_EQ(HeldBlocks(brick.Dump()), "task 0 calls 00 size 10:" + Hex(second0.bytes) + "\n" +
                                            "task 1 calls 00 size 10:" + Hex(first1.bytes) + "\n");
}

// A run killed in the middle of a block leaves the brick in download mode. The next run's
// session ends that download, so its own block is taken whole: never the first run's chunks
// with the second run's after them. The line runs at its real speed here, so the first run
// is surely still busy with the chunks when it is killed.
TEST_F(DownloadTest, ADownloadCutShortIsNeverSplicedWithTheNextOne) {
    const Block first = Plays(50, 0, false);   // 100 bytes: five chunks
    const Block second = Plays(50, 7, false);  // the same size, other bytes
    work.Write("first.asm", "task 0\n" + first.source + "endt\n");
    work.Write("second.asm", "task 0\n" + second.source + "endt\nstart 0\n");
    Brick brick({"--baud", "2400"});
    const Environment env = {{"XDG_CONFIG_HOME", "/nonexistent"},
                             {"VIMBO_PORT", brick.path},
                             {"VIMBO_BAUD", "2400"}};
    {
        Background run({kVimboDos, work.File("first.asm")}, env);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (brick.Log().find(" chunk: 45 01 00 ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.Stop(SIGKILL);
    }
    ASSERT_NE(brick.Log().find(" chunk: 45 01 00 "), std::string::npos) << brick.Log();
    ASSERT_EQ(brick.Log().find(" chunk: 45 00 00 "), std::string::npos)
        << "the first run finished before it was stopped";

    const Outcome r = RunProcess({kVimboDos, "second.asm"}, env, work.Path(), 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner +
                         "-> second.asm\n"
                         "Success: Task  0 assembled in 100 bytes\n"
                         "<-\n");
    const std::string dump = brick.Dump();
    EXPECT_EQ(HeldBlocks(dump), "task 0 calls 00 size 100:" + Hex(second.bytes) + "\n");
    // Started: the task still runs, or it has played all its sounds, in order.
    std::string sounds = "\nsounds";
    for (size_t i = 1; i < second.bytes.size(); i += 2) sounds += " " + std::to_string(second.bytes[i]);
    EXPECT_TRUE(dump.find("\nrunning 0\n") != std::string::npos || dump.find(sounds + "\n") != std::string::npos)
        << dump;
}

// Two runs of the same program, one constant apart, on one brick. Each run opens twice
// (detect, connect), so the first chunk is command 5 of the second open in run A and of the
// fourth in run B. Run A loses a byte of that chunk's frame, then both copies of cell 4 of its
// burst, then the line goes dark: it fails with the brick holding cells of its chunk. Run B
// loses a byte of the same chunk's frame and goes over to cells; its chunk must be put
// together from its own cells only, never from what run A left.
TEST_F(DownloadTest, CellsOfAnEarlierRunNeverCompleteACommandOfTheNextOne) {
    Block first = Plays(20, 1, false);  // 40 bytes: two chunks; the first sound lies in cell 3
    Block second = Plays(20, 1, false);
    second.bytes[1] = 2;
    second.source.replace(second.source.find("plays 1\n"), 8, "plays 2\n");
    work.Write("a.asm", "task 0\n" + first.source + "endt\n");
    work.Write("b.asm", "task 0\n" + second.source + "endt\n");
    Brick brick({"--lose", "open=2,seq=5,try=1,frame", "--lose", "open=2,seq=5,try=2,cell=4", "--lose",
                 "open=2,seq=5,try=3-,all", "--lose", "open=4,seq=5,try=1,frame"});

    const Outcome a = Dos(brick.path, {"a.asm"}, {{"VIMBO_RETRIES", "2"}});
    EXPECT_EQ(a.status, 1) << a.out << a.err;
    EXPECT_EQ(a.err.rfind("Error: Download to Vimbo brick failed (KRN_ERR_PROT_EXCEEDRETRIES)", 0), 0u) << a.err;
    const Outcome b = Dos(brick.path, {"b.asm"});
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(b.err, "");

    // Both runs met the faults they were meant to: a chunk frame NAKed, then cells.
    std::vector<std::string> bad;
    std::istringstream log(brick.Log());
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("bad 05", 0) == 0) bad.push_back(line);
    }
    EXPECT_GE(bad.size(), 3u) << brick.Log();
    EXPECT_EQ(HeldBlocks(brick.Dump()), "task 0 calls 00 size 40:" + Hex(second.bytes) + "\n");
}

// Runs argv as an ordinary user when the tests run as root (who passes file permissions and
// the terminal's exclusive flag); argv unchanged otherwise.
std::vector<std::string> AsOrdinaryUser(std::vector<std::string> argv) {
    if (getuid() == 0) {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return argv;
}

// Whether the terminal at path carries the exclusive flag, which would lock ordinary users out.
bool ExclusiveFlag(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    int exclusive = 0;
    const bool asked = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return !asked || exclusive != 0;
}

// Ctrl-C, kill, a closed terminal or a hard kill in the middle of a download: the run says it
// was interrupted (or is gone), the port is left free, and the next ordinary user downloads the
// whole program.
TEST_F(DownloadTest, AnInterruptedRunLeavesThePortFreeForTheNextUser) {
    const Block task = Plays(50, 3, false);  // 100 bytes: five chunks
    work.Write("program.asm", "task 4\n" + task.source + "endt\n");
    Brick brick({"--baud", "2400"});
    chmod(brick.path.c_str(), 0666);
    chmod(work.Path().c_str(), 0755);
    const Environment env = {{"XDG_CONFIG_HOME", "/nonexistent"},
                             {"VIMBO_PORT", brick.path},
                             {"VIMBO_BAUD", "2400"}};
    const auto chunksHeard = [&brick] {
        const std::string log = brick.Log();
        size_t count = 0;
        for (size_t at = log.find(" chunk: 45 01 00 "); at != std::string::npos; at = log.find(" chunk: 45 01 00 ", at + 1)) {
            ++count;
        }
        return count;
    };
    struct Case {
        int signal;
        int status;  // -1: killed
        std::string line;
    };
    const std::string interrupted = "Error: Interrupted; the brick may not hold the whole program";
    const Case cases[] = {
        {SIGINT, 1, interrupted}, {SIGTERM, 1, interrupted}, {SIGHUP, 1, interrupted}, {SIGKILL, -1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const size_t before = chunksHeard();
        // Standard error into the pipe that is read; exec keeps the signal for VimboDOS itself.
        Background run(AsOrdinaryUser({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kVimboDos, work.File("program.asm")}), env);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (chunksHeard() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GT(chunksHeard(), before) << brick.Log();
        kill(run.Pid(), c.signal);
        std::string said;
        for (std::string line; said.empty() && !(line = run.ReadLine(10000)).empty();) {
            if (line.rfind("Error: ", 0) == 0) {
                said = line;
            }
        }
        EXPECT_EQ(said, c.line);
        EXPECT_EQ(run.Stop(0), c.status);  // signal 0: only waits for the exit
        EXPECT_FALSE(ExclusiveFlag(brick.path));
    }
    ASSERT_EQ(brick.Log().find(" chunk: 45 00 00 "), std::string::npos) << "a run finished before it was stopped";

    const Outcome r = RunProcess(AsOrdinaryUser({kVimboDos, "program.asm"}), env, work.Path(), 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(HeldBlocks(brick.Dump()), "task 4 calls 00 size 100:" + Hex(task.bytes) + "\n");
}

// A port that another process holds is refused before anything is written to it, and the hint
// says who holds it.
TEST_F(DownloadTest, APortHeldByAnotherProcessIsBusyAndNothingIsSent) {
    work.Write("program.asm", "ping\n");
    Brick brick;
    chmod(brick.path.c_str(), 0666);
    chmod(work.Path().c_str(), 0755);
    const int holder = open(brick.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const Outcome locked = Dos(brick.path, {"program.asm"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "Error: Could not detect Vimbo brick\nVimboDOS: " + brick.path + " is in use: process " +
                              std::to_string(getpid()) +
                              " (download_test) holds it; end that program or wait until it is done\n");
    flock(holder, LOCK_UN);
    if (getuid() == 0) {
        // The other condition, a program that set the terminal's exclusive flag, stops only
        // ordinary users.
        ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
        const Outcome exclusive =
            RunProcess(AsOrdinaryUser({kVimboDos, "program.asm"}),
                       {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_PORT", brick.path}}, work.Path(), 60000);
        EXPECT_EQ(exclusive.status, 1);
        EXPECT_EQ(exclusive.err, "Error: Could not detect Vimbo brick\nVimboDOS: " + brick.path +
                                     " is in use by another program, which holds it exclusively; end that "
                                     "program or wait until it is done\n");
        ioctl(holder, TIOCNXCL);
    }
    close(holder);
    EXPECT_EQ(brick.Log(), "") << "the brick heard something";
}

// A second program with the port open, as a terminal program would have it: it reads
// whatever arrives, under its own name, after setting the terminal's exclusive flag when asked.
class PortHolder {
public:
    PortHolder(const std::string& path, const char* name, bool exclusive) {
        m_pid = fork();
        if (m_pid == 0) {
            const int port = open(path.c_str(), O_RDWR | O_NOCTTY);
            if (port < 0 || (exclusive && ioctl(port, TIOCEXCL) != 0) || prctl(PR_SET_NAME, name) != 0) {
                _exit(127);
            }
            for (;;) {
                pollfd in{port, POLLIN, 0};
                char bytes[64];
                if (poll(&in, 1, -1) < 0 || (in.revents & POLLHUP) || read(port, bytes, sizeof bytes) < 0) {
                    pause();
                }
            }
        }
        // Ready once it has its name: it opened the port before.
        const std::string comm = "/proc/" + std::to_string(m_pid) + "/comm";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadFile(comm) != std::string(name) + "\n" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::string Pid() const { return std::to_string(m_pid); }

private:
    pid_t m_pid = -1;
};

// Another program that has the port open is named in the hint: one that set the terminal's
// exclusive flag keeps the run out (root too, whom the kernel lets pass), and one that only
// reads it, which may take the brick's replies, is named where no brick answered.
TEST_F(DownloadTest, AnotherProgramWithThePortOpenIsNamed) {
    work.Write("program.asm", "ping\n");
    {
        Brick brick;
        const PortHolder holder(brick.path, "holder", true);
        const Outcome r = Dos(brick.path, {"program.asm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\nVimboDOS: " + brick.path + " is in use: process " +
                             holder.Pid() + " (holder) holds it; end that program or wait until it is done\n");
        EXPECT_EQ(brick.Log(), "") << "the brick heard something";
    }
    {
        Brick brick({"--off-after", "0"});
        const PortHolder holder(brick.path, "reader", false);
        const Outcome r = Dos(brick.path, {"program.asm"}, {{"VIMBO_TIMEOUT_MS", "50"}, {"VIMBO_RETRIES", "1"}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\nVimboDOS: no brick answered on " + brick.path +
                             "; process " + holder.Pid() +
                             " (reader) has it open too and may take the brick's replies; end that program and try "
                             "again\n");
    }
}

// What really kept the port from answering, in the line after the fixed text.
TEST_F(DownloadTest, TheHintSaysWhyTheNamedPortFailed) {
    work.Write("program.asm", "ping\n");
    chmod(work.Path().c_str(), 0755);
    const std::string advice = "; set VIMBO_PORT to the tower's serial port (/dev/ttyUSB0, say)\n";
    struct Case {
        std::string port;
        std::string hint;
    };
    const Case cases[] = {
        {"/dev/null", "VimboDOS: /dev/null is not a terminal device" + advice},
        {work.Path(), "VimboDOS: " + work.Path() + " is a folder, not a terminal device" + advice},
        {"/dev/vimbo-no-tower",
         "VimboDOS: there is no device /dev/vimbo-no-tower; check VIMBO_PORT and that the tower is plugged in\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Outcome r = Dos(c.port, {"program.asm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\n" + c.hint);
    }
    const group* dialout = getgrnam("dialout");
    if (getuid() == 0 && dialout) {
        Brick brick;
        ASSERT_EQ(chown(brick.path.c_str(), 0, dialout->gr_gid), 0);
        chmod(brick.path.c_str(), 0660);
        const Outcome r =
            RunProcess(AsOrdinaryUser({kVimboDos, "program.asm"}),
                       {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_PORT", brick.path}}, work.Path(), 60000);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\nVimboDOS: no permission to open " + brick.path +
                             "; add yourself to its group with sudo usermod -aG dialout \"$USER\" and log in again\n");
    }
}

// An unlock key setting of the wrong length is an error that names the setting, never its
// value, before the brick hears anything.
TEST_F(DownloadTest, AnUnlockKeyThatIsNotWellFormedStopsBeforeAnythingIsSent) {
    work.Write("program.asm", "ping\n");
    Brick brick;
    for (const char* key : {"SEC", "SECRETS", ""}) {
        SCOPED_TRACE(key);
        const Outcome r = Dos(brick.path, {"program.asm"}, {{"VIMBO_UNLOCK_KEY", key}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: The setting VIMBO_UNLOCK_KEY is not a key of 4 ASCII characters; correct or remove it\n");
        if (*key) {
            EXPECT_EQ(r.out.find(key), std::string::npos);
        }
    }
    EXPECT_EQ(brick.Log(), "");
}

// A deadline shorter than one exchange of the run needs fails even a clean line, so it is
// refused before the brick hears anything, naming the least value: one attempt's wait for the
// longest exchange, here the unlock (5 command bytes, 26 reply bytes), its two frames at 2400
// baud and the default margin of 150 ms.
TEST_F(DownloadTest, ADeadlineShorterThanOneExchangeIsRefused) {
    work.Write("program.asm", "ping\n");
    const size_t unlockBytes = krn::FrameSize(2, 5) + krn::FrameSize(2, 26);
    const long least = static_cast<long>((unlockBytes * 10 * 1000 + 2399) / 2400) + 150;
    Brick brick({"--baud", "2400"});
    const auto run = [&](long deadline) {
        return RunProcess({kVimboDos, "program.asm"},
                          {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_PORT", brick.path}, {"VIMBO_BAUD", "2400"},
                           {"VIMBO_DEADLINE_MS", std::to_string(deadline)}},
                          work.Path(), 60000);
    };
    for (const long deadline : {1L, 100L, 200L, least - 1}) {
        SCOPED_TRACE(deadline);
        const Outcome r = run(deadline);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: The setting VIMBO_DEADLINE_MS is less than the " + std::to_string(least) +
                             " ms one exchange of this run needs at 2400 baud; set it to " + std::to_string(least) +
                             " or more, or remove it\n");
    }
    EXPECT_EQ(brick.Log(), "") << "the brick heard something";
    // The least value itself is not refused; whether the exchange then makes it in time
    // depends on how busy the machine is, so the download is shown with room to spare.
    EXPECT_EQ(run(least).err.find("VIMBO_DEADLINE_MS"), std::string::npos);
    const Outcome r = run(least + 2000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The brick inside the program answers at once: no line speed to refuse a deadline for.
    const Outcome inside = Dos("sim", {"program.asm"}, {{"VIMBO_DEADLINE_MS", "100"}});
    EXPECT_EQ(inside.status, 0) << inside.err;
}

// A settings file that is a link to an endless device is not read; the run says so and goes on
// with the environment's settings.
TEST_F(DownloadTest, ASettingsFileThatIsNoFileIsNamedAndIgnored) {
    work.Write("program.asm", "ping\n");
    TempDir config;
    ASSERT_EQ(mkdir(config.File("vimbo").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/zero", config.File("vimbo/vimbo.conf").c_str()), 0);
    const Outcome r = RunProcess({kVimboDos, "program.asm"}, {{"XDG_CONFIG_HOME", config.Path()}, {"VIMBO_PORT", "sim"}},
                                 work.Path(), 60000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "VimboDOS: " + config.File("vimbo/vimbo.conf") + " is not a regular file; its settings are ignored\n");
}

TEST_F(DownloadTest, BrickSwitchedOffDuringTheDownloadFailsTheRun) {
    const Block task = Plays(40, 0, false);  // 80 bytes: four chunks
    work.Write("program.asm", "ping\ntask 0\n" + task.source + "endt\nping\n");
    // Answers the two pings of detect and connect, the unlock, the first ping, the header and
    // one chunk, then nothing more.
    Brick brick({"--off-after", "6"});
    const Outcome r = Dos(brick.path, {"program.asm", "program.lst"},
                          {{"VIMBO_TIMEOUT_MS", "200"}, {"VIMBO_RETRIES", "3"}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: Download to Vimbo brick failed (KRN_ERR_", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // What was sent before the end is listed, then what was never sent: the second chunk got
    // no answer, so the two after it and the last ping stayed at home.
    EXPECT_EQ(ReadFile(work.File("program.lst")),
              "ping -> 0xEF\ntask 0 -> 2 chunks not sent\nping -> not sent\n");
    EXPECT_EQ(r.out.substr(r.out.rfind("<-\n")), "<-\nThis program's blocks not on the brick: task 0\n");
    EXPECT_EQ(HeldBlocks(brick.Dump()), "");
}

TEST_F(DownloadTest, NoBrickBehindThePortIsNotDetected) {
    // A terminal that nobody serves: everything sent to it stays unanswered.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);
    work.Write("program.asm", "ping\n");
    const Outcome r = Dos(path, {"program.asm", "program.lst"},
                          {{"VIMBO_TIMEOUT_MS", "50"}, {"VIMBO_RETRIES", "1"}});
    close(master);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\n" + DetectHint(path));
    EXPECT_EQ(ReadFile(work.File("program.lst")), "");
}

// A brick that goes off after answering n commands stops the run at the step that needed the
// next answer; the result file stays as it was created, empty.
TEST_F(DownloadTest, BrickGoneBeforeTheDownloadStopsAtThatStep) {
    work.Write("program.asm", "ping\n");
    const std::string assembled = kBanner + "-> program.asm\n<-\n";
    struct Case {
        const char* answered;
        std::string err;
    };
    const Case cases[] = {
        {"0", "Error: Could not detect Vimbo brick\n"},
        {"1", "Error: Could not connect to Vimbo brick\n"},
        {"2", "Error: Could not unlock Vimbo brick\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answers ") + c.answered);
        Brick brick({"--off-after", c.answered});
        const Outcome r = Dos(brick.path, {"program.asm", "program.lst"},
                              {{"VIMBO_TIMEOUT_MS", "200"}, {"VIMBO_RETRIES", "1"}});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, assembled);
        EXPECT_EQ(r.err, c.answered == std::string("0") ? c.err + DetectHint(brick.path) : c.err);
        ASSERT_TRUE(Exists(work.File("program.lst")));
        EXPECT_EQ(ReadFile(work.File("program.lst")), "");
        EXPECT_EQ(brick.Commands().size(), 0u) << brick.Log();
    }
}

// Lost and damaged bytes cost retries, but with the default settings the brick ends up
// holding the program, and every chunk was carried out once: repeats are recognised and
// answered from memory.
TEST_F(DownloadTest, NoisyLineStillDeliversTheProgramOnce) {
    const Block task = Plays(50, 1, false);  // 100 bytes: five chunks
    const Block sub = Plays(30, 2, true);    // 61 bytes: four chunks
    work.Write("program.asm", "task 1\n" + task.source + "endt\nsub 1\n" + sub.source + "ends\n");
    for (const auto& [fault, chance] : {std::pair{"--drop", "0.05"}, {"--corrupt", "0.05"},
                                        {"--drop", "0.10"}, {"--corrupt", "0.10"}}) {
        SCOPED_TRACE(std::string(fault) + " " + chance);
        Brick brick({fault, chance, "--seed", "7"});
        const Outcome r = Dos(brick.path, {"program.asm"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        int chunks = 0;
        std::set<std::string> seen;
        for (const std::string& line : brick.Commands()) {
            if (line.find(" chunk: ") != std::string::npos) {
                ++chunks;
                seen.insert(line.substr(line.find(':')));
            }
        }
        EXPECT_EQ(chunks, 9);
        EXPECT_EQ(seen.size(), 9u);
        const std::string log = brick.Log();
        EXPECT_TRUE(log.find("\ndup ") != std::string::npos || log.find("\nbad ") != std::string::npos)
            << "the line lost nothing, so the test showed nothing";
        EXPECT_EQ(HeldBlocks(brick.Dump()), "task 1 calls 00 size 100:" + Hex(task.bytes) + "\n" +
                                                "sub 1 calls 00 size 61:" + Hex(sub.bytes) + "\n");
    }
}

// A line that carries nothing usable: the link gives up each exchange at its deadline (here
// made short through its setting), the run fails with status 1 soon after, and the brick
// holds nothing of the program.
TEST_F(DownloadTest, HopelessLineFailsCleanlyAtTheExchangeDeadline) {
    work.Write("program.asm", "task 1\n" + Plays(20, 1, false).source + "endt\n");
    Brick brick({"--corrupt", "0.6", "--seed", "7"});
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = Dos(brick.path, {"program.asm", "program.lst"}, {{"VIMBO_DEADLINE_MS", "1500"}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not detect Vimbo brick\n" + DetectHint(brick.path));
    // The garbled brick is heard all along, so neither the retries nor the silence of a missing
    // tower end the trying: the deadline does, and nothing after it.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(1500 + 3000));
    EXPECT_EQ(HeldBlocks(brick.Dump()), "");
}

TEST_F(DownloadTest, SourceWithoutBlocksStillUnlocksTheBrick) {
    work.Write("empty.asm", "; nothing to send\n");
    Brick brick;
    const Outcome r = Dos(brick.path, {"empty.asm", "empty.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "-> empty.asm\n<-\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(work.File("empty.lst")), "");
    const auto commands = brick.Commands();
    ASSERT_EQ(commands.size(), 1u) << brick.Log();
    EXPECT_EQ(commands[0].find(" boot: a5 "), 6u) << commands[0];
}

// The examples are what a newcomer runs first: each assembles and downloads cleanly to the
// virtual brick inside the program.
TEST_F(DownloadTest, EveryExampleDownloadsCleanly) {
    for (const char* example : {"motor.asm", "sensor.asm", "direct.asm"}) {
        SCOPED_TRACE(example);
        const Outcome r =
            Dos("sim", {std::string(VIMBO_SOURCE_DIR) + "/examples/" + example, "example.lst"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    }
}

// The download itself succeeds; a listing that could not be written must still fail the run.
TEST_F(DownloadTest, ListingThatCannotBeWrittenFailsTheRun) {
    work.Write("program.asm", "ping\nplays 1\n");
    const Outcome r = Dos("sim", {"program.asm", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "-> program.asm\n<-\n");
    EXPECT_EQ(r.err, "Error: Could not write the listing to \"/dev/full\"\n");
}

TEST_F(DownloadTest, UncleanAssemblyNeverReachesTheBrick) {
    work.Write("warn.asm", "#define A 1\n#define A 2\nping\n");
    Brick brick;
    const Outcome r = Dos(brick.path, {"warn.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Vimbo communication aborted\n");
    EXPECT_EQ(brick.Log(), "");
}

}  // namespace
}  // namespace console_test
