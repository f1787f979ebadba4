// Readers and writers over memory, real files and an already open standard output.
#include "streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test case, removed afterwards.
class TempDir {
public:
    // The test name is part of the path, and current_test_info() is null outside a running test,
    // so objects of this class must be created inside a test body.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() /
                ("vimbo-streams-" + std::to_string(::getpid()) + "-" + info->name());
        fs::create_directories(m_path);
    }
    // Also runs when a failed ASSERT leaves the test early, so no files stay behind.
    ~TempDir() { fs::remove_all(m_path); }
    std::string Write(const std::string& name, const std::string& content) const {
        const fs::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Gives an empty string for a missing file as well as for an empty one, so a comparison with
// non-empty text also proves that the file exists.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads from the current position without rewinding; the clone tests rely on this to see what is
// left.
std::string ReadAll(IReader& reader) {
    std::string text;
    char c;
    while (reader.Read(&c, 1) == 1) {
        text += c;
    }
    return text;
}

// A request for more than remains delivers nothing and does not move. "ab" read by 3 stays at 0,
// and "abcde" read by 2 stops at 4 with the last byte unread. File readers differ: they return a
// short count at the end.
TEST(MemoryReaderTest, ReadsAreServedWholeOrNotAtAll) {
    struct Case {
        const char* text;
        unsigned long count;
        std::vector<unsigned long> results;  // of successive reads
        int32_t endPosition;
    };
    const Case cases[] = {
        {"", 1, {0}, 0},
        {"ab", 1, {1, 1, 0}, 2},
        {"ab", 3, {0, 0}, 0},
        {"ab", 2, {2, 0}, 2},  // exactly what remains
        {"abcde", 2, {2, 2, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + std::to_string(c.count));
        CMemoryReader reader;
        ASSERT_TRUE(reader.Open(c.text));
        for (unsigned long expected : c.results) {
            char buffer[8] = {};
            EXPECT_EQ(reader.Read(buffer, c.count), expected);
        }
        EXPECT_EQ(reader.Position(), c.endPosition);
    }
}

TEST(MemoryReaderTest, ReadDeliversTheTextInOrder) {
    CMemoryReader reader;
    ASSERT_TRUE(reader.SetName("Proof"));
    ASSERT_TRUE(reader.Open("task 0\n\xFF"));
    // The byte 0xFF equals -1 as a signed char, the usual value of EOF, and must still arrive as
    // data.
    EXPECT_EQ(ReadAll(reader), "task 0\n\xFF");
    EXPECT_STREQ(reader.GetName(), "Proof");
    EXPECT_EQ(reader.GetSize(), 8);
    EXPECT_TRUE(reader.Rewind());
    EXPECT_EQ(reader.Position(), 0);
    char two[2];
    ASSERT_EQ(reader.Read(two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "ta");
}

// The end itself is a valid position, so 2 + 3 = 5 succeeds and 2 + 4 fails, and a refused skip
// leaves the position at 2. The extreme deltas catch a check that adds first and overflows. Where
// long has 64 bits they also catch one that cuts the delta to 32 bits, as LONG_MIN would become 0
// and pass.
TEST(MemoryReaderTest, SkipStaysWithinTheText) {
    struct Case {
        long delta;
        bool ok;
        int32_t position;  // from position 2 of a 5-byte text
    };
    const Case cases[] = {{0, true, 2},  {3, true, 5},   {4, false, 2}, {-2, true, 0},
                          {-3, false, 2}, {LONG_MAX, false, 2}, {LONG_MIN, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        CMemoryReader reader;
        ASSERT_TRUE(reader.Open("abcde"));
        ASSERT_TRUE(reader.Skip(2));
        EXPECT_EQ(reader.Skip(c.delta), c.ok);
        EXPECT_EQ(reader.Position(), c.position);
    }
}

TEST(MemoryReaderTest, ClosedReaderFailsQuietly) {
    CMemoryReader reader;
    char c;
    EXPECT_EQ(reader.Read(&c, 1), 0u);
    // Even a skip of 0 fails without a text, so success always means that something is open.
    EXPECT_FALSE(reader.Skip(0));
    EXPECT_EQ(reader.GetHandle(), nullptr);

    ASSERT_TRUE(reader.SetName("Proof"));
    ASSERT_TRUE(reader.Open("x"));
    EXPECT_TRUE(reader.Close());
    // Close drops the name along with the text, so a pointer taken from GetName must not be used
    // afterwards.
    EXPECT_EQ(reader.GetName(), nullptr);
    EXPECT_EQ(reader.Read(&c, 1), 0u);
    EXPECT_EQ(reader.GetSize(), 0);
}

// The clone starts at the original's position, 1, and moves on its own from there: reading "bc"
// from it leaves the original at 1. Text and name are separate copies, so the clone outlives the
// original's Close. The caller deletes it.
TEST(MemoryReaderTest, CloneHasItsOwnCopiesAndPosition) {
    CMemoryReader reader;
    ASSERT_TRUE(reader.SetName("Proof"));
    ASSERT_TRUE(reader.Open("abc"));
    ASSERT_TRUE(reader.Skip(1));
    CMemoryReader* clone = reader.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->GetHandle(), reader.GetHandle());
    EXPECT_NE(clone->GetName(), reader.GetName());
    EXPECT_STREQ(clone->GetName(), "Proof");
    EXPECT_EQ(ReadAll(*clone), "bc");
    EXPECT_EQ(reader.Position(), 1);
    reader.Close();
    EXPECT_STREQ(static_cast<const char*>(clone->GetHandle()), "abc");
    delete clone;

    // A reader that was never opened can be cloned too; the result is a real object without text
    // or name, not null.
    CMemoryReader empty;
    CMemoryReader* emptyClone = empty.Clone();
    ASSERT_NE(emptyClone, nullptr);
    EXPECT_EQ(emptyClone->GetHandle(), nullptr);
    EXPECT_EQ(emptyClone->GetName(), nullptr);
    delete emptyClone;
}

TEST(FileReaderTest, MissingFileLeavesReaderClosedWithItsName) {
    TempDir dir;
    const std::string missing = dir.File("absent.asm");
    CTextFileReader reader;
    EXPECT_FALSE(reader.Open(missing.c_str()));
    // The name survives a failed Open, so the caller can still report which file it was. Close
    // clears it and succeeds although nothing was open.
    EXPECT_STREQ(reader.GetName(), missing.c_str());
    EXPECT_EQ(reader.GetHandle(), nullptr);
    char c;
    EXPECT_EQ(reader.Read(&c, 1), 0u);
    EXPECT_FALSE(reader.Rewind());
    EXPECT_FALSE(reader.Skip(1));
    // A closed file reader reports -1, whereas a closed memory reader reports 0.
    EXPECT_EQ(reader.GetSize(), -1);
    EXPECT_TRUE(reader.Close());
    EXPECT_EQ(reader.GetName(), nullptr);
}

// Only a regular file is a source: a folder would read as empty, /dev/zero would never end,
// and opening a pipe without a writer would wait for one. Writers may still open devices.
TEST(FileReaderTest, OnlyRegularFilesOpenForReading) {
    TempDir dir;
    const std::string folder = dir.File("inc");
    fs::create_directories(folder);
    const std::string pipe = dir.File("pipe");
    // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the test
    // rather than fail it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {folder, folder + "/", std::string("/dev/zero"), std::string("/dev/null"), pipe}) {
        CTextFileReader text;
        EXPECT_FALSE(text.Open(path.c_str())) << path;
        EXPECT_EQ(text.GetHandle(), nullptr) << path;
        CFileReader binary;
        EXPECT_FALSE(binary.Open(path.c_str())) << path;
        EXPECT_EQ(binary.GetHandle(), nullptr) << path;
    }
    CFileWriter sink;
    ASSERT_TRUE(sink.Open("/dev/null"));
    EXPECT_TRUE(sink.Write("x", 1));
    EXPECT_TRUE(sink.Close());
}

TEST(FileReaderTest, ReadSkipRewindAndSizeOnARealFile) {
    TempDir dir;
    const std::string path = dir.Write("prog.asm", "0123456789");
    CFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_TRUE(reader.OwnsFile());
    char buffer[16] = {};
    EXPECT_EQ(reader.Read(buffer, 3), 3u);
    // Finding the size must restore the position. After 3 bytes the next one read is '3', which
    // brings the position to 4; going back 2 leaves it at 2, and the 8 bytes from there are
    // "23456789".
    EXPECT_EQ(reader.GetSize(), 10);
    EXPECT_EQ(reader.Read(buffer, 1), 1u);  // the size did not move the position
    EXPECT_EQ(buffer[0], '3');
    EXPECT_TRUE(reader.Skip(-2));
    EXPECT_EQ(reader.Read(buffer, 16), 8u);  // short count at the end
    EXPECT_EQ(std::string(buffer, 8), "23456789");
    EXPECT_TRUE(reader.Rewind());
    EXPECT_EQ(ReadAll(reader), "0123456789");
    EXPECT_TRUE(reader.Close());
}

TEST(FileReaderTest, CloneOfTextReaderIsBinaryReaderSharingTheStream) {
    TempDir dir;
    const std::string path = dir.Write("inc.h", "abcdef");
    CTextFileReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    // Called through the interface, as code holding only an IReader would do. The cast down
    // afterwards gives access to OwnsFile.
    IReader* clone = static_cast<IReader&>(reader).Clone();
    ASSERT_NE(clone, nullptr);
    auto* fileClone = static_cast<CFileReader*>(clone);
    // typeid on a polymorphic object gives its dynamic type, so this fails if the clone were a
    // CTextFileReader.
    EXPECT_EQ(typeid(*fileClone), typeid(CFileReader));
    EXPECT_EQ(clone->GetHandle(), reader.GetHandle());
    EXPECT_FALSE(fileClone->OwnsFile());
    EXPECT_STREQ(clone->GetName(), path.c_str());
    EXPECT_NE(clone->GetName(), reader.GetName());

    // The clone reads 'a' and the original then reads 'b'. Because the clone does not own the
    // stream, its Close only lets go of it; it can be used only as long as the original keeps the
    // file open.
    char c;
    ASSERT_EQ(clone->Read(&c, 1), 1u);
    ASSERT_EQ(reader.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');  // one shared position
    EXPECT_TRUE(clone->Close());
    delete fileClone;
    EXPECT_EQ(ReadAll(reader), "cdef");  // the original is still open
    EXPECT_TRUE(reader.Close());
}

TEST(FileWriterTest, WritesARealFileAndReportsItsName) {
    TempDir dir;
    const std::string path = dir.File("out.lst");
    CTextFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str()));
    EXPECT_STREQ(writer.GetName(), path.c_str());
    EXPECT_TRUE(writer.Write("abc", 3));
    // Writing zero bytes counts as success.
    EXPECT_TRUE(writer.Write("", 0));
    EXPECT_TRUE(writer.Rewind());
    // Rewind moves the position without cutting the file, so "X" replaces only the 'a' and "bc"
    // remains.
    EXPECT_TRUE(writer.Write("X", 1));
    EXPECT_TRUE(writer.Close());
    // Read back only after Close, since buffered output may not have reached the file before that.
    EXPECT_EQ(Slurp(path), "Xbc");

    CFileWriter blocked;
    // Open does not create missing folders.
    EXPECT_FALSE(blocked.Open(dir.File("no/such/folder/out.lst").c_str()));
    EXPECT_FALSE(blocked.Write("a", 1));
}

TEST(FileWriterTest, NeverOpenedWriterDiscardsEverything) {
    CFileWriter writer;
    // Writing without a file reports failure instead of crashing, and so do Skip and Rewind, while
    // Close still succeeds.
    EXPECT_FALSE(writer.Write("a", 1));
    EXPECT_FALSE(writer.Skip(0));
    EXPECT_FALSE(writer.Rewind());
    EXPECT_EQ(writer.GetHandle(), nullptr);
    EXPECT_TRUE(writer.Close());
}

TEST(FileWriterTest, WrapsStandardOutputWithoutClosingIt) {
    TempDir dir;
    const std::string path = dir.File("stdout.txt");
    // Anything still buffered has to go to the real output now, or it would end up in the file
    // after the switch.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, which is put back at the end of the test.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    ASSERT_EQ(::dup2(target, STDOUT_FILENO), STDOUT_FILENO);
    ::close(target);

    bool closed = false;
    bool stillOpen = false;
    {
        // The inner block destroys the writer before the final write, so its destructor is tested
        // for leaving stdout open as well as its Close.
        CTextFileWriter writer(stdout);
        EXPECT_EQ(writer.GetHandle(), stdout);
        EXPECT_FALSE(writer.OwnsFile());
        EXPECT_TRUE(writer.Write("to stdout\n", 10));
        CFileWriter* clone = writer.Clone();
        ASSERT_NE(clone, nullptr);
        EXPECT_TRUE(clone->Write("clone\n", 6));
        EXPECT_TRUE(clone->Close());
        delete clone;
        closed = writer.Close();
        EXPECT_EQ(writer.GetHandle(), nullptr);
    }
    // Standard output still takes writes after the writer and its clone are gone.
    stillOpen = std::fputs("after\n", stdout) >= 0 && std::fflush(stdout) == 0;

    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Both results are checked only now, because a failure message printed during the redirection
    // would go into the file.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stillOpen);
    // The writer, its clone and fputs share one stdio stream, so the texts stand in call order.
    // The fflush above moved them to the file before the descriptor was switched back.
    EXPECT_EQ(Slurp(path), "to stdout\nclone\nafter\n");
}

}  // namespace
