// A small string-keyed hash table that stores one pointer per key; the symbol table of a
// translation is one of these.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr int32_t HASH_KEY_LENGTH = 56;

// Results of Insert and Remove.
inline constexpr int HASH_OK = 0;
inline constexpr int HASH_NOT_DONE = -1;  // Insert: key present; Remove: key absent
inline constexpr int HASH_NO_MEMORY = -2;  // Insert: no entry could be made

struct HashEntry {
    char key[HASH_KEY_LENGTH];  // bounded copy: unterminated at 56 characters or more
    void* value;                // never owned by the table
    uint32_t hash;              // the key's hash before it is reduced to a bucket
    HashEntry* next;            // next entry of the same chain
    HashEntry* nextByHash;      // the table's index of entries by hash, a chain each way
    HashEntry* previousByHash;
};

// A name the scanner matched: its characters (none a NUL), the length, and the hash of the
// first HASH_KEY_LENGTH of them, made while the name was read. Lookups read the text in words
// of eight bytes, so it must stay readable up to the next multiple of eight after those
// characters, as the scanner's buffer does.
struct MatchedName {
    const char* text;
    int32_t length;
    uint32_t hash;
};

// Answers non-zero to have the entry removed; it has dealt with the value itself then.
using HashPredicate = int (*)(HashEntry* entry, void* value, void* user);

class HashTable final {
public:
    // A new table with all chains empty, or null when memory runs out.
    static HashTable* Create(int32_t bucketCount);
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    // Releases every entry and the chains, never the values.
    ~HashTable();

    // The bucket of key: its first 56 characters hashed, bytes taken as signed.
    virtual uint32_t Hash(const char* key, int32_t bucketCount);
    // 0 when key and entryKey agree in their first 56 characters.
    virtual int Compare(const char* key, const char* entryKey);
    virtual int Insert(const char* key, void* value);
    virtual int Remove(const char* key);
    // The value of key, or null; bucket -1 means key's own bucket.
    virtual void* Lookup(const char* key, int32_t bucket);
    // As Lookup in the name's own bucket: the scanner knows a name's length and has made its
    // hash while reading it, and the name's readable bytes let it be compared eight at a time.
    // Inline, as the scanner asks it for every identifier.
    void* LookupMatched(const MatchedName& name) {
        const int32_t compared = name.length < HASH_KEY_LENGTH ? name.length : HASH_KEY_LENGTH;
        for (const HashEntry* entry = m_byHash[IndexOf(name.hash)]; entry != nullptr; entry = entry->nextByHash) {
            if (entry->hash == name.hash && SamePrefix(entry->key, name.text, compared) &&
                (compared == HASH_KEY_LENGTH || entry->key[compared] == '\0')) {
                return entry->value;
            }
        }
        return nullptr;
    }
    // As Insert for a name that LookupMatched has just not found: nothing is searched or
    // hashed again. The name's text need only hold its length.
    int InsertMatched(const MatchedName& name, void* value);
    // One character more of a key's hash, the character taken as signed: the scanner makes a
    // name's hash with it as it reads the name.
    static constexpr uint32_t Step(uint32_t h, char c) { return static_cast<uint32_t>(static_cast<int8_t>(c)) + 2u * h; }
    // The hash Hash reduces to a bucket, and the one a MatchedName carries. Keys that Compare
    // finds equal have equal hashes, so an entry whose hash differs is passed over without
    // comparing its key.
    static uint32_t FullHash(const char* key);
    // Asks predicate about every entry, bucket 0 first; returns the number of entries visited,
    // the kept ones too, as this operation of the table always has.
    virtual int32_t RemoveIf(HashPredicate predicate, void* user);

private:
    HashTable(int32_t bucketCount, HashEntry** buckets);
    // Whether the first count bytes of a and b agree, count up to HASH_KEY_LENGTH, where both
    // may be read to the next multiple of eight: eight bytes at a time, the last word under a
    // mask, with no loop over its bytes.
    static bool SamePrefix(const char* a, const char* b, int32_t count) {
        int32_t i = 0;
        uint64_t x = 0;
        uint64_t y = 0;
        for (; i + 8 <= count; i += 8) {
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            if (x != y) return false;
        }
        if (i == count) return true;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const unsigned rest = 8u * static_cast<unsigned>(count - i);
        const uint64_t mask = std::endian::native == std::endian::little ? ~uint64_t{0} >> (64 - rest)
                                                                         : ~uint64_t{0} << (64 - rest);
        return ((x ^ y) & mask) == 0;
    }
    // The link in the chain of bucket that points at key's entry, or the chain's null end.
    HashEntry** Find(const char* key, uint32_t hash, uint32_t bucket);
    // Puts a new entry for the first copied characters of key at the head of its chain.
    int Link(const char* key, int32_t copied, uint32_t hash, void* value);
    // Keeps a removed entry for the next Insert: the labels of each block come and go.
    void Release(HashEntry* entry);
    // hash modulo the bucket count, by a multiplication: every identifier of a source is
    // looked up, and a division would be the slowest step of that.
    uint32_t BucketOf(uint32_t hash) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_reciprocal * hash) * m_bucketCount) >> 64);
    }

    // The index's chain of a hash: its top bits after a multiplication, which mixes in every
    // character the hash saw.
    static uint32_t IndexOf(uint32_t hash) { return (hash * 0x9E3779B1u) >> (32 - INDEX_BITS); }
    void Unindex(HashEntry* entry);

    int32_t m_bucketCount;
    HashEntry** m_buckets;
    uint64_t m_reciprocal;  // 2^64 / bucket count, rounded up
    HashEntry* m_spare = nullptr;  // removed entries, linked by next
    // Every entry once more, in many more chains than the buckets: the scanner looks up each
    // identifier, and a short chain, most often empty for a name that is no symbol, answers
    // sooner. Lookups by name walk these; everything else works on the buckets.
    static constexpr uint32_t INDEX_BITS = 8;
    HashEntry* m_byHash[1u << INDEX_BITS] = {};
};
