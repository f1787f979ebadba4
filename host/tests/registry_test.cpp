// The registry's reference counts, and include files opened, shared and closed through the
// file registry, from the current folder or the VIMBO_INCLUDE folders.
#include "registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "streams.h"

namespace {

namespace fs = std::filesystem;

// Checks that a registry maps whole names to pointers with a use count, and that its file-opening
// variant hands every user of a name the same reader. The plain tests store addresses from this
// shared array, whose numbers are never read, so comparing pointers tells which entry was found.
// The file tests write small files below a temporary folder, acquire them by name, read them
// through the returned reader and release them. Acquire and Release must balance: most file tests
// end by walking the registry to see that nothing is left.
int values[4];

// Rewinds first, so the result is the whole text wherever the reader stood, and leaves the reader
// at its end. With a shared reader this moves the position for the other users of that name too.
std::string ReadAll(IReader* reader) {
    std::string text;
    char c;
    reader->Rewind();
    while (reader->Read(&c, 1) == 1) {
        text += c;
    }
    return text;
}

struct Visit {
    std::string name;
    void* value;
    int32_t refCount;
};

// Takes a snapshot in the order ForEach visits. The names are copied into strings, so the result
// stays valid after entries are released. The callback captures nothing, so the vector reaches it
// through the user pointer.
std::vector<Visit> Entries(CRegistry& registry) {
    std::vector<Visit> seen;
    registry.ForEach(
        [](RegistryEntry* entry, void* value, int32_t refCount, void* user) {
            static_cast<std::vector<Visit>*>(user)->push_back(
                {entry->fullName.get(), value, refCount});
        },
        &seen);
    return seen;
}

// Two names that agree in their first 32 characters and fall into the same bucket: the
// last character weighs least in the hash, so a difference of 37 there keeps the bucket.
std::pair<std::string, std::string> CollidingNames(CRegistry& registry, const std::string& stem) {
    // 'A' is 65 and 65 + 37 is 102, 'f', so a stem "x" gives "x.hA" and "x.hf". The stem needs at
    // least 30 characters for the first 32 to agree, as the two sharing ".h" fill the rest. The
    // checks below stop a changed hash from quietly turning the callers into tests without a
    // collision.
    std::pair<std::string, std::string> names{stem + ".hA", stem + ".h" + static_cast<char>('A' + 37)};
    EXPECT_EQ(names.first.compare(0, 32, names.second, 0, 32), 0);
    EXPECT_EQ(registry.Hash(names.first.c_str()), registry.Hash(names.second.c_str()));
    return names;
}

// Add leaves an entry at count 0 and refuses a name that exists. Set and Remove work only while
// the count is 0, so both fail between the Lookup and the Release. For an absent name they differ:
// Set fails, while Remove reports success because the name is gone either way.
TEST(RegistryTest, AddSetRemoveRespectReferences) {
    CRegistry registry;
    ASSERT_TRUE(registry.Add("a", &values[0]));
    EXPECT_FALSE(registry.Add("a", &values[1]));
    EXPECT_EQ(registry.Lookup("a", nullptr), &values[0]);  // now referenced once
    EXPECT_FALSE(registry.Set("a", &values[2]));
    EXPECT_FALSE(registry.Remove("a"));
    EXPECT_EQ(registry.GetRefCount("a"), 1);
    registry.Release("a");
    EXPECT_TRUE(registry.Set("a", &values[2]));
    EXPECT_FALSE(registry.Set("b", &values[2]));
    EXPECT_TRUE(registry.Remove("a"));
    EXPECT_TRUE(registry.Remove("a"));  // absent
    EXPECT_TRUE(Entries(registry).empty());
}

// Lookup with a default adds the name if it is absent and counts one use in either case, so the
// second default is ignored and &values[0] stays. Two lookups and one Acquire give 3.
TEST(RegistryTest, LookupRegistersTheDefaultAndCounts) {
    CRegistry registry;
    EXPECT_EQ(registry.Lookup("n", &values[0]), &values[0]);
    EXPECT_EQ(registry.GetRefCount("n"), 1);
    EXPECT_EQ(registry.Lookup("n", &values[1]), &values[0]);
    EXPECT_EQ(registry.GetRefCount("n"), 2);
    void* out = nullptr;
    EXPECT_TRUE(registry.Acquire("n", &out));
    EXPECT_EQ(out, &values[0]);
    EXPECT_EQ(registry.GetRefCount("n"), 3);
    // Unlike Lookup, Acquire has no default to register, so an unknown name fails. GetRefCount
    // gives 0 for such a name, which alone does not tell it from an unused entry.
    EXPECT_FALSE(registry.Acquire("m", &out));
    registry.Release("m");  // nothing to release
    EXPECT_EQ(registry.GetRefCount("m"), 0);
    // Four releases against a count of 3 end at -1. In the plain registry an entry also outlives
    // its last release, otherwise the count would read 0 here.
    for (int i = 0; i < 4; ++i) {
        registry.Release("n");
    }
    EXPECT_EQ(registry.GetRefCount("n"), -1);  // no lower limit
}

// The negative characters pin the arithmetic. "\xFF" gives h = -1, as unsigned 4294967295, and
// that mod 37 is 6. For "a\xFF" it is 2 * 97 - 1 = 193, and 193 mod 37 is 8. Unsigned characters
// or a signed remainder would give other buckets, or a negative index.
TEST(RegistryTest, HashLiesInTheBucketRangeAndTakesBytesAsSigned) {
    struct Case {
        const char* name;
        int bucket;  // by hand: h = 2h + c with c signed, unsigned h mod 37
    };
    const Case cases[] = {{"", 0}, {"a", 23}, {"\xFF", 6}, {"a\xFF", 8}, {"\xE9\xE9x", 26},
                          {"\x80\x80\x80\x80", 11}};
    CRegistry registry;
    for (const Case& c : cases) {
        EXPECT_EQ(registry.Hash(c.name), c.bucket) << c.name;
        EXPECT_TRUE(registry.Add(c.name, &values[0]));
    }
    EXPECT_EQ(Entries(registry).size(), std::size(cases));
}

// A new entry goes to the head of its chain, so bucket 0 yields "o", "J", "" in reverse order of
// adding. Buckets follow by number, so "a" (23) comes before "ab" (33) although it was added
// later.
TEST(RegistryTest, ForEachWalksBucketsInOrderAndChainsFromTheHead) {
    CRegistry registry;
    // "a" is in bucket 23, "ab" in 33; "", "J" (74) and "o" (111) all in bucket 0.
    ASSERT_TRUE(registry.Add("ab", &values[0]));
    ASSERT_TRUE(registry.Add("a", &values[1]));
    ASSERT_TRUE(registry.Add("", &values[2]));
    ASSERT_TRUE(registry.Add("J", &values[3]));
    ASSERT_TRUE(registry.Add("o", &values[3]));
    std::vector<std::string> order;
    for (const Visit& v : Entries(registry)) {
        order.push_back(v.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"o", "J", "", "a", "ab"}));
}

TEST(RegistryTest, NamesEqualInFirst32CharactersStayTwoNames) {
    CRegistry registry;
    const auto [first, second] = CollidingNames(registry, std::string(32, 'x'));
    ASSERT_TRUE(registry.Add(first.c_str(), &values[0]));
    ASSERT_TRUE(registry.Add(second.c_str(), &values[1]));
    void* out = nullptr;
    // The second name was added last, so it is the head of the shared chain. Had names been
    // compared by their first 32 characters, the Add above would already have failed as a
    // duplicate.
    ASSERT_TRUE(registry.Acquire(second.c_str(), &out));
    EXPECT_EQ(out, &values[1]);
    EXPECT_EQ(registry.GetRefCount(first.c_str()), 0);
    // The walk has to pass the second name, which is in use, to reach the first. A match on the
    // shared stem would stop at that entry and refuse the removal.
    EXPECT_TRUE(registry.Remove(first.c_str()));
    EXPECT_EQ(registry.GetRefCount(second.c_str()), 1);
}

// Include files in a temporary folder that is also the current folder of the test.
class FileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep test programs running side by side, and the tests within
        // one, out of each other's files.
        m_dir = fs::temp_directory_path() /
               ("vimbo-registry-" + std::to_string(::getpid()) + "-" + info->name());
        fs::create_directories(m_dir);
        // Must be saved before the switch, since TearDown leaves the temporary folder through it
        // before deleting that folder.
        m_previous = fs::current_path();
        fs::current_path(m_dir);
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);  // no user configuration file
        unsetenv("VIMBO_INCLUDE");
    }
    void TearDown() override {
        unsetenv("VIMBO_INCLUDE");
        unsetenv("XDG_CONFIG_HOME");
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }
    // Creates the folders on the way, so names such as "a/both.h" work. The stream is a temporary
    // that closes at the end of its statement, so the content is on file before the test opens it.
    void Write(const fs::path& name, const std::string& content) {
        fs::create_directories((m_dir / name).parent_path());
        std::ofstream(m_dir / name) << content;
    }
    // Wraps Acquire and checks its contract on every call: true goes with a reader, false with
    // null. The cast from void* is right only because the file registry stores its values as
    // IReader pointers.
    IReader* Acquire(CFileRegistry& registry, const std::string& name) {
        void* out = &values[0];  // must be overwritten, with null on failure
        const bool found = registry.Acquire(name.c_str(), &out);
        EXPECT_EQ(found, out != nullptr) << name;
        return static_cast<IReader*>(out);
    }

    fs::path m_dir;
    fs::path m_previous;
};

TEST_F(FileRegistryTest, UsersOfOneNameShareOneReaderUntilTheLastRelease) {
    Write("vimbodef.h", "#define A 1\n");
    CFileRegistry registry;
    IReader* first = Acquire(registry, "vimbodef.h");
    ASSERT_NE(first, nullptr);
    IReader* second = Acquire(registry, "vimbodef.h");
    EXPECT_EQ(second, first);
    EXPECT_EQ(registry.GetRefCount("vimbodef.h"), 2);
    EXPECT_STREQ(first->GetName(), "vimbodef.h");

    // The first of two releases only lowers the count, so the reader and the name it holds stay
    // valid. The second removes the entry, unlike in the plain registry, where an entry remains at
    // count 0.
    registry.Release(first->GetName());
    EXPECT_EQ(registry.GetRefCount("vimbodef.h"), 1);
    EXPECT_EQ(ReadAll(second), "#define A 1\n");  // still open

    registry.Release("vimbodef.h");
    EXPECT_TRUE(Entries(registry).empty());
    IReader* reopened = Acquire(registry, "vimbodef.h");  // a new reader from the start
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(registry.GetRefCount("vimbodef.h"), 1);
    registry.Release("vimbodef.h");
    EXPECT_TRUE(Entries(registry).empty());
}

// A name acquired again while in use is a source included inside itself (directly or
// through another): each release gives the user before it back its own read position.
TEST_F(FileRegistryTest, ReleaseOfANestedUseRestoresTheOuterPosition) {
    Write("self.h", "abcdef");
    CFileRegistry registry;
    IReader* outer = Acquire(registry, "self.h");
    ASSERT_NE(outer, nullptr);
    char c = 0;
    ASSERT_EQ(outer->Read(&c, 1), 1u);
    IReader* middle = Acquire(registry, "self.h");
    ASSERT_EQ(middle, outer);
    middle->Rewind();
    ASSERT_EQ(middle->Read(&c, 1), 1u);
    ASSERT_EQ(middle->Read(&c, 1), 1u);
    IReader* inner = Acquire(registry, "self.h");
    EXPECT_EQ(ReadAll(inner), "abcdef");

    // All three pointers are the same reader, now at position 6. This release puts it back to 2,
    // where the middle user had read "ab", so 'c' follows. The next puts it back to 1, where the
    // outer user had read "a", so 'b' follows. Releases must therefore run in the reverse order of
    // the acquires.
    registry.Release("self.h");
    ASSERT_EQ(middle->Read(&c, 1), 1u);
    EXPECT_EQ(c, 'c');
    registry.Release("self.h");
    ASSERT_EQ(outer->Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
    registry.Release("self.h");
    EXPECT_TRUE(Entries(registry).empty());
}

TEST_F(FileRegistryTest, MissingFileLeavesNoEntry) {
    CFileRegistry registry;
    EXPECT_EQ(Acquire(registry, "absent.h"), nullptr);
    EXPECT_TRUE(Entries(registry).empty());
    // Releasing after a failed Acquire is allowed and must not create an entry with a negative
    // count.
    registry.Release("absent.h");
    EXPECT_TRUE(Entries(registry).empty());
}

TEST_F(FileRegistryTest, LongNamesSharingTheir32CharacterStemReadTheirOwnFiles) {
    CFileRegistry registry;
    const auto [first, second] = CollidingNames(registry, std::string(34, 'i'));
    Write(first, "first\n");
    Write(second, "second\n");
    IReader* one = Acquire(registry, first);
    IReader* two = Acquire(registry, second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(ReadAll(two), "second\n");
    EXPECT_EQ(ReadAll(one), "first\n");
    // The argument is the reader's own name, passed in the call that ends its last use. The other
    // reader, in the same bucket, must stay open with its count of 1.
    registry.Release(two->GetName());
    EXPECT_EQ(registry.GetRefCount(first.c_str()), 1);
    EXPECT_EQ(ReadAll(one), "first\n");
    registry.Release(one->GetName());
    EXPECT_TRUE(Entries(registry).empty());
}

TEST_F(FileRegistryTest, IncludeFoldersAreSearchedInOrderAfterTheCurrentFolder) {
    Write("a/both.h", "from a\n");
    Write("b/both.h", "from b\n");
    Write("b/only_b.h", "only b\n");
    Write("here.h", "current\n");
    Write("a/here.h", "not this\n");
    // Mixes the forms a folder list can take: a folder that does not exist, an absolute path, an
    // empty item between two colons, and a relative path with a trailing slash. None of them may
    // stop the search, so only_b.h is still found in the last one.
    const std::string folders = "missing:" + (m_dir / "a").string() + "::b/";
    setenv("VIMBO_INCLUDE", folders.c_str(), 1);
    struct Case {
        const char* name;
        const char* content;  // null: found nowhere
    };
    const Case cases[] = {
        {"both.h", "from a\n"},
        {"only_b.h", "only b\n"},
        {"here.h", "current\n"},
        {"nowhere.h", nullptr},
    };
    CFileRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IReader* reader = Acquire(registry, c.name);
        if (c.content == nullptr) {
            EXPECT_EQ(reader, nullptr);
            registry.Release(c.name);
            continue;
        }
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(ReadAll(reader), c.content);
        EXPECT_STREQ(reader->GetName(), c.name);  // so that its Release finds the entry
        registry.Release(reader->GetName());
    }
    EXPECT_TRUE(Entries(registry).empty());
}

// A tool's own folders (bytr's -I) come before VIMBO_INCLUDE, the source's folder after
// every other, so whatever the current folder or VIMBO_INCLUDE holds is found first.
TEST_F(FileRegistryTest, GivenFoldersComeBeforeTheSettingAndTheSourceFolderLast) {
    Write("here.h", "current\n");
    Write("i/here.h", "not this\n");
    Write("i/both.h", "from i\n");
    Write("v/both.h", "not this\n");
    Write("v/vs.h", "from v\n");
    Write("src/vs.h", "not this\n");
    Write("src/own.h", "from src\n");
    Write("j/own.h", "from j\n");
    setenv("VIMBO_INCLUDE", "v", 1);
    struct Case {
        const char* name;
        const char* content;  // null: found nowhere
        const char* foundAt;
    };
    const Case cases[] = {
        {"here.h", "current\n", "here.h"},
        {"both.h", "from i\n", "i/both.h"},
        {"vs.h", "from v\n", "v/vs.h"},
        {"own.h", "from j\n", "j/own.h"},
    };
    // The search order is the current folder, i, missing, j, v, and then src, taken from the path
    // of the source. For vs.h it passes i and j and stops at v, before src. The source file itself
    // need not exist.
    CFileRegistry registry(IncludeSearch{{"i", "missing", "j/"}, "src/p.asm"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IReader* reader = Acquire(registry, c.name);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(ReadAll(reader), c.content);
        EXPECT_STREQ(reader->GetName(), c.name);
        // The reader keeps the name as asked for, while FoundAt gives the path that was opened.
        // The folder "j/" must not yield a doubled slash.
        EXPECT_STREQ(registry.FoundAt(c.name), c.foundAt);
        registry.Release(reader->GetName());
        EXPECT_EQ(registry.FoundAt(c.name), nullptr);
    }

    // Only the source's folder has it; a source in the current folder adds no folder.
    CFileRegistry fromSource(IncludeSearch{{}, "src/p.asm"});
    // VIMBO_INCLUDE is still "v" here, but that folder has no own.h, so the search reaches src.
    IReader* reader = Acquire(fromSource, "own.h");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(reader), "from src\n");
    EXPECT_STREQ(fromSource.FoundAt("own.h"), "src/own.h");
    fromSource.Release("own.h");
    CFileRegistry here(IncludeSearch{{}, "p.asm"});
    EXPECT_EQ(Acquire(here, "own.h"), nullptr);
    here.Release("own.h");
    EXPECT_TRUE(Entries(here).empty());
}

TEST_F(FileRegistryTest, WithoutIncludeFoldersOnlyTheCurrentFolderCounts) {
    Write("sub/inc.h", "x\n");
    CFileRegistry registry;
    // Subfolders are not searched; the file is reached only by naming its path from the current
    // folder.
    EXPECT_EQ(Acquire(registry, "inc.h"), nullptr);
    IReader* reader = Acquire(registry, "sub/inc.h");
    ASSERT_NE(reader, nullptr);
    registry.Release("sub/inc.h");
    EXPECT_TRUE(Entries(registry).empty());
}

}  // namespace
