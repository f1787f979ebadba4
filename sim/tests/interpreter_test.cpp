// The virtual brick runs programs: small sources assembled by the real assembler, downloaded
// with the real download sequence, and run tick by tick on the in-process brick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "interpreter.h"
#include "sim/brick.h"
#include "streams.h"

namespace {

using vimbo::sim::Brick;
using vimbo::sim::Fault;
using Bytes = std::vector<uint8_t>;

struct ListFree {
    void operator()(_bcl* list) const { free_bytecodelist(list); }
};
using List = std::unique_ptr<_bcl, ListFree>;

// Assembles what reader holds and sends every download record and direct command to the brick
// in order; the assembler's first error fails the test.
void Load(Brick& brick, IReader& reader) {
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    CFileWriter writer(sink);
    CFileRegistry registry;
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    const uint32_t result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);
    List owned(blocks), texts(messages);
    std::fclose(sink);
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        ASSERT_TRUE(m->kind >= BCL_INFO && m->kind <= BCL_COMMAND) << reinterpret_cast<const char*>(m->data);
    }
    ASSERT_EQ(result, 0u);
    List records(split_bytecodelist(blocks, 20));
    for (const _bcl* r = records.get(); r != nullptr; r = r->next) {
        const Bytes reply = brick.Execute(Bytes(r->data, r->data + r->size));
        // Download records answer with a status byte; 0 is success.
        if (r->data[0] == 0x25 || r->data[0] == 0x35 || r->data[0] == 0x45) {
            ASSERT_EQ(reply.at(1), 0);
        }
    }
}

void Load(Brick& brick, const std::string& source) {
    CMemoryReader reader;
    ASSERT_TRUE(reader.Open(source.c_str()));
    ASSERT_TRUE(reader.SetName("test.asm"));
    Load(brick, reader);
}

// A block of raw bytes, for programs the assembler would refuse to write.
void LoadRaw(Brick& brick, uint8_t header, uint8_t id, const Bytes& code) {
    const auto size = static_cast<uint8_t>(code.size());
    ASSERT_EQ(brick.Execute(Bytes{header, 0, id, 0, size, 0}).at(1), 0);
    Bytes chunk{0x45, 0, 0, size, 0};
    chunk.insert(chunk.end(), code.begin(), code.end());
    chunk.push_back(static_cast<uint8_t>(std::accumulate(code.begin(), code.end(), 0u) & 0xFF));
    ASSERT_EQ(brick.Execute(chunk).at(1), 0);
}

// What the tests look at, compactly: non-zero variables, both outputs, sounds, tones, the
// running tasks and the faults ("v1=2 v9=-3 | 8c 08 | s 1 3 | t 440/5 | r 0 1 | f 0").
std::string Snapshot(const Brick& brick) {
    std::string text;
    // Appending piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + std::to_string(n).
    const auto number = [&](auto value) {
        text += ' ';
        text += std::to_string(value);
    };
    for (int n = 0; n < 18; ++n) {
        if (brick.Variable(n) == 0) continue;
        text += 'v';
        text += std::to_string(n);
        text += '=';
        text += std::to_string(brick.Variable(n));
        text += ' ';
    }
    char motors[16];
    std::snprintf(motors, sizeof motors, "| %02x %02x |", brick.MotorStatus(0), brick.MotorStatus(1));
    text += motors;
    text += " s";
    for (uint8_t sound : brick.Sounds()) number(sound);
    text += " | t";
    for (const auto& tone : brick.Tones()) {
        number(tone.frequency);
        text += '/';
        text += std::to_string(tone.time);
    }
    text += " | r";
    for (int task = 0; task < Brick::kTaskCount; ++task) {
        if (brick.Running(task)) number(task);
    }
    text += " | f " + std::to_string(brick.Faults());
    return text;
}

struct Checkpoint {
    std::function<void(Brick&)> before;  // may be empty
    uint64_t ticks;
    const char* expected;
};

struct Program {
    const char* name;
    std::string source;
    std::vector<Checkpoint> checkpoints;
};

void RunProgram(const Program& program) {
    SCOPED_TRACE(program.name);
    Brick brick;
    Load(brick, program.source);
    uint64_t at = 0;
    for (const Checkpoint& point : program.checkpoints) {
        if (point.before) point.before(brick);
        brick.Run(point.ticks);
        at += point.ticks;
        EXPECT_EQ(Snapshot(brick), point.expected) << "after " << at << " ticks";
    }
}

// Every jump kind forward and backward: jump forward over a marker, back once, and out of the
// loop with the forward-only check.
TEST(Interpreter, EveryJumpKindForwardAndBackward) {
    struct Kind {
        const char* jump;   // an unconditional jump to the label that follows
        const char* check;
        const char* expected;
    };
    const Kind kinds[] = {
        {"jmp", "chk", "v1=2 | 08 08 | s | t | r | f 0"},
        {"jmpl", "chkl", "v1=2 | 08 08 | s | t | r | f 0"},
        {"decvjn 8,", "chk", "v1=2 v8=-3 | 08 08 | s | t | r | f 0"},   // always below zero
        {"decvjnl 8,", "chkl", "v1=2 v8=-3 | 08 08 | s | t | r | f 0"},
    };
    for (const Kind& kind : kinds) {
        const std::string jump = kind.jump, check = kind.check;
        RunProgram({kind.jump,
                    "task 0\n"
                    "        " + jump + " fwd\n"
                    "        setv 9, 2, 1\n"  // jumped over
                    "back:   sumv 1, 2, 1\n"
                    "        " + check + " 2, 2, 0, 0, 1, done\n"  // on while 2 > v1
                    "fwd:    " + jump + " back\n"
                    "done:\n"
                    "endt\n"
                    "start 0\n",
                    {{{}, 5, kind.expected}}});
    }
}

// The event check's handler behind and ahead of it, reached by sensor changes and events.
TEST(Interpreter, EventHandlersBackwardAndForward) {
    RunProgram({"mone back, light",
                "task 0\n"
                "        jmp arm\n"
                "react:  monex\n"
                "        sumv 1, 2, 1\n"
                "arm:    mone 2, 16, react\n"  // bright light
                "idle:   wait 2, 5\n"
                "        jmp idle\n"
                "endt\n"
                "start 0\n",
                {{{}, 3, "| 08 08 | s | t | r 0 | f 0"},
                 {[](Brick& b) { b.SetLight(900); }, 1, "v1=1 | 08 08 | s | t | r 0 | f 0"},
                 {{}, 20, "v1=1 | 08 08 | s | t | r 0 | f 0"},                        // still bright: no new event
                 {[](Brick& b) { b.SetLight(100); }, 2, "v1=1 | 08 08 | s | t | r 0 | f 0"},  // dark is not watched
                 {[](Brick& b) { b.SetLight(900); }, 2, "v1=2 | 08 08 | s | t | r 0 | f 0"}}});
    RunProgram({"monel forward, direct event and touch",
                "task 0\n"
                "        monel 2, 257, react\n"  // touch 1 pressed, or event 256
                "idle:   wait 2, 100\n"
                "        jmp idle\n"
                "react:  setv 2, 23, 0\n"       // the events that took it here
                "        plays 4\n"
                "endt\n"
                "start 0\n",
                {{{}, 10, "| 08 08 | s | t | r 0 | f 0"},
                 {[](Brick& b) { b.Execute(Bytes{0x03, 0, 0x00, 0x01}); }, 1, "v2=256 | 08 08 | s 4 | t | r | f 0"}}});
    RunProgram({"timer limit",
                "task 0\n"
                "        tmrs 0, 2, 30\n"
                "        tmrz 0\n"
                "        monel 2, 512, react\n"
                "        wait 2, 1000\n"
                "react:  setv 3, 23, 0\n"
                "endt\n"
                "start 0\n",
                {{{}, 30, "| 08 08 | s | t | r 0 | f 0"},
                 {{}, 1, "v3=512 | 08 08 | s | t | r | f 0"}}});
    RunProgram({"counter limit, raised in one tick and seen at the next",
                "task 0\n"
                "        cnts 1, 2, 2\n"
                "        monel 2, 8192, react\n"
                "        cnti 1\n"
                "        cnti 1\n"
                "        wait 2, 1000\n"
                "react:  setv 3, 23, 0\n"
                "endt\n"
                "start 0\n",
                {{{}, 1, "| 08 08 | s | t | r 0 | f 0"},
                 {{}, 1, "v3=8192 | 08 08 | s | t | r | f 0"}}});
    RunProgram({"touch press wakes a waiting task",
                "task 0\n"
                "        monel 2, 1, react\n"
                "        wait 2, 30000\n"
                "react:  plays 2\n"
                "endt\n"
                "start 0\n",
                {{{}, 50, "| 08 08 | s | t | r 0 | f 0"},
                 {[](Brick& b) { b.SetTouch(1, 20); }, 1, "| 08 08 | s 2 | t | r | f 0"}}});
}

// Access control: a task of higher priority takes output A and sends the holder to its handler
// ahead; a task of lower priority is refused and goes to its handler behind.
TEST(Interpreter, AccessControlHandlersForwardAndBackward) {
    RunProgram({"monal",
                "task 0\n"
                "        setp 5\n"
                "        monal 1, lost\n"
                "        out 2, 1\n"
                "spin:   wait 2, 1\n"
                "        jmp spin\n"
                "lost:   plays 1\n"
                "endt\n"
                "task 1\n"
                "        wait 2, 5\n"
                "        setp 0\n"
                "        monal 1, gone\n"
                "        pwr 1, 2, 7\n"
                "idle:   wait 2, 100\n"
                "        jmp idle\n"
                "gone:   plays 9\n"
                "endt\n"
                "task 2\n"
                "        wait 2, 10\n"
                "        setp 3\n"
                "        jmp try\n"
                "denied: plays 2\n"
                "        jmp done\n"
                "try:    monal 1, denied\n"
                "        plays 8\n"
                "done:\n"
                "endt\n"
                "start 0\nstart 1\nstart 2\n",
                {{{}, 5, "| 88 08 | s | t | r 0 1 2 | f 0"},
                 {{}, 1, "| 8f 08 | s 1 | t | r 1 2 | f 0"},
                 {{}, 10, "| 8f 08 | s 1 2 | t | r 1 | f 0"}}});
}

TEST(Interpreter, SubroutineCallAndReturn) {
    RunProgram({"calls",
                "sub 1\n"
                "        dir 2, 3\n"
                "        pwr 3, 2, 4\n"
                "        out 2, 3\n"
                "        sumv 0, 2, 10\n"
                "        rets\n"
                "        setv 5, 2, 1\n"  // after the return: never runs
                "ends\n"
                "task 0\n"
                "        calls 1\n"
                "        sumv 0, 2, 1\n"
                "        calls 1\n"
                "        playt 440, 5\n"
                "endt\n"
                "start 0\n",
                {{{}, 2, "v0=21 | 8c 8c | s | t 440/5 | r | f 0"}}});
}

// Round-robin: each running task gets one statement a turn, so two counting loops advance
// together, and a runaway loop takes no more than its share.
TEST(Interpreter, TasksShareTheBrick) {
    const std::string counters =
        "task 0\n"
        "a:      sumv 0, 2, 1\n"
        "        jmp a\n"
        "endt\n"
        "task 1\n"
        "b:      sumv 1, 2, 1\n"
        "        jmp b\n"
        "endt\n";
    RunProgram({"two tasks interleave", counters + "start 0\nstart 1\n",
                {{{}, 1, "v0=5 v1=5 | 08 08 | s | t | r 0 1 | f 0"},
                 {{}, 3, "v0=20 v1=20 | 08 08 | s | t | r 0 1 | f 0"}}});
    RunProgram({"a task stops another",
                counters +
                    "task 2\n"
                    "        wait 2, 2\n"
                    "        stop 1\n"
                    "        plays 1\n"
                    "endt\n"
                    "start 0\nstart 1\nstart 2\n",
                {{{}, 2, "v0=10 v1=10 | 08 08 | s | t | r 0 1 2 | f 0"},
                 {{}, 2, "v0=20 v1=11 | 08 08 | s 1 | t | r 0 | f 0"}}});
    RunProgram({"a runaway loop still shares time",
                "task 0\n"
                "spin:   jmp spin\n"
                "endt\n"
                "task 3\n"
                "        setv 0, 2, 0\n"
                "more:   sumv 0, 2, 1\n"
                "        chk 2, 25, 0, 0, 0, done\n"
                "        jmp more\n"
                "done:   plays 3\n"
                "endt\n"
                "start 0\nstart 3\n",
                // 76 statements at 10 a tick: done in the eighth tick
                {{{}, 7, "v0=23 | 08 08 | s | t | r 0 3 | f 0"},
                 {{}, 1, "v0=25 | 08 08 | s 3 | t | r 0 | f 0"},
                 {[](Brick& b) { b.Execute(Bytes{0x50}); }, 1, "v0=25 | 08 08 | s 3 | t | r | f 0"}}});
}

TEST(Interpreter, VariablesTimersCountersAndSources) {
    RunProgram({"arithmetic",
                "task 0\n"
                "        setv 0, 2, 7\n"
                "        mulv 0, 2, - 3\n"    // -21
                "        setv 1, 0, 0\n"      // v1 = v0
                "        divv 1, 2, 4\n"      // -5, toward zero
                "        absv 2, 0, 1\n"      // 5
                "        sgnv 3, 0, 0\n"      // -1
                "        setv 4, 2, 12\n"
                "        andv 4, 2, 10\n"     // 8
                "        orv 4, 2, 1\n"       // 9
                "        subv 4, 2, 20\n"     // -11
                "        setv 5, 2, 32767\n"
                "        sumv 5, 2, 1\n"      // wraps to -32768
                "endt\n"
                "start 0\n",
                {{{}, 2, "v0=-21 v1=-5 v2=5 v3=-1 v4=-11 v5=-32768 | 08 08 | s | t | r | f 0"}}});
    RunProgram({"timer, counter and sensors",
                "task 0\n"
                "        tmrz 1\n"
                "        wait 2, 30\n"
                "        setv 0, 1, 1\n"     // timer 1 after the wait
                "        cnti 0\n"
                "        cnti 0\n"
                "        cntd 0\n"
                "        setv 1, 21, 0\n"    // counter 0
                "        setv 2, 12, 2\n"    // light, raw
                "        setv 3, 9, 0\n"     // touch 1 pressed?
                "        out 2, 1\n"
                "        setv 4, 3, 0\n"     // output A's status
                "endt\n"
                "start 0\n",
                {{[](Brick& b) { b.SetTouch(1, 40); }, 40, "v0=30 v1=1 v2=500 v3=1 v4=136 | 88 08 | s | t | r | f 0"}}});
}

TEST(Interpreter, OutputsFollowTheGlobalSetup) {
    RunProgram({"gout, gdir, gpwr",
                "task 0\n"
                "        pwr 3, 2, 6\n"
                "        out 2, 3\n"        // both on, forward, power 6
                "        wait 2, 1\n"
                "        gpwr 1, 2, 2\n"    // A at most 2
                "        gdir 1, 2\n"       // B inverted
                "        wait 2, 1\n"
                "        gout 1, 1\n"       // A disconnected: floats
                "        dir 0, 2\n"        // B turns round, so forward as seen
                "endt\n"
                "start 0\n",
                {{{}, 1, "| 8e 8e | s | t | r 0 | f 0"},
                 {{}, 1, "| 8a 86 | s | t | r 0 | f 0"},
                 {{}, 1, "| 0a 8e | s | t | r | f 0"}}});
    RunProgram({"dir and gdir: each of the three directions",
                "task 0\n"
                "        out 2, 3\n"        // both on, forward
                "        dir 1, 1\n"        // A reverse
                "        gdir 0, 2\n"       // B swapped: from normal to inverted
                "        wait 2, 1\n"
                "        gdir 2, 2\n"       // B normal again
                "        dir 0, 1\n"        // A turns round: forward
                "endt\n"
                "start 0\n",
                {{{}, 1, "| 80 80 | s | t | r 0 | f 0"},
                 {{}, 1, "| 88 88 | s | t | r | f 0"}}});
}

// A fault stops the task that made it and is counted; the other tasks go on.
TEST(Interpreter, FaultsStopOnlyTheirTask) {
    struct Case {
        const char* name;
        Bytes task;
        Fault kind;
    };
    const Case cases[] = {
        {"jump past the end", {0x27, 0x7F}, Fault::kJumpOutside},
        {"jump before the start", {0x14, 0, 2, 0, 0, 0x27, 0xFF}, Fault::kJumpOutside},
        {"call of a missing sub", {0x17, 0x01}, Fault::kMissingSub},
        {"division by zero", {0x44, 0, 2, 0, 0}, Fault::kDivideByZero},
        {"direct-only opcode", {0x10}, Fault::kBadStatement},
        {"statement cut short", {0x14, 0, 2}, Fault::kBadStatement},
        {"variable out of range", {0x14, 20, 2, 1, 0}, Fault::kBadStatement},
        {"unknown opcode", {0x00}, Fault::kBadStatement},
        {"calls nested too deep", {0x17, 0x00}, Fault::kCallDepth},  // sub 0 calls itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Brick brick;
        LoadRaw(brick, 0x35, 0, {0x17, 0x00});
        LoadRaw(brick, 0x25, 0, c.task);
        LoadRaw(brick, 0x25, 1, {0x24, 1, 2, 1, 0, 0x27, 0x86});  // v1 += 1 for ever
        brick.Execute(Bytes{0x71, 0});
        brick.Execute(Bytes{0x71, 1});
        brick.Run(10);
        EXPECT_FALSE(brick.Running(0));
        EXPECT_TRUE(brick.Running(1));
        EXPECT_EQ(brick.Faults(c.kind), 1u);
        EXPECT_EQ(brick.Faults(), 1u);
        EXPECT_GE(brick.Variable(1), 40);
    }
}

// A handler's name that does not match its row's would leave that command doing nothing.
TEST(Interpreter, EveryRowOfTheTableHasAHandler) {
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
        EXPECT_NE(vimbo::sim::Interpreter::Find(*pvimboblt->commands[i]), nullptr) << pvimboblt->commands[i]->name;
    }
}

TEST(Interpreter, StandAloneModeRunsTaskZero) {
    Brick brick;
    Load(brick, "task 0\n        plays 5\nendt\nvimbo 0\n");
    EXPECT_TRUE(brick.Running(0));
    EXPECT_EQ(brick.Execute(Bytes{0x63, 0x2A, 0x01, 0x02}), (Bytes{0x9C, 0x00, 0x01}));  // mode, running tasks
    brick.Run(1);
    EXPECT_EQ(brick.Sounds(), (Bytes{5}));
    EXPECT_EQ(brick.Execute(Bytes{0x63, 0x2A, 0x01, 0x02}), (Bytes{0x9C, 0x00, 0x00}));
}

TEST(Interpreter, StatusBlockShowsTheRunningProgram) {
    Brick brick;
    Load(brick,
         "task 0\n"
         "        pwr 1, 2, 5\n"
         "        out 2, 1\n"
         "        wait 2, 10\n"
         "        out 1, 1\n"
         "endt\n"
         "start 0\n");
    brick.Run(1);
    Bytes block = brick.Execute(Bytes{0x63, 0x34, 0x01, 0x16});
    ASSERT_EQ(block.size(), 23u);
    EXPECT_EQ(block[17], 0x8D);  // on, forward, power 5
    brick.Run(10);
    block = brick.Execute(Bytes{0x63, 0x34, 0x01, 0x16});
    EXPECT_EQ(block[17], 0x4D);  // off with the brake
}

// Sounds of programs and of direct commands land in one record, in the order played.
TEST(Interpreter, SoundsOfProgramsAndDirectCommandsInOrder) {
    Brick brick;
    Load(brick, "plays 1\ntask 0\n        plays 2\n        playt 880, 3\n        setv 3, 2, 660\n        playv 3, 4\nendt\nstart 0\n");
    brick.Run(1);
    brick.Execute(Bytes{0x51, 6});
    brick.Execute(Bytes{0x57, 0x00});  // sound off: what follows is not played
    brick.Execute(Bytes{0x51, 7});
    EXPECT_EQ(brick.Sounds(), (Bytes{1, 2, 6}));
    ASSERT_EQ(brick.Tones().size(), 2u);
    EXPECT_EQ(brick.Tones()[0].frequency, 880);
    EXPECT_EQ(brick.Tones()[1].frequency, 660);
    EXPECT_EQ(brick.Tones()[1].time, 4);
    const std::string dump = brick.Dump();
    EXPECT_NE(dump.find("\nplayed 1 2 880/3 660/4 6\n"), std::string::npos) << dump;
}

TEST(Interpreter, TraceNamesEveryStatementFromTheTable) {
    Brick brick;
    std::vector<std::string> lines;
    brick.SetTrace([&](const std::string& line) { lines.push_back(line); });
    Load(brick,
         "sub 0\n        rets\nends\n"
         "task 2\n"
         "top:    setv 0, 2, - 2\n"
         "        calls 0\n"
         "        wait 2, 3\n"
         "        jmp top\n"
         "endt\n"
         "start 2\n");
    brick.Run(4);
    const std::vector<std::string> expected = {
        "0 task 2 0000 setv 0, 2, -2",
        "0 task 2 0005 calls 0",
        "0 task 2 sub 0 0000 rets",
        "0 task 2 0007 wait 2, 3",
        "3 task 2 000b jmp 0000",
        "3 task 2 0000 setv 0, 2, -2",
        "3 task 2 0005 calls 0",
        "3 task 2 sub 0 0000 rets",
        "3 task 2 0007 wait 2, 3",
    };
    EXPECT_EQ(lines, expected);
    lines.clear();
    brick.Execute(Bytes{0xC1, 0});  // the subroutine goes away under the running task
    brick.Run(3);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "6 task 2 0005 stopped: call of a subroutine that is not held");
}

// Each example does something a user sees on the brick: its outputs move or it plays sounds,
// touch sensor 1 pressed and released along the way.
TEST(Interpreter, EveryExampleDoesSomethingVisible) {
    ASSERT_EQ(setenv("VIMBO_INCLUDE", VIMBO_EXAMPLES_DIR, 1), 0);  // where vimbodef.h is found
    for (const char* name : {"direct.asm", "motor.asm", "sensor.asm"}) {
        SCOPED_TRACE(name);
        Brick brick;
        CTextFileReader reader;
        ASSERT_TRUE(reader.Open((std::string(VIMBO_EXAMPLES_DIR) + "/" + name).c_str()));
        Load(brick, reader);
        std::vector<uint8_t> outputs;
        for (int tick = 0; tick < 500; ++tick) {
            if (tick == 100) brick.SetTouch(1, 0);
            if (tick == 120) brick.SetTouch(1, Brick::kReleasedTouch);
            brick.Run(1);
            outputs.push_back(brick.MotorStatus(0));
            outputs.push_back(brick.MotorStatus(1));
        }
        const bool moved = std::ranges::any_of(outputs, [](uint8_t status) { return (status & 0x80) != 0; });
        EXPECT_TRUE(moved || !brick.Sounds().empty() || !brick.Tones().empty());
        EXPECT_EQ(brick.Faults(), 0u);
    }
}

TEST(Interpreter, ClockSkipsAheadWhenNothingRuns) {
    Brick brick;
    brick.Execute(Bytes{0xA1, 2});  // timer 2 from 0
    brick.Run(1'000'000'000);       // no task: no tick is run one by one
    EXPECT_EQ(brick.Ticks(), 1'000'000'000u);
    EXPECT_EQ(brick.Timer(2), static_cast<int16_t>(1'000'000'000 & 0x7FFF));
    EXPECT_EQ(brick.Statements(), 0u);
}

}  // namespace
