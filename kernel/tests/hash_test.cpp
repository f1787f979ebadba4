// The string-keyed hash table: bucket choice, inline keys of 56 characters, removal.
#include "hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TableDeleter {
    void operator()(HashTable* table) const { delete table; }
};
using Table = std::unique_ptr<HashTable, TableDeleter>;

Table MakeTable(int32_t buckets = 37) {
    Table table(HashTable::Create(buckets));
    EXPECT_NE(table, nullptr);
    return table;
}

int values[8];

// A name as the scanner hands one to the table: followed in its buffer by more text, which a
// lookup may read but must not count, and with the hash the scanner makes while reading it.
class Matched {
public:
    Matched(const std::string& text, size_t length) : m_buffer(text + std::string(64, '~')), m_length(length) {
        for (size_t i = 0; i < std::min<size_t>(length, HASH_KEY_LENGTH); ++i) m_hash = HashTable::Step(m_hash, text[i]);
    }
    explicit Matched(const std::string& text) : Matched(text, text.size()) {}
    operator MatchedName() const { return {m_buffer.c_str(), static_cast<int32_t>(m_length), m_hash}; }

private:
    std::string m_buffer;
    size_t m_length;
    uint32_t m_hash = 0;
};

struct BucketCase {
    const char* key;
    uint32_t bucket;  // worked out by hand: h = c + 2h with c signed, then h mod 37
};

TEST(HashTableTest, BytesAboveSevenBitCountAsNegative) {
    const BucketCase cases[] = {
        {"", 0},
        {"a", 23},
        {"ab", 33},
        {"\xFF", 6},          // 0xFFFFFFFF, not 255
        {"a\xFF", 8},         // 2 * 97 - 1
        {"\xE9\xE9x", 26},    // wraps below zero
    };
    Table table = MakeTable();
    for (const BucketCase& c : cases) {
        EXPECT_EQ(table->Hash(c.key, 37), c.bucket) << c.key;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(table->Insert(cases[i].key, &values[i]), HASH_OK) << cases[i].key;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(table->Lookup(cases[i].key, -1), &values[i]) << cases[i].key;
        EXPECT_EQ(table->Lookup(cases[i].key, static_cast<int32_t>(cases[i].bucket)), &values[i]);
    }
}

// Insert, Lookup and Remove find an entry in the bucket that Hash names, whatever the count
// of buckets and however large the key's hash.
TEST(HashTableTest, EntriesLiveInTheBucketHashNames) {
    const char* const keys[] = {"a", "speed", "\xFF\xFF\xFF\xFF", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~x"};
    for (const int32_t buckets : {1, 2, 3, 7, 37, 1000, 65537}) {
        Table table = MakeTable(buckets);
        for (size_t i = 0; i < std::size(keys); ++i) {
            ASSERT_EQ(table->Insert(keys[i], &values[i]), HASH_OK) << keys[i];
        }
        for (size_t i = 0; i < std::size(keys); ++i) {
            const auto bucket = static_cast<int32_t>(table->Hash(keys[i], buckets));
            ASSERT_LT(bucket, buckets);
            EXPECT_EQ(table->Lookup(keys[i], bucket), &values[i]) << buckets << " " << keys[i];
            EXPECT_EQ(table->LookupMatched(Matched(keys[i])), &values[i]);
        }
        for (const char* key : keys) {
            EXPECT_EQ(table->Remove(key), HASH_OK) << buckets << " " << key;
        }
    }
}

TEST(HashTableTest, InsertOfPresentKeyKeepsFirstValue) {
    Table table = MakeTable();
    ASSERT_EQ(table->Insert("speed", &values[0]), HASH_OK);
    EXPECT_EQ(table->Insert("speed", &values[1]), HASH_NOT_DONE);
    EXPECT_EQ(table->Lookup("speed", -1), &values[0]);
    EXPECT_EQ(table->Lookup("spee", -1), nullptr);
    EXPECT_EQ(table->Lookup("speed2", -1), nullptr);
}

TEST(HashTableTest, RemoveTakesOnlyTheNamedKey) {
    Table table = MakeTable(1);  // one chain, so removal must find the key inside it
    ASSERT_EQ(table->Insert("a", &values[0]), HASH_OK);
    ASSERT_EQ(table->Insert("b", &values[1]), HASH_OK);
    ASSERT_EQ(table->Insert("c", &values[2]), HASH_OK);
    EXPECT_EQ(table->Remove("b"), HASH_OK);
    EXPECT_EQ(table->Remove("b"), HASH_NOT_DONE);
    EXPECT_EQ(table->Lookup("a", -1), &values[0]);
    EXPECT_EQ(table->Lookup("b", -1), nullptr);
    EXPECT_EQ(table->Lookup("c", -1), &values[2]);
}

TEST(HashTableTest, KeysEqualInFirst56CharactersAreOneKey) {
    // Tails of different lengths and bytes: hashed whole, these would land in different chains.
    const std::string stem(56, 'k');
    const std::string first = stem + "A";
    const std::string second = stem + "Bxyz";
    Table table = MakeTable();
    ASSERT_EQ(table->Insert(first.c_str(), &values[0]), HASH_OK);
    EXPECT_EQ(table->Insert(second.c_str(), &values[1]), HASH_NOT_DONE);
    EXPECT_EQ(table->Lookup(second.c_str(), -1), &values[0]);
    EXPECT_EQ(table->Lookup(stem.c_str(), -1), &values[0]);
    EXPECT_EQ(table->Lookup(stem.substr(1).c_str(), -1), nullptr);  // 55 characters differ
    EXPECT_EQ(table->Compare(first.c_str(), second.c_str()), 0);
}

TEST(HashTableTest, KeysOfOneHashStayApart) {
    // 2 * 'a' + 'b' == 2 * 'b' + '`': the same hash before any bucket is chosen.
    Table table = MakeTable();
    ASSERT_EQ(table->Hash("ab", 1 << 30), table->Hash("b`", 1 << 30));
    ASSERT_EQ(table->Insert("ab", &values[0]), HASH_OK);
    ASSERT_EQ(table->Insert("b`", &values[1]), HASH_OK);
    EXPECT_EQ(table->Lookup("ab", -1), &values[0]);
    EXPECT_EQ(table->Lookup("b`", -1), &values[1]);
    EXPECT_EQ(table->Remove("ab"), HASH_OK);
    EXPECT_EQ(table->Lookup("ab", -1), nullptr);
    EXPECT_EQ(table->Lookup("b`", -1), &values[1]);
}

// The scanner's lookup of a name it has matched, whose end it knows, answers as Lookup does.
TEST(HashTableTest, LookupMatchedAgreesWithLookup) {
    const std::string stem(56, 'k');
    Table table = MakeTable();
    ASSERT_EQ(table->Insert("ab", &values[0]), HASH_OK);
    ASSERT_EQ(table->Insert("b`", &values[1]), HASH_OK);  // the hash of "ab"
    ASSERT_EQ(table->Insert((stem + "A").c_str(), &values[2]), HASH_OK);
    ASSERT_EQ(table->Insert(stem.substr(1).c_str(), &values[3]), HASH_OK);
    ASSERT_EQ(table->Insert("\x01\xFF", &values[4]), HASH_OK);  // 2 * 1 - 1: the hash of "\x01"
    const std::string keys[] = {"ab",     "b`", "a", "abc", "", stem, stem + "Bxyz", stem.substr(1), stem.substr(2),
                                "\x01", "\x01\xFF"};
    for (const std::string& key : keys) {
        EXPECT_EQ(table->LookupMatched(Matched(key)), table->Lookup(key.c_str(), -1)) << key;
    }
    // Only the given length counts: the text after it is the rest of the scanner's buffer.
    EXPECT_EQ(table->LookupMatched(Matched("abc", 2)), &values[0]);
    EXPECT_EQ(table->LookupMatched(Matched("abc", 1)), nullptr);
}

// Many more keys than chains of the table's index, some removed by key and some by predicate,
// and removed entries reused: every lookup of a matched name agrees with Lookup afterwards.
TEST(HashTableTest, LookupMatchedAgreesWithLookupAfterRemovals) {
    Table table = MakeTable();
    std::vector<std::string> keys;
    std::vector<int> slots(600);
    for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(i * 7919));
    for (int i = 0; i < 600; ++i) ASSERT_EQ(table->Insert(keys[i].c_str(), &slots[i]), HASH_OK);
    for (int i = 0; i < 600; i += 3) ASSERT_EQ(table->Remove(keys[i].c_str()), HASH_OK);
    table->RemoveIf([](HashEntry*, void* value, void* user) {
        const auto index = static_cast<int*>(value) - static_cast<std::vector<int>*>(user)->data();
        return index % 5 == 0 ? 1 : 0;
    }, &slots);
    for (int i = 0; i < 600; i += 6) ASSERT_EQ(table->Insert(("again" + keys[i]).c_str(), &slots[i]), HASH_OK);
    for (int i = 0; i < 600; ++i) {
        for (const std::string& key : {keys[i], "again" + keys[i]}) {
            const void* expected = table->Lookup(key.c_str(), -1);
            EXPECT_EQ(table->LookupMatched(Matched(key)), expected) << key;
            EXPECT_EQ(expected != nullptr, key == keys[i] ? i % 3 != 0 && i % 5 != 0 : i % 6 == 0) << key;
        }
    }
}

// A removed entry is kept for the next key, which must not find anything of the old one.
TEST(HashTableTest, KeyInsertedAfterARemovalIsItsOwn) {
    Table table = MakeTable();
    ASSERT_EQ(table->Insert("a_longer_name", &values[0]), HASH_OK);
    ASSERT_EQ(table->Remove("a_longer_name"), HASH_OK);
    ASSERT_EQ(table->Insert("a", &values[1]), HASH_OK);
    EXPECT_EQ(table->Lookup("a_longer_name", -1), nullptr);
    EXPECT_EQ(table->Lookup("a", -1), &values[1]);
    EXPECT_EQ(table->Remove("a_longer_name"), HASH_NOT_DONE);
}

int RemoveOdd(HashEntry*, void* value, void* user) {
    auto* seen = static_cast<std::vector<int*>*>(user);
    seen->push_back(static_cast<int*>(value));
    return (static_cast<int*>(value) - values) % 2;
}

TEST(HashTableTest, RemoveIfCountsKeptAndRemovedEntries) {
    Table table = MakeTable(3);
    const char* keys[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(table->Insert(keys[i], &values[i]), HASH_OK);
    }
    std::vector<int*> seen;
    EXPECT_EQ(table->RemoveIf(RemoveOdd, &seen), 5);
    EXPECT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table->Lookup(keys[i], -1), i % 2 ? nullptr : &values[i]) << keys[i];
    }
    seen.clear();
    EXPECT_EQ(table->RemoveIf(RemoveOdd, &seen), 3);
}

}  // namespace
