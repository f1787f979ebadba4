// A small string-keyed hash table that stores one pointer per key; the symbol table of a
// translation is one of these.
#pragma once

#include <cstdint>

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
    // As Lookup in key's own bucket, for a key of length characters none of which is a NUL:
    // the scanner knows a name's length, so neither hashing nor comparing looks for its end.
    void* LookupName(const char* key, int32_t length);
    // As Insert for a key of length characters without a NUL that LookupName has just not
    // found: nothing is searched or hashed twice.
    int InsertName(const char* key, int32_t length, void* value);
    // Asks predicate about every entry, bucket 0 first; returns the number of entries visited.
    virtual int32_t RemoveIf(HashPredicate predicate, void* user);

private:
    HashTable(int32_t bucketCount, HashEntry** buckets);
    // The hash Hash reduces to a bucket. Keys that Compare finds equal have equal hashes, so
    // an entry whose hash differs is passed over without comparing its key.
    static uint32_t FullHash(const char* key);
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

    int32_t m_bucketCount;
    HashEntry** m_buckets;
    uint64_t m_reciprocal;  // 2^64 / bucket count, rounded up
    HashEntry* m_spare = nullptr;  // removed entries, linked by next
};
