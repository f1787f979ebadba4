// The server's transport and its ends: frames cut from a stream however it arrives, columns
// in UTF-16, and a server that ends when the editor that started it is gone.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol.h"
#include "session.h"

// Two kinds of test stand side by side here. The framer and protocol tests run library code in the
// test process, on literal input with results worked out by hand. The server end tests start real
// processes, take away one thing the server depends on (the process that started it, the one named
// in initialize, or its input) and wait a limited time for it to end.
extern char** environ;

namespace {

// Everything a framer makes of stream fed in pieces of the given size: bodies, and errors
// as "!error".
std::vector<std::string> Frames(const std::string& stream, size_t piece) {
    lsp::Framer framer;
    std::vector<std::string> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
        framer.Feed(std::string_view(stream).substr(at, piece));
        // One piece can complete several frames, so each Feed is followed by Next until it has
        // nothing: in a piece of 4096 both frames of the first case come at once.
        while (std::optional<lsp::Framer::Frame> frame = framer.Next()) {
            frames.push_back(frame->error.empty() ? frame->body : "!" + frame->error);
        }
    }
    return frames;
}

TEST(FramerTest, FramesComeOutWholeHoweverTheStreamIsCut) {
    struct Case {
        const char* stream;
        std::vector<std::string> frames;
    };
    // In the fifth case the length is two short: the body is "{", the left-over "}}" gives one
    // error, and reading resumes at the next Content-Length, which yields "1".
    const Case cases[] = {
        {"Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]", {"{}", "[1]"}},
        {"content-length:2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", {"{}"}},
        {"\r\n\r\nContent-Length: 0\r\n\r\n", {""}},
        {"Content-Length: x\r\n\r\nContent-Length: 2\r\n\r\n{}", {"!Content-Length is not a number", "{}"}},
        {"Content-Length: 1\r\n\r\n{}}Content-Length: 1\r\n\r\n1",
         {"{", "!header without Content-Length (bytes before the next header dropped)", "1"}},
        {"Content-Length: 99999999999\r\n\r\n", {"!body of 99999999999 bytes is longer than the limit"}},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
            EXPECT_EQ(Frames(c.stream, piece), c.frames) << c.stream << " in pieces of " << piece;
        }
    }
}

TEST(FramerTest, ABodyTooLongIsSkippedAndTheNextFrameIsRead) {
    const size_t length = lsp::kMaxBody + 1;
    lsp::Framer framer;
    framer.Feed("Content-Length: " + std::to_string(length) + "\r\n\r\n");
    EXPECT_FALSE(framer.Next()->error.empty());
    framer.Feed(std::string(length, 'x'));
    // The refused body is swallowed without a frame or a second error; taken as header bytes, it
    // would spoil the frame that follows.
    EXPECT_FALSE(framer.Next().has_value());
    framer.Feed("Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(framer.Next()->body, "{}");
}

TEST(ProtocolTest, ColumnsCountUtf16UnitsAndUrisEscape) {
    const std::string line = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, e acute (2 bytes), an emoji (4 bytes), z
    // In bytes, a is at 0, the e acute at 1, the emoji at 3 and z at 7. In UTF-16 units they are
    // at 0, 1, 2 and 4, as the emoji takes two.
    EXPECT_EQ(lsp::Utf16Column(line, 3), 2);
    EXPECT_EQ(lsp::Utf16Column(line, 7), 4);
    EXPECT_EQ(lsp::ByteColumn(line, 4), 7);
    // A column past the end gives the line's length, 8 bytes.
    EXPECT_EQ(lsp::ByteColumn(line, 99), 8);
    EXPECT_EQ(lsp::UriOf("/tmp/a b/c#.asm"), "file:///tmp/a%20b/c%23.asm");
    EXPECT_EQ(lsp::PathOf("file:///tmp/a%20b/c%23.asm"), "/tmp/a b/c#.asm");
    EXPECT_EQ(lsp::PathOf("file://localhost/x.asm"), "/x.asm");
    EXPECT_FALSE(lsp::PathOf("untitled:Untitled-1").has_value());
    EXPECT_EQ(lsp::LineOf("one\r\ntwo\nthree", 1), "two");
}

// The exit status of pid once it ended within seconds, else -1.
int WaitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        // waitpid gives 0 while the child runs. The status is returned raw, so an exit with 1
        // comes back as 256.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(ServerEndTest, TheServerEndsWithTheProcessThatStartedIt) {
    // The server is started by a middle process that then dies; this test adopts the orphan,
    // so that it can see it end. Its input stays open all the while.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int input[2];
    int report[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        char* argv[] = {const_cast<char*>(VIMBO_LSP_PATH), nullptr};
        pid_t server = -1;
        if (posix_spawn(&server, VIMBO_LSP_PATH, &actions, nullptr, argv, environ) != 0) _exit(1);
        if (write(report[1], &server, sizeof server) != sizeof server) _exit(1);
        pause();
        _exit(0);
    }
    pid_t server = -1;
    ASSERT_EQ(read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WaitFor(server, 0), -1) << "the server ended before its parent";
    kill(middle, SIGKILL);
    // Once the middle process is reaped, the server has passed to this one as subreaper, and
    // waitpid can see it end.
    waitpid(middle, nullptr, 0);
    const int status = WaitFor(server, 5);
    EXPECT_NE(status, -1) << "the server outlived the process that started it";
    if (status == -1) kill(server, SIGKILL);
    close(input[1]);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ServerEndTest, TheServerEndsWhenTheEditorOfInitializeIsGone) {
    lsp_test::TempFolder folder;
    pid_t editor = -1;
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(posix_spawn(&editor, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    lsp_test::ServerProcess server(folder.Path());
    // The test itself started the server and stays alive with the input open, so it is the loss of
    // processId that has to end it.
    server.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                 {"params", {{"processId", editor}, {"capabilities", lsp_test::json::object()}}}});
    ASSERT_TRUE(server.Receive().has_value());
    EXPECT_FALSE(server.Wait(1500).has_value()) << "the server ended while the editor was there";
    kill(editor, SIGKILL);
    // A killed child stays as a zombie, its pid still in use, until it is reaped; the server could
    // take it for a living editor.
    waitpid(editor, nullptr, 0);
    EXPECT_EQ(server.Wait(5000), 1);
}

TEST(ServerEndTest, TheEndOfItsInputEndsTheServer) {
    lsp_test::TempFolder folder;
    lsp_test::ServerProcess server(folder.Path());
    server.CloseInput();
    EXPECT_EQ(server.Wait(5000), 1);
}

}  // namespace
