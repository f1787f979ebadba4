// The session against the virtual brick on a pseudo-terminal: opening, single commands and
// lists, downloads through a noisy line, a brick switched off, no brick at all, a device that
// goes away, and two threads sharing one session.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "cells.h"
#include "frame.h"
#include "krncomm.h"
#include "sim/in_process.h"
#include "sim/pty_server.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A fresh pseudo-terminal for a brick that the test plays on its master side, non-blocking;
// the slave side is held open, which keeps the line up between the host's opens.
class TestTerminal {
public:
    TestTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(m_master, 0);
        grantpt(m_master);
        unlockpt(m_master);
        char name[128] = {};
        ptsname_r(m_master, name, sizeof name);
        m_path = name;
        m_slave = open(name, O_RDWR | O_NOCTTY);
    }
    ~TestTerminal() {
        close(m_slave);
        close(m_master);
    }
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;
    int Master() const { return m_master; }
    const std::string& Path() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The virtual brick served on its own thread, with a log the test can read.
class SimOnPty {
public:
    explicit SimOnPty(const vimbo::sim::WireOptions& options) : m_server(options) {
        std::string error;
        EXPECT_TRUE(m_server.Open(error)) << error;
        m_server.SetLog([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        });
        m_thread = std::thread([this] {
            std::string error;
            m_server.Run(error);
        });
    }
    ~SimOnPty() {
        m_server.Stop();
        m_thread.join();
    }
    const std::string& Path() const { return m_server.DevicePath(); }
    vimbo::sim::PtyServer& Server() { return m_server; }
    std::vector<std::string> Log() {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    size_t Count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    vimbo::sim::PtyServer m_server;
    std::thread m_thread;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

vimbo::sim::WireOptions Fast() {
    vimbo::sim::WireOptions options;
    options.baud = 0;
    return options;
}

// One command record with buffers of its own.
struct Record : KRN_COMMANDRECORD {
    Record(Bytes bytes, uint32_t expected, uint32_t capacity) : bytes(std::move(bytes)), buffer(capacity) {
        std::memcpy(tag, "_KCR", 4);
        command = this->bytes.data();
        commandLength = static_cast<uint32_t>(this->bytes.size());
        replyExpected = expected;
        replyCapacity = capacity;
        reply = capacity > 0 ? buffer.data() : nullptr;
    }
    Bytes Reply() const { return Bytes(buffer.begin(), buffer.begin() + replyReceived); }
    Bytes bytes;
    Bytes buffer;
};

// A session of the given protocol on VIMBO_PORT, as the tools build one.
class Session {
public:
    explicit Session(const std::string& port, bool radio = false) {
        vimbo::sim::OfferInProcessBrick();
        setenv("VIMBO_PORT", port.c_str(), 1);
        IKrnPort* p = KrnPort_RS232_Win32__ThreadSafe::create();
        IKrnProtocol* protocol = radio ? KrnProtocol_Radio__ThreadSafe::create(p) : KrnProtocol_IR__ThreadSafe::create(p);
        p->Release();
        m_session = KrnSession__ThreadSafe::create(protocol);
        protocol->Release();
    }
    ~Session() {
        m_session->CloseDevice();
        m_session->Release();
    }
    KRNRESULT Open() {
        KrnDeviceInfo info{};
        const KRNRESULT found = m_session->FindFirstDevice(&info);
        return found != KRNOK ? found : m_session->OpenDevice(&info);
    }
    IKrnSession* operator->() const { return m_session; }

private:
    IKrnSession* m_session;
};

// The download sequence of one task: header, then chunks of 20 numbered 1, 2, ..., 0.
std::vector<std::unique_ptr<Record>> Download(uint8_t task, const Bytes& code) {
    std::vector<std::unique_ptr<Record>> records;
    records.push_back(std::make_unique<Record>(
        Bytes{0x25, 0, task, 0, static_cast<uint8_t>(code.size() & 0xFF), static_cast<uint8_t>(code.size() >> 8)}, 2, 2));
    for (size_t at = 0, number = 1; at < code.size(); at += 20, ++number) {
        const size_t length = std::min<size_t>(20, code.size() - at);
        const uint16_t n = at + length == code.size() ? 0 : static_cast<uint16_t>(number);
        Bytes chunk = {0x45, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(length), 0};
        chunk.insert(chunk.end(), code.begin() + static_cast<std::ptrdiff_t>(at),
                     code.begin() + static_cast<std::ptrdiff_t>(at + length));
        chunk.push_back(static_cast<uint8_t>(std::accumulate(chunk.begin() + 5, chunk.end(), 0u) & 0xFF));
        records.push_back(std::make_unique<Record>(chunk, 2, 2));
    }
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i]->next = records[i + 1].get();
    return records;
}

Bytes Program(size_t size) {
    Bytes code(size);
    for (size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(i * 13 + 7);
    return code;
}

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("VIMBO_BAUD", "115200", 1);
        setenv("VIMBO_TIMEOUT_MS", "200", 1);  // generous: a loaded machine must not time out a live brick
        unsetenv("VIMBO_RETRIES");
    }
};

TEST_F(SessionTest, OpenPingsTheBrickWithAResync) {
    SimOnPty sim(Fast());
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    EXPECT_EQ(sim.Log(), std::vector<std::string>{"syn 01 ping: 10 -> ef"});
    EXPECT_EQ(session.Open(), KRN_ERR_ALREADYOPEN);
    EXPECT_EQ(session->CloseDevice(), KRNOK);
    EXPECT_EQ(session->CloseDevice(), KRN_ERR_CLOSED);
    EXPECT_EQ(session.Open(), KRNOK);  // closed means reopenable, by the same user too
}

TEST_F(SessionTest, ReplyFillsAtMostTheBufferAndCountsWhatIsInIt) {
    SimOnPty sim(Fast());
    sim.Server().WithBrick([](vimbo::sim::Brick& brick) { brick.SetTouch(1, 0x0102); });
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    Record poll({0x63, 0x34, 0x01, 0x16}, 23, 20);  // the monitor's read: 23 expected, room for 20
    int32_t out = -1;
    ASSERT_EQ(session->Execute(&poll, &out, 0), KRNOK);
    EXPECT_EQ(poll.replyReceived, 20u);
    EXPECT_EQ(poll.Reply()[0], 0x9C);
    EXPECT_EQ(poll.Reply()[1], 0x02);
    EXPECT_EQ(poll.Reply()[2], 0x01);
    // No buffer at all: the reply is still waited for, and nothing is written.
    Record unlock({0xA5, 'V', 'M', 'B', 'O'}, 26, 0);
    ASSERT_EQ(session->Execute(&unlock, nullptr, 0), KRNOK);
    EXPECT_EQ(unlock.replyReceived, 0u);
    EXPECT_EQ(sim.Log().back().rfind("cmd 03 boot: a5 (key not logged) -> 5a 56 69", 0), 0u) << sim.Log().back();
}

TEST_F(SessionTest, BadRecordsSendNothing) {
    SimOnPty sim(Fast());
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    Record noBuffer({0x10}, 1, 4);
    noBuffer.reply = nullptr;
    Record empty({}, 1, 1);
    Record good({0x10}, 1, 1);
    good.next = &noBuffer;
    int32_t out = -1;
    EXPECT_EQ(session->Execute(&noBuffer, &out, 0), KRN_ERR_BADPARM);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(session->Execute(&empty, nullptr, 0), KRN_ERR_BADPARM);
    out = -1;
    EXPECT_EQ(session->Execute(nullptr, &out, 0), KRN_ERR_BADPARM);
    EXPECT_EQ(out, 0);
    out = -1;
    EXPECT_EQ(session->ExecuteList(&good, &out, 0), KRN_ERR_BADPARM);
    EXPECT_EQ(out, 0);  // no record was answered
    Record huge(Bytes(513, 0x10), 1, 1);
    EXPECT_EQ(session->Execute(&huge, nullptr, 0), KRN_ERR_PROT_BADPACKETLEN);
    good.next = &huge;  // too long behind a good record: the good one is not sent either
    EXPECT_EQ(session->ExecuteList(&good, nullptr, 0), KRN_ERR_PROT_BADPACKETLEN);
    EXPECT_EQ(sim.Log().size(), 1u);  // the open's ping alone
}

TEST_F(SessionTest, EmptyListAndClosedDevice) {
    SimOnPty sim(Fast());
    Session session(sim.Path());
    Record ping({0x10}, 1, 1);
    EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRN_ERR_CLOSED);
    ASSERT_EQ(session.Open(), KRNOK);
    int32_t out = -1;
    EXPECT_EQ(session->ExecuteList(nullptr, &out, 0), KRNOK);
    EXPECT_EQ(out, 0);
}

TEST_F(SessionTest, DownloadHoldsExactlyTheProgram) {
    SimOnPty sim(Fast());
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    const Bytes code = Program(95);
    auto records = Download(2, code);
    int32_t done = 0;
    ASSERT_EQ(session->ExecuteList(records[0].get(), &done, 0), KRNOK);
    EXPECT_EQ(done, 6);
    for (const auto& record : records) EXPECT_EQ(record->Reply(), (Bytes{static_cast<uint8_t>(~record->bytes[0]), 0}));
    sim.Server().WithBrick([&](vimbo::sim::Brick& brick) {
        ASSERT_TRUE(brick.Task(2).has_value());
        EXPECT_EQ(brick.Task(2)->code, code);
    });
}

// 5% of the bytes between tower and brick lost or changed, both ways: every chunk still
// arrives, and none is applied twice (the brick would answer a second copy with status 9).
TEST_F(SessionTest, DownloadThroughANoisyLineCompletesWithNoChunkTwice) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        vimbo::sim::WireOptions noisy = Fast();
        noisy.drop = 0.025;
        noisy.corrupt = 0.025;
        noisy.seed = seed;
        SimOnPty sim(noisy);
        Session session(sim.Path());
        ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 200), KRNOK);
        ASSERT_EQ(session->Configure(KRN_CONFIGURE_TIMEOUT, 30), KRNOK);  // lost bytes cost a wait each
        ASSERT_EQ(session.Open(), KRNOK) << seed;
        const Bytes code = Program(130);
        auto records = Download(1, code);
        ASSERT_EQ(session->ExecuteList(records[0].get(), nullptr, 0), KRNOK) << seed;
        for (const auto& record : records) EXPECT_EQ(record->Reply().at(1), 0) << seed;
        sim.Server().WithBrick([&](vimbo::sim::Brick& brick) {
            ASSERT_TRUE(brick.Task(1).has_value()) << seed;
            EXPECT_EQ(brick.Task(1)->code, code) << seed;
        });
        EXPECT_EQ(sim.Count("cmd"), records.size()) << seed;  // each applied once
        EXPECT_GT(sim.Count("dup") + sim.Count("bad"), 0u) << "the line was not noisy for seed " << seed;
    }
}

// Which form an attempt took is seen through a rule that damages it only in that form: a lost
// frame byte shows in the log as "bad" with the command's sequence number, a cell of a burst
// does not. The open's ping is command 1; the pings after it are 2, 3, 4, ...
TEST_F(SessionTest, DamageCostsCellsOnlyUntilCellsCarryExchangesAtTheFirstAttempt) {
    struct Case {
        const char* name;
        std::vector<const char*> rules;
        int pings;
        std::vector<std::pair<const char*, size_t>> refused;  // frames refused, by log line
    };
    const Case cases[] = {
        // 2 goes over to cells at its second attempt, 3 gets through in cells at its first, so 4
        // is a frame again.
        {"back to frames", {"seq=2,frame", "seq=4,frame"}, 3, {{"bad 04", 1}}},
        // The frame tried again, 4, is damaged at once: two exchanges in cells (5, 6) before
        // frames are tried again (7).
        {"later on a noisy line",
         {"seq=2,frame", "seq=4,frame", "seq=5,frame", "seq=6,frame", "seq=7,frame"},
         6,
         {{"bad 04", 1}, {"bad 05", 0}, {"bad 06", 0}, {"bad 07", 1}}},
        // 2's second attempt, in cells, hears nothing: its third goes as a frame, and after its
        // damage, the edge of the break, the fourth too; the fifth goes in cells again.
        {"frames after a silence",
         {"seq=2,frame", "seq=2,try=2,all", "seq=2,try=3,frame", "seq=2,try=4,frame", "seq=2,try=5,frame"},
         1,
         {{"bad 02", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vimbo::sim::WireOptions options = Fast();
        for (const char* rule : c.rules) ASSERT_TRUE(vimbo::sim::ParseLoss(rule, options.losses.emplace_back()));
        SimOnPty sim(options);
        Session session(sim.Path());
        ASSERT_EQ(session.Open(), KRNOK);
        for (int i = 0; i < c.pings; ++i) {
            Record ping({0x10}, 1, 1);
            ASSERT_EQ(session->Execute(&ping, nullptr, 0), KRNOK);
        }
        for (const auto& [line, count] : c.refused) EXPECT_EQ(sim.Count(line), count) << line;
        EXPECT_EQ(sim.Count("cmd"), static_cast<size_t>(c.pings));
    }
}

// A break in the line of sight of a few seconds in the middle of a session is outlasted with
// the default retries, even on a fast line where an attempt takes milliseconds.
TEST_F(SessionTest, ABreakInTheLineOfSightIsOutlasted) {
    vimbo::sim::WireOptions options = Fast();
    options.outages.push_back({0.3, 3.0});
    SimOnPty sim(options);
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    const auto until = std::chrono::steady_clock::now() + 500ms;
    int pings = 0;
    while (std::chrono::steady_clock::now() < until) {
        Record ping({0x10}, 1, 1);
        ASSERT_EQ(session->Execute(&ping, nullptr, 0), KRNOK) << "ping " << pings;
        ++pings;
    }
    EXPECT_EQ(sim.Count("cmd"), static_cast<size_t>(pings));
}

TEST_F(SessionTest, BrickSwitchedOffMidListFailsAndStops) {
    vimbo::sim::WireOptions options = Fast();
    options.offAfter = 3;  // the open's ping, the header, one chunk
    SimOnPty sim(options);
    Session session(sim.Path());
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 2), KRNOK);
    ASSERT_EQ(session.Open(), KRNOK);
    auto records = Download(0, Program(100));
    const auto start = std::chrono::steady_clock::now();
    int32_t done = -1;
    EXPECT_EQ(session->ExecuteList(records[0].get(), &done, 0), KRN_ERR_PROT_EXCEEDRETRIES);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // a few timeouts, not a hang
    EXPECT_EQ(done, 2);
    EXPECT_EQ(records[1]->replyReceived, 2u);
    for (size_t i = 2; i < records.size(); ++i) EXPECT_EQ(records[i]->replyReceived, 0u) << i;
    EXPECT_EQ(sim.Count("off"), 3u);  // the first attempt and two retries of one record
}

TEST_F(SessionTest, GoingOnAfterAFailedRecordWhenConfigured) {
    vimbo::sim::WireOptions options = Fast();
    options.offAfter = 2;
    SimOnPty sim(options);
    Session session(sim.Path());
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 0), KRNOK);
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_LIST, 1), KRNOK);
    ASSERT_EQ(session.Open(), KRNOK);
    Record a({0x51, 1}, 1, 1), b({0x51, 2}, 1, 1), c({0x51, 3}, 1, 1);
    a.next = &b;
    b.next = &c;
    int32_t done = -1;
    EXPECT_EQ(session->ExecuteList(&a, &done, 0), KRN_ERR_PROT_EXCEEDRETRIES);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(sim.Count("off"), 2u);  // b and c were both tried
}

TEST_F(SessionTest, ConfigureRejectsWhatItDoesNotKnow) {
    Session session("sim");
    EXPECT_EQ(session->Configure(KRN_CONFIGURE_LIST, 2), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, -1), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 1001), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Configure(KRN_CONFIGURE_TIMEOUT, 0), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Configure(4, 0), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Configure(KRN_CONFIGURE_DEFAULTS, 0), KRNOK);
    EXPECT_EQ(session->Configure(1, 0), KRNOK);  // what the console tool sends before a download
}

// The brick's command in a frame: a resync carries the session number in front of it.
Bytes CommandOf(const krn::DecodedFrame& frame) {
    const bool resync = frame.type == static_cast<uint8_t>(krn::FrameType::kResync);
    if (!resync) return frame.payload;
    if (frame.payload.size() <= krn::kSessionSize) return {};
    return Bytes(frame.payload.begin() + krn::kSessionSize, frame.payload.end());
}

// A brick behind a tower, played by the test on a raw pseudo-terminal: it answers the first
// `garbled` frames of every sequence number with a NAK or with its reply damaged, then properly; in frames or,
// once the host has gone over to them, in cells.
class GarbledBrick {
public:
    GarbledBrick(int garbled, bool nak) : m_garbled(garbled), m_nak(nak), m_master(m_terminal.Master()) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~GarbledBrick() {
        m_stop = true;
        m_thread.join();
    }
    const std::string& Path() const { return m_terminal.Path(); }

private:
    void Serve() {
        krn::FrameDecoder decoder;
        krn::CellDecoder cellDecoder(krn::kToBrickSync);
        krn::CellAssembler cells;
        bool pending = false;  // cells came since the last answer
        uint32_t session = 0;  // the host's, from its resync
        int answered[256] = {};
        while (!m_stop) {
            pollfd in{m_master, POLLIN, 0};
            Bytes out;
            if (poll(&in, 1, 20) <= 0) {
                // A pause: the burst of cells is over. What it left incomplete is asked for.
                if (!pending) continue;
                pending = false;
                Bytes command;
                if (cells.Decode(session, command) != krn::CellAssembler::Result::kDecoded) {
                    const krn::Cell nak = cells.Nak();
                    krn::EncodeBurst(krn::kToHostSync, {&nak, 1}, 2, out);
                    (void)!write(m_master, out.data(), out.size());
                    continue;
                }
                const uint8_t sequence = cells.Head()->sequence;
                cells.Clear();
                if (answered[sequence]++ >= m_garbled || !m_nak) {
                    const auto reply =
                        krn::FrameCells(session, sequence, false, Bytes{static_cast<uint8_t>(~command[0])});
                    krn::EncodeBurst(krn::kToHostSync, reply, 2, out);
                    if (answered[sequence] <= m_garbled) {
                        for (size_t at = 2; at < out.size(); at += krn::kCellSize) out[at + 5] ^= 0x01;  // every check
                    }
                } else {
                    const krn::Cell nak = krn::NakCell(0, 0xFFFF);
                    krn::EncodeBurst(krn::kToHostSync, {&nak, 1}, 2, out);
                }
                (void)!write(m_master, out.data(), out.size());
                continue;
            }
            uint8_t bytes[256];
            const ssize_t n = read(m_master, bytes, sizeof bytes);
            if (n <= 0) continue;
            (void)!write(m_master, bytes, static_cast<size_t>(n));  // the tower's echo
            std::vector<krn::DecodedFrame> frames;
            decoder.Feed({bytes, static_cast<size_t>(n)}, frames);
            std::vector<krn::Cell> heard;
            cellDecoder.Feed({bytes, static_cast<size_t>(n)}, heard);
            for (const krn::Cell& cell : heard) cells.Add(cell);
            pending = pending || !heard.empty();
            for (const krn::DecodedFrame& frame : frames) {
                const Bytes command = CommandOf(frame);
                if (!frame.crcOk || command.empty()) continue;
                if (frame.type == static_cast<uint8_t>(krn::FrameType::kResync)) {
                    session = krn::ReadSession(std::span(frame.payload).first<krn::kSessionSize>());
                }
                const Bytes reply = {static_cast<uint8_t>(~command[0])};
                if (answered[frame.sequence]++ >= m_garbled) {
                    krn::EncodeFrame(krn::FrameType::kReply, frame.sequence, reply, 2, out);
                } else if (m_nak) {
                    krn::EncodeFrame(krn::FrameType::kNak, frame.sequence, {}, 2, out);
                } else {
                    krn::EncodeFrame(krn::FrameType::kReply, frame.sequence, reply, 2, out);
                    out.back() ^= 0x01;  // the CRC
                }
            }
            (void)!write(m_master, out.data(), out.size());
        }
    }

    int m_garbled;
    bool m_nak;
    TestTerminal m_terminal;
    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A brick that is heard, if garbled, is there: the retries count only attempts that hear
// nothing of it, and a NAK or a damaged reply is sent again at once.
TEST_F(SessionTest, ABrickHeardThoughGarbledIsNotGivenUpByTheRetryCount) {
    for (const bool nak : {true, false}) {
        SCOPED_TRACE(nak ? "NAKs" : "damaged replies");
        GarbledBrick brick(6, nak);
        Session session(brick.Path());
        ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 1), KRNOK);
        // Seven attempts each for the open's ping and for this one: waiting out each attempt
        // would take over two minutes with this margin, resending at once takes milliseconds.
        ASSERT_EQ(session->Configure(KRN_CONFIGURE_TIMEOUT, 10'000), KRNOK);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(session.Open(), KRNOK);
        Record ping({0x10}, 1, 1);
        EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRNOK);
        EXPECT_EQ(ping.Reply(), Bytes{0xEF});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

// A brick behind a tower that answers each burst, once the line is quiet, as the test's
// script says, and records which cells every burst of cells carried.
class ScriptedCellBrick {
public:
    using Script = std::function<Bytes(size_t burst, const krn::CellAssembler& heard)>;
    explicit ScriptedCellBrick(Script script) : m_script(std::move(script)), m_master(m_terminal.Master()) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedCellBrick() {
        m_stop = true;
        m_thread.join();
    }
    const std::string& Path() const { return m_terminal.Path(); }
    std::vector<Bytes> Bursts() {
        std::lock_guard lock(m_mutex);
        return m_bursts;
    }

private:
    void Serve() {
        krn::CellDecoder decoder(krn::kToBrickSync);
        krn::CellAssembler heard;
        Bytes indices;
        bool pending = false;
        size_t burst = 0;
        while (!m_stop) {
            pollfd in{m_master, POLLIN, 0};
            if (poll(&in, 1, 20) <= 0) {
                if (!pending) continue;
                pending = false;
                if (!indices.empty()) {
                    std::lock_guard lock(m_mutex);
                    m_bursts.push_back(indices);
                }
                const Bytes out = m_script(burst++, heard);
                (void)!write(m_master, out.data(), out.size());
                indices.clear();
                continue;
            }
            uint8_t bytes[256];
            const ssize_t n = read(m_master, bytes, sizeof bytes);
            if (n <= 0) continue;
            (void)!write(m_master, bytes, static_cast<size_t>(n));  // the tower's echo
            pending = true;
            std::vector<krn::Cell> cells;
            decoder.Feed({bytes, static_cast<size_t>(n)}, cells);
            for (const krn::Cell& cell : cells) {
                heard.Add(cell);
                indices.push_back(cell.index);
            }
        }
    }

    Script m_script;
    TestTerminal m_terminal;
    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Bytes> m_bursts;
};

Bytes NakBurst(uint8_t first, uint16_t missing) {
    const krn::Cell nak = krn::NakCell(first, missing);
    Bytes out;
    krn::EncodeBurst(krn::kToHostSync, {&nak, 1}, 2, out);
    return out;
}

// The session number of the resync the brick put together.
uint32_t SessionOf(const krn::CellAssembler& heard) {
    uint32_t session = 0;
    Bytes command;
    EXPECT_EQ(heard.Decode(session, command), krn::CellAssembler::Result::kDecoded);
    return session;
}

// After damage the host goes over to cells, and each burst carries what the brick's last
// answer calls for: everything at first, then just the cells a NAK asks for, and the head
// alone once part of the reply came.
TEST_F(SessionTest, EachBurstOfCellsCarriesWhatTheBrickAskedFor) {
    ScriptedCellBrick brick([](size_t burst, const krn::CellAssembler& heard) {
        switch (burst) {
        case 0: return NakBurst(0, 0xFFFF);  // the ping's frame, as if its start was lost
        case 1: return NakBurst(1, 0b10);    // lacks cell 2: bit 1 counts from cell 1
        case 2: {
            // The reply with its head lost: the host knows the brick has the command.
            const auto cells = krn::FrameCells(SessionOf(heard), heard.Head()->sequence, false, Bytes{0xEF});
            Bytes out;
            krn::EncodeBurst(krn::kToHostSync, std::span(cells).subspan(1), 2, out);
            return out;
        }
        default: {
            const auto cells = krn::FrameCells(SessionOf(heard), heard.Head()->sequence, false, Bytes{0xEF});
            Bytes out;
            krn::EncodeBurst(krn::kToHostSync, std::span(cells).first(1), 2, out);
            return out;
        }
        }
    });
    Session session(brick.Path());
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 0), KRNOK);
    ASSERT_EQ(session.Open(), KRNOK);
    EXPECT_EQ(brick.Bursts(), (std::vector<Bytes>{{0, 1, 2, 3, 0, 1, 2, 3}, {2, 2}, {0, 0}}));
}

TEST_F(SessionTest, RetriesSettingCountsAttempts) {
    setenv("VIMBO_RETRIES", "3", 1);
    vimbo::sim::WireOptions options = Fast();
    options.offAfter = 1;
    SimOnPty sim(options);
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    Record ping({0x10}, 1, 1);
    EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRN_ERR_PROT_EXCEEDRETRIES);
    EXPECT_EQ(sim.Count("off"), 4u);
}

// The tower always echoes, so silence and a silent brick are told apart; with no echo at
// all two attempts are enough to tell, whatever the retries allow.
TEST_F(SessionTest, NoEchoAtAllMeansNoTower) {
    struct Case {
        bool echo;
        KRNRESULT result;
        size_t attempts;
    };
    for (const Case& c : {Case{true, KRN_ERR_PROT_EXCEEDRETRIES, 5}, Case{false, KRN_ERR_DIAG_NOTOWER, 2}}) {
        SCOPED_TRACE(c.echo ? "echo" : "no echo");
        vimbo::sim::WireOptions options = Fast();
        options.echo = c.echo;
        options.offAfter = 1;
        SimOnPty sim(options);
        Session session(sim.Path());
        ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 4), KRNOK);
        ASSERT_EQ(session.Open(), KRNOK);
        Record ping({0x10}, 1, 1);
        EXPECT_EQ(session->Execute(&ping, nullptr, 0), c.result);
        EXPECT_EQ(sim.Count("off"), c.attempts);
    }
}

// A brick the test plays on the master side of a pseudo-terminal: it answers every command
// frame with the reply code, and lets the test put bytes on the line in front of a reply.
class ScriptedBrick {
public:
    using Noise = std::function<Bytes(uint64_t heard)>;  // bytes before the reply to frame n
    explicit ScriptedBrick(Noise noise) : m_noise(std::move(noise)) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(m_master, 0);
        grantpt(m_master);
        unlockpt(m_master);
        m_path = ptsname(m_master);
        EXPECT_EQ(pipe(m_stop), 0);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedBrick() {
        EXPECT_EQ(write(m_stop[1], "q", 1), 1);
        m_thread.join();
        for (int fd : {m_master, m_stop[0], m_stop[1]}) close(fd);
    }
    const std::string& Path() const { return m_path; }

private:
    void Serve() {
        krn::FrameDecoder decoder;
        uint64_t heard = 0;
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
            uint8_t buffer[256];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(1ms);  // nobody has the terminal open yet
                continue;
            }
            std::vector<krn::DecodedFrame> frames;
            decoder.Feed({buffer, static_cast<size_t>(n)}, frames);
            for (const krn::DecodedFrame& frame : frames) {
                const Bytes command = CommandOf(frame);
                if (!frame.crcOk || command.empty()) continue;
                Bytes out = m_noise(heard++);
                krn::EncodeFrame(krn::FrameType::kReply, frame.sequence, Bytes{static_cast<uint8_t>(~command[0])}, 2,
                                 out);
                EXPECT_EQ(write(m_master, out.data(), out.size()), static_cast<ssize_t>(out.size()));
            }
        }
    }

    Noise m_noise;
    int m_master = -1;
    int m_stop[2] = {-1, -1};
    std::string m_path;
    std::thread m_thread;
};

// Noise that reads as a sound frame header announcing 500 bytes: the host must give it up
// when the line goes quiet, and find the reply that came after it, not wait for 500 bytes.
TEST_F(SessionTest, FalseStartBeforeAReplyDoesNotSwallowIt) {
    const Bytes falseStart = {0xF0, 0x81, 0x77, 0xF4, 0x01, krn::HeaderCheck(0x81, 0x77, 0xF4, 0x01)};
    ScriptedBrick brick([&](uint64_t heard) { return heard == 1 ? falseStart : Bytes{}; });
    Session session(brick.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 0), KRNOK);
    Record ping({0x10}, 1, 1);
    EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRNOK);
    EXPECT_EQ(ping.Reply(), Bytes{0xEF});
    Record sound({0x51, 0x01}, 1, 1);
    EXPECT_EQ(session->Execute(&sound, nullptr, 0), KRNOK);  // nothing of the noise is left over
    EXPECT_EQ(sound.Reply(), Bytes{0xAE});
}

TEST_F(SessionTest, NoBrickBehindThePortIsATimeout) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);  // a line with nobody on it
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    Session session(ptsname(master));
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 1), KRNOK);
    EXPECT_EQ(session.Open(), KRN_ERR_TIMEOUT);
    Record ping({0x10}, 1, 1);
    EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRN_ERR_CLOSED);  // the failed open left it closed
    close(master);
}

TEST_F(SessionTest, DeviceGoneMidSessionIsAnErrorAtOnce) {
    auto sim = std::make_unique<SimOnPty>(Fast());
    Session session(sim->Path());
    ASSERT_EQ(session.Open(), KRNOK);
    sim.reset();
    Record ping({0x10}, 1, 1);
    const KRNRESULT result = session->Execute(&ping, nullptr, 0);
    EXPECT_TRUE(result == KRN_ERR_RECV || result == KRN_ERR_SEND) << KrnResultName(result);
}

// Two threads on one session: every exchange the brick hears is whole (no broken frame, no
// command of one thread inside another's), and each thread gets the replies to its own.
TEST_F(SessionTest, TwoThreadsNeverInterleave) {
    SimOnPty sim(Fast());
    sim.Server().WithBrick([](vimbo::sim::Brick& brick) { brick.SetLight(0x0304); });
    Session session(sim.Path());
    ASSERT_EQ(session.Open(), KRNOK);
    constexpr int kEach = 28;  // sound numbers 0 to 27, each once
    std::vector<Bytes> pollReplies, soundReplies;
    std::thread poller([&] {
        for (int i = 0; i < kEach; ++i) {
            Record poll({0x63, 0x38, 0x01, 0x02}, 3, 3);
            EXPECT_EQ(session->Execute(&poll, nullptr, 0), KRNOK);
            pollReplies.push_back(poll.Reply());
        }
    });
    std::thread player([&] {
        for (int i = 0; i < kEach; i += 2) {
            Record a({0x51, static_cast<uint8_t>(i)}, 1, 1);
            Record b({0x51, static_cast<uint8_t>(i + 1)}, 1, 1);
            a.next = &b;
            EXPECT_EQ(session->ExecuteList(&a, nullptr, 0), KRNOK);
            soundReplies.push_back(a.Reply());
            soundReplies.push_back(b.Reply());
        }
    });
    poller.join();
    player.join();
    for (const Bytes& r : pollReplies) EXPECT_EQ(r, (Bytes{0x9C, 0x04, 0x03}));
    for (const Bytes& r : soundReplies) EXPECT_EQ(r, (Bytes{0xAE}));
    const std::vector<std::string> log = sim.Log();
    ASSERT_EQ(log.size(), 1u + 2 * kEach);
    size_t polls = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        const bool poll = log[i].find(" pollm: 63 38 01 02 -> 9c 04 03") == 6;
        const bool sound = log[i].find(" plays: 51 ") == 6 && log[i].size() == 25;
        EXPECT_TRUE(log[i].rfind("cmd ", 0) == 0 && (poll || sound)) << log[i];
        polls += poll ? 1 : 0;
    }
    EXPECT_EQ(polls, static_cast<size_t>(kEach));
    // A list is never split by the other caller: each pair of sounds sits on adjacent lines.
    for (int n = 0; n < kEach; n += 2) {
        char first[32], second[32];
        std::snprintf(first, sizeof first, " plays: 51 %02x -> ae", n);
        std::snprintf(second, sizeof second, " plays: 51 %02x -> ae", n + 1);
        const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(first) == 6; });
        ASSERT_NE(at, log.end()) << n;
        ASSERT_NE(at + 1, log.end()) << n;
        EXPECT_EQ(at[1].find(second), 6u) << n;
    }
}

TEST_F(SessionTest, RadioVariantWithoutEcho) {
    vimbo::sim::WireOptions options = Fast();
    options.echo = false;
    options.preamble = 4;
    SimOnPty sim(options);
    Session session(sim.Path(), true);
    ASSERT_EQ(session.Open(), KRNOK);
    Record ping({0x10}, 1, 1);
    EXPECT_EQ(session->Execute(&ping, nullptr, 0), KRNOK);
    EXPECT_EQ(ping.Reply(), Bytes{0xEF});
}

// At the protocol's own line speed, a 151-byte reply takes far longer on the wire than the
// fixed margin: the wait must grow with the reply and the speed.
TEST_F(SessionTest, DefaultLineSpeedWaitsLongEnoughForALongReply) {
    unsetenv("VIMBO_BAUD");
    unsetenv("VIMBO_TIMEOUT_MS");
    vimbo::sim::WireOptions options;  // paced at 2400
    SimOnPty sim(options);
    Session session(sim.Path());
    ASSERT_EQ(session->Configure(KRN_CONFIGURE_RETRIES, 0), KRNOK);
    ASSERT_EQ(session.Open(), KRNOK);
    Record poll({0x63, 0x00, 0x01, 150}, 151, 151);
    ASSERT_EQ(session->Execute(&poll, nullptr, 0), KRNOK);
    EXPECT_EQ(poll.replyReceived, 151u);
    EXPECT_EQ(sim.Count("dup"), 0u);
}

TEST_F(SessionTest, DeviceSearchFollowsThePortSetting) {
    Session session("/dev/vimbo-no-such-tower");
    KrnDeviceInfo info{};
    ASSERT_EQ(session->FindFirstDevice(&info), KRNOK);
    EXPECT_STREQ(KrnDevicePath(&info), "/dev/vimbo-no-such-tower");
    EXPECT_EQ(session->OpenDevice(&info), KRN_ERR_NOTFOUND);
    EXPECT_EQ(session->FindNextDevice(&info, &info), KRN_ERR_NOMORE);
    KrnDeviceInfo junk{};
    std::memset(junk.bytes, 'x', sizeof junk.bytes);
    EXPECT_EQ(session->FindNextDevice(&junk, &info), KRN_ERR_BADPARM);
    EXPECT_EQ(session->OpenDevice(&junk), KRN_ERR_BADPARM);
    EXPECT_STREQ(KrnDevicePath(&junk), "");
    EXPECT_EQ(session->FindFirstDevice(nullptr), KRN_ERR_BADPARM);
}

TEST_F(SessionTest, InProcessBrickKeepsItsStateAcrossOpens) {
    Session session("sim");
    ASSERT_EQ(session.Open(), KRNOK);
    Record standalone({0x47, 0x00}, 1, 1);
    ASSERT_EQ(session->Execute(&standalone, nullptr, 0), KRNOK);
    ASSERT_EQ(session->CloseDevice(), KRNOK);
    ASSERT_EQ(session.Open(), KRNOK);
    Record mode({0x63, 0x2A, 0x01, 0x01}, 2, 2);
    ASSERT_EQ(session->Execute(&mode, nullptr, 0), KRNOK);
    EXPECT_EQ(mode.Reply(), (Bytes{0x9C, 0x00}));
    auto records = Download(0, Program(10));
    ASSERT_EQ(session->ExecuteList(records[0].get(), nullptr, 0), KRNOK);
    EXPECT_EQ(records[0]->Reply(), (Bytes{0xDA, 7}));  // not in Power mode
    Record power({0x47, 0x80}, 1, 1);
    ASSERT_EQ(session->Execute(&power, nullptr, 0), KRNOK);
    ASSERT_EQ(session->ExecuteList(records[0].get(), nullptr, 0), KRNOK);
    EXPECT_EQ(records[1]->Reply(), (Bytes{0xBA, 0}));
}

// Two sessions on the one in-process brick would number their commands alike, and the
// brick would take the second's command for a repeat of the first's and not apply it.
TEST_F(SessionTest, InProcessBrickIsOpenToOneSessionAtATime) {
    Session first("sim");
    Session second("sim");
    ASSERT_EQ(first.Open(), KRNOK);
    EXPECT_EQ(second.Open(), KRN_ERR_BUSY);
    ASSERT_EQ(first->CloseDevice(), KRNOK);
    EXPECT_EQ(second.Open(), KRNOK);
}

TEST_F(SessionTest, ObjectsHandOutCountedReferences) {
    IKrnPort* port = KrnPort_RS232_Win32__ThreadSafe::create();
    IKrnProtocol* protocol = KrnProtocol_IR__ThreadSafe::create(port);
    IKrnSession* session = KrnSession__ThreadSafe::create(protocol);
    EXPECT_EQ(port->Release(), 1u);      // the protocol's reference remains
    EXPECT_EQ(protocol->Release(), 1u);  // the session's
    IKrnProtocol* got = nullptr;
    ASSERT_EQ(session->GetProtocol(&got), KRNOK);
    EXPECT_EQ(got, protocol);
    IKrnPort* gotPort = nullptr;
    ASSERT_EQ(got->GetPort(&gotPort), KRNOK);
    EXPECT_EQ(gotPort, port);
    EXPECT_EQ(gotPort->Release(), 1u);
    EXPECT_EQ(got->Release(), 1u);
    EXPECT_EQ(session->GetProtocol(nullptr), KRN_ERR_BADPARM);
    EXPECT_EQ(session->Release(), 0u);
    EXPECT_EQ(KrnProtocol_IR__ThreadSafe::create(nullptr), nullptr);
    EXPECT_EQ(KrnSession__ThreadSafe::create(nullptr), nullptr);
}

}  // namespace
