// vimbo-sim as a program: its device path on standard output, the command log, the dump on
// SIGUSR1 and at exit, sensor commands on standard input, switching off by signal, and
// refusing a bad command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krncomm.h"
#include "sim/in_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The macro must give a full or relative path to the program, because execv, unlike execvp, does
// not search PATH.
std::string SimProgram() { return VIMBO_SIM_PROGRAM; }

// A file that cannot be opened reads as an empty string, so a missing log or dump shows up as a
// failed comparison in the test and not as an error here.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A running vimbo-sim with pipes on its standard input and output.
class SimProcess {
public:
    // Takes the arguments by value because the child puts the program name in front of them and
    // hands execv pointers into these strings.
    explicit SimProcess(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a crashed test
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // Once the pipe ends are copied onto 0, 1 and 2, the originals must go. If the child
            // kept in[1], it would hold its own standard input open and never see its end.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            args.insert(args.begin(), SimProgram());
            std::vector<char*> argv;
            // The pointers are collected only after the insert above, which would otherwise move
            // the strings they point to. execv needs the closing null pointer.
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers that the fork copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends. With a write end still open here, reads of the
        // child's output would never meet end of file, and both Errors and FirstLine rely on that.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        // The stream now owns this descriptor, so the destructor closes it with fclose and not
        // with close.
        m_out = fdopen(out[0], "r");
        m_err = err[0];
    }
    ~SimProcess() {
        // Wait sets m_pid to -1 after reaping, so a process that has already been collected is not
        // signalled again under a number the system may have reused.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) close(m_in);
        if (m_out) fclose(m_out);
        close(m_err);
    }
    // The first line of standard output, without its line end.
    std::string FirstLine() {
        // Blocks until a line or end of file arrives. End of file without any text gives an empty
        // string, and a line over 255 characters comes back cut.
        char line[256] = {};
        if (!fgets(line, sizeof line, m_out)) return "";
        line[strcspn(line, "\n")] = '\0';
        return line;
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Signal(int s) { kill(m_pid, s); }
    // Exit status after the process ends by itself (or by a signal sent before).
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Marks the child as reaped for the destructor. Signal must not be called after this,
        // since kill with -1 addresses every process it may reach.
        m_pid = -1;
        // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137, which
        // cannot be mistaken for the 0 or 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads until end of file, so it returns only when the child's standard error is closed. Call
    // it after Wait, or it blocks for as long as the program runs.
    std::string Errors() {
        std::string text;
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(m_err, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    int m_err = -1;
};

// Drives a brick through the communication library: the constructor stacks port, protocol and
// session and opens the device, and Run then exchanges single commands. The port is either a
// device path printed by a SimProcess or "sim". Settings go through the process environment, so
// they outlast the object until the next Session overwrites them.
class Session {
public:
    explicit Session(const std::string& port) {
        vimbo::sim::OfferInProcessBrick();
        setenv("VIMBO_PORT", port.c_str(), 1);
        setenv("VIMBO_BAUD", "115200", 1);
        setenv("VIMBO_TIMEOUT_MS", "200", 1);  // generous: a loaded machine must not time out a live brick
        setenv("VIMBO_RETRIES", "1", 1);
        IKrnPort* p = KrnPort_RS232_Win32__ThreadSafe::create();
        IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(p);
        // The local references to the port and the protocol are dropped as soon as each is handed
        // on, which leaves the destructor only the session to release.
        p->Release();
        m_session = KrnSession__ThreadSafe::create(protocol);
        protocol->Release();
        KrnDeviceInfo info{};
        EXPECT_EQ(m_session->FindFirstDevice(&info), KRNOK);
        // The result is kept for Opened because a fatal gtest assertion cannot be used in a
        // constructor. Tests assert it before they run commands.
        m_opened = m_session->OpenDevice(&info);
    }
    ~Session() {
        m_session->CloseDevice();
        m_session->Release();
    }
    KRNRESULT Opened() const { return m_opened; }
    // expected counts the whole reply, including its first byte, which is the complement of the
    // command byte: 0x63 is answered with 0x9C.
    KRNRESULT Run(Bytes command, Bytes& reply, uint32_t expected) {
        KRN_COMMANDRECORD record;
        std::memcpy(record.tag, "_KCR", 4);
        reply.assign(expected, 0);
        record.command = command.data();
        record.commandLength = static_cast<uint32_t>(command.size());
        record.reply = reply.data();
        record.replyCapacity = record.replyExpected = expected;
        const KRNRESULT result = m_session->Execute(&record, nullptr, 0);
        // Cuts the buffer to what really arrived, so after a failure it may be shorter than
        // expected. Check the result before indexing into reply.
        reply.resize(record.replyReceived);
        return result;
    }

private:
    IKrnSession* m_session;
    KRNRESULT m_opened;
};

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's files.
        // TearDown empties the place for the next test in this process.
        dir = fs::temp_directory_path() / ("vimbo-sim-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ProgramTest, ServesLogsAndDumpsAtExit) {
    const fs::path log = dir / "log", dump = dir / "dump";
    SimProcess sim({"--baud", "0", "--log", log.string(), "--dump", dump.string(), "--light", "777"});
    const std::string path = sim.FirstLine();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    {
        Session session(path);
        ASSERT_EQ(session.Opened(), KRNOK);
        Bytes reply;
        ASSERT_EQ(session.Run({0x63, 0x38, 0x01, 0x02}, reply, 3), KRNOK);
        // Values come low byte first: 777 is 0x0309, so the reply carries 09 and then 03, as the
        // log line below also shows.
        EXPECT_EQ(reply, (Bytes{0x9C, 777 & 0xFF, 777 >> 8}));
        ASSERT_EQ(session.Run({0x25, 0, 3, 1, 2, 0}, reply, 2), KRNOK);
        // The chunk holds two code bytes, and its last byte is their sum: 0xAB + 0x01 = 0xAC.
        ASSERT_EQ(session.Run({0x45, 0, 0, 2, 0, 0xAB, 0x01, 0xAC}, reply, 2), KRNOK);
        EXPECT_EQ(reply, (Bytes{0xBA, 0}));
    }
    sim.Signal(SIGTERM);
    // The dump is written at exit, so the files are read only after the process has ended.
    EXPECT_EQ(sim.Wait(), 0);
    // The whole file is compared, so one extra or missing exchange fails the test. The first entry
    // comes from opening the device.
    EXPECT_EQ(ReadFile(log),
              "syn 01 ping: 10 -> ef\n"
              "cmd 02 pollm: 63 38 01 02 -> 9c 09 03\n"
              "cmd 03 task header: 25 00 03 01 02 00 -> da 00\n"
              "cmd 04 chunk: 45 00 00 02 00 ab 01 ac -> ba 00\n");
    const std::string state = ReadFile(dump);
    // The line ends on both sides make the search match a complete line and not part of a longer
    // one.
    EXPECT_NE(state.find("\ntask 3 calls 01 size 2: ab 01\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\nlight 777\n"), std::string::npos) << state;
}

TEST_F(ProgramTest, StandardInputSetsSensorsAndSignalsDumpAndSwitchOff) {
    const fs::path dump = dir / "dump";
    SimProcess sim({"--baud", "0", "--dump", dump.string(), "--standalone"});
    const std::string path = sim.FirstLine();
    Session session(path);
    ASSERT_EQ(session.Opened(), KRNOK);
    sim.Send("touch2 55");
    sim.Send("battery 90");
    sim.Send("dump");  // a round trip through the same reader: the lines before it are applied
    for (int i = 0; i < 200 && !fs::exists(dump); ++i) std::this_thread::sleep_for(10ms);
    Bytes reply;
    ASSERT_EQ(session.Run({0x63, 0x34, 0x01, 0x07}, reply, 8), KRNOK);
    // The read starts at 0x0134 and reply[0] is the complement, so reply[n] holds address 0x0133 +
    // n: indexes 3 and 4 are 0x0136 and 0x0137, and index 7 is 0x013A.
    EXPECT_EQ(reply[3] | reply[4] << 8, 55);
    EXPECT_EQ(reply[7], 90);
    ASSERT_EQ(session.Run({0x63, 0x2A, 0x01, 0x01}, reply, 2), KRNOK);
    EXPECT_EQ(reply[1], 0x00);  // --standalone

    // The earlier dump must be gone first, or the wait below would end at once on the old file.
    fs::remove(dump);
    sim.Signal(SIGUSR1);
    for (int i = 0; i < 200 && !fs::exists(dump); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(ReadFile(dump).find("\ntouch 1023 55\n"), std::string::npos);

    sim.Signal(SIGUSR2);  // off
    // The signal takes effect at some later moment, so commands are repeated until one fails. The
    // check after the loop then pins down the exact error.
    for (int i = 0; i < 200 && session.Run({0x10}, reply, 1) == KRNOK; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(session.Run({0x10}, reply, 1), KRN_ERR_PROT_EXCEEDRETRIES);
    sim.Signal(SIGUSR2);  // on again, memory kept
    KRNRESULT again = KRN_ERR_GENERIC;
    for (int i = 0; i < 200 && (again = session.Run({0x63, 0x36, 0x01, 0x01}, reply, 2)) != KRNOK; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(again, KRNOK);
    // 0x0136 is the low byte of the touch2 value set before switching off, so reading 55 shows
    // that memory was kept.
    EXPECT_EQ(reply, (Bytes{0x9C, 55}));
    sim.Send("quit");
    EXPECT_EQ(sim.Wait(), 0);
}

// Downloads code as task 0 and starts it.
void DownloadAndStart(Session& session, const Bytes& code) {
    // The length goes into one byte with a zero high byte, so code may be at most 255 bytes long.
    Bytes chunk = {0x45, 0, 0, static_cast<uint8_t>(code.size()), 0};
    chunk.insert(chunk.end(), code.begin(), code.end());
    // The sum is cut to its low byte. The 11 bytes of the trace test's program add up to 199, or
    // 0xC7.
    chunk.push_back(static_cast<uint8_t>(std::accumulate(code.begin(), code.end(), 0u)));
    Bytes reply;
    // Header, chunk and start must go in this order. A failed assertion leaves only this helper,
    // and the calling test carries on.
    ASSERT_EQ(session.Run({0x25, 0, 0, 0, static_cast<uint8_t>(code.size()), 0}, reply, 2), KRNOK);
    ASSERT_EQ(session.Run(chunk, reply, 2), KRNOK);
    ASSERT_EQ(reply, (Bytes{0xBA, 0}));
    ASSERT_EQ(session.Run({0x71, 0}, reply, 1), KRNOK);
}

// Polls the brick's memory at address until it reads value, for up to five seconds.
Bytes WaitForByte(Session& session, uint8_t address, uint8_t value) {
    // The last reply is returned even when the time runs out, so the caller's comparison fails
    // showing the value actually read.
    Bytes reply;
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(session.Run({0x63, address, 0x01, 0x01}, reply, 2), KRNOK);
        if (reply == Bytes{0x9C, value}) break;
        std::this_thread::sleep_for(10ms);
    }
    return reply;
}

// On its own clock the brick runs a downloaded task to its end, with a trace of every statement.
TEST_F(ProgramTest, RunsProgramsOnItsOwnClockWithATrace) {
    const fs::path trace = dir / "trace", dump = dir / "dump";
    SimProcess sim({"--baud", "0", "--speed", "50", "--trace", trace.string(), "--dump", dump.string()});
    {
        Session session(sim.FirstLine());
        ASSERT_EQ(session.Opened(), KRNOK);
        // setv 0, 2, 5; wait 2, 20; plays 2: at 50 times real time the wait takes 4 ms
        DownloadAndStart(session, {0x14, 0, 2, 5, 0, 0x43, 2, 20, 0, 0x51, 2});
        EXPECT_EQ(WaitForByte(session, 0x2B, 0x00), (Bytes{0x9C, 0x00}));  // no task runs
    }
    sim.Send("quit");
    EXPECT_EQ(sim.Wait(), 0);

    std::istringstream lines(ReadFile(trace));
    std::vector<std::string> statements;
    for (std::string line; std::getline(lines, line);) {
        // Ticks depend on timing and are cut off. Each line must contain " task ", because substr
        // throws when find returns npos.
        statements.push_back(line.substr(line.find(" task ")));  // without the tick
    }
    // The four digits are offsets into the code: setv takes 5 bytes and wait takes 4, so plays
    // starts at 9.
    EXPECT_EQ(statements, (std::vector<std::string>{" task 0 0000 setv 0, 2, 5", " task 0 0005 wait 2, 20",
                                                    " task 0 0009 plays 2"}));
    const std::string state = ReadFile(dump);
    EXPECT_NE(state.find("\nsounds 2\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\nvariables 5 0 "), std::string::npos) << state;
}

// The communication library's in-process brick runs its programs in real time too, so the
// tools see a started program move the outputs.
TEST_F(ProgramTest, InProcessBrickRunsItsProgramsInRealTime) {
    Session session("sim");
    ASSERT_EQ(session.Opened(), KRNOK);
    // out 2, 1; wait 2, 5; out 1, 1: output A on, then off with the brake
    DownloadAndStart(session, {0x21, 0x81, 0x43, 2, 5, 0, 0x21, 0x41});
    EXPECT_EQ(WaitForByte(session, 0x2B, 0x00), (Bytes{0x9C, 0x00}));
    EXPECT_EQ(WaitForByte(session, 0x34 + 16, 0x48), (Bytes{0x9C, 0x48}));
}

TEST_F(ProgramTest, OffAfterNCommands) {
    SimProcess sim({"--baud", "0", "--off-after", "2"});
    Session session(sim.FirstLine());
    ASSERT_EQ(session.Opened(), KRNOK);
    Bytes reply;
    EXPECT_EQ(session.Run({0x10}, reply, 1), KRNOK);
    // With a limit of 2, one command after the open is still answered and the next runs out of
    // retries.
    EXPECT_EQ(session.Run({0x10}, reply, 1), KRN_ERR_PROT_EXCEEDRETRIES);
}

TEST_F(ProgramTest, BadCommandLineIsRefusedWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The cases cover malformed and out-of-range values, a missing value and unknown names. An
    // unknown option is reported as such even when no value follows it.
    const Case cases[] = {
        {{"--drop", "1.5"}, "bad value \"1.5\" for --drop"},
        {{"--baud", "fast"}, "bad value \"fast\" for --baud"},
        {{"--seed"}, "--seed needs a value"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--speed", "0"}, "bad value \"0\" for --speed"},
        {{"--baud", "0", "--colour"}, "unknown option --colour"},
        {{"--answer", "45"}, "bad value \"45\" for --answer"},
        {{"--answer", "4g=00"}, "bad value \"4g=00\" for --answer"},
        {{"--answer", "45=b"}, "bad value \"45=b\" for --answer"},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.Wait(), 2);
        EXPECT_NE(sim.Errors().find(c.message), std::string::npos) << c.message;
        // Nothing may reach standard output, where a caller expects the device path. The process
        // has ended, so this read meets end of file and cannot block.
        EXPECT_EQ(sim.FirstLine(), "");
    }
}

}  // namespace
