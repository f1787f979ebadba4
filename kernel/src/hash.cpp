// The string-keyed hash table: fixed-size entries with the key inline, chained per bucket.
#include "hash.h"

#include <algorithm>
#include <cstring>
#include <new>

// A count below 1 is refused because the constructor divides by it; the trailing parentheses on
// the array start every chain as null.
HashTable* HashTable::Create(int32_t bucketCount) {
    if (bucketCount < 1) {
        return nullptr;
    }
    HashEntry** buckets = new (std::nothrow) HashEntry*[bucketCount]();
    if (buckets == nullptr) {
        return nullptr;
    }
    HashTable* table = new (std::nothrow) HashTable(bucketCount, buckets);
    if (table == nullptr) {
        delete[] buckets;
    }
    return table;
}

// For a count of 1 the sum wraps to 0, and BucketOf then yields bucket 0 for every hash, which is
// still right.
HashTable::HashTable(int32_t bucketCount, HashEntry** buckets)
    : m_bucketCount(bucketCount),
      m_buckets(buckets),
      m_reciprocal(UINT64_MAX / static_cast<uint32_t>(bucketCount) + 1) {}

// Each live entry hangs in exactly one bucket chain and removed ones only in the spare list, so
// these two walks delete every entry once; the index by hash points at the same entries and is not
// walked.
HashTable::~HashTable() {
    for (int32_t i = 0; i < m_bucketCount; ++i) {
        for (HashEntry* entry = m_buckets[i]; entry != nullptr;) {
            HashEntry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
    while (m_spare != nullptr) {
        HashEntry* next = m_spare->next;
        delete m_spare;
        m_spare = next;
    }
    delete[] m_buckets;
}

void HashTable::Release(HashEntry* entry) {
    Unindex(entry);
    entry->next = m_spare;
    m_spare = entry;
}

// The links both ways let an entry leave its index chain without a search. An entry with no
// predecessor is the head of its chain, which is found again from the stored hash, so that must be
// unchanged since Link.
void HashTable::Unindex(HashEntry* entry) {
    if (entry->previousByHash != nullptr) {
        entry->previousByHash->nextByHash = entry->nextByHash;
    } else {
        m_byHash[IndexOf(entry->hash)] = entry->nextByHash;
    }
    if (entry->nextByHash != nullptr) entry->nextByHash->previousByHash = entry->previousByHash;
}

// Only the characters that Compare looks at are hashed: hashing the whole key would put two
// names that agree in their first 56 characters into different chains, so they would be one
// symbol or two depending on their tails.
uint32_t HashTable::FullHash(const char* key) {
    // Each step doubles the sum and adds the character: "ab" gives 97, then 98 + 2 * 97 = 292.
    // Different names can share a hash, so an equal hash still needs Compare.
    uint32_t h = 0;
    const char* const end = key + HASH_KEY_LENGTH;
    for (const char* p = key; p != end && *p != '\0'; ++p) {
        h = Step(h, *p);
    }
    return h;
}

// The remainder equals what BucketOf computes for the same count, so the result can serve as the
// bucket argument of Lookup.
uint32_t HashTable::Hash(const char* key, int32_t bucketCount) {
    return FullHash(key) % static_cast<uint32_t>(bucketCount);
}

// Returning the link rather than the entry lets Remove unhook the head of a chain and a later
// entry in the same way.
HashEntry** HashTable::Find(const char* key, uint32_t hash, uint32_t bucket) {
    HashEntry** link = &m_buckets[bucket];
    while (*link != nullptr && ((*link)->hash != hash || Compare(key, (*link)->key) != 0)) {
        link = &(*link)->next;
    }
    return link;
}

// A bounded comparison of its own: names are short, and a library call costs more than they do.
int HashTable::Compare(const char* key, const char* entryKey) {
    for (int32_t i = 0; i < HASH_KEY_LENGTH; ++i) {
        const unsigned char a = static_cast<unsigned char>(key[i]);
        const unsigned char b = static_cast<unsigned char>(entryKey[i]);
        if (a != b) return a - b;
        if (a == '\0') return 0;
    }
    return 0;
}

// A key already present keeps its old value.
int HashTable::Insert(const char* key, void* value) {
    const uint32_t hash = FullHash(key);
    if (*Find(key, hash, BucketOf(hash)) != nullptr) {
        return HASH_NOT_DONE;
    }
    return Link(key, static_cast<int32_t>(::strnlen(key, HASH_KEY_LENGTH)), hash, value);
}

// No duplicate check happens here: a second entry for the same name would go in front of the older
// one and hide it from lookups.
int HashTable::InsertMatched(const MatchedName& name, void* value) {
    return Link(name.text, std::min(name.length, HASH_KEY_LENGTH), name.hash, value);
}

int HashTable::Link(const char* key, int32_t copied, uint32_t hash, void* value) {
    // A spare entry is reused before memory is asked for, and every field is set again below. When
    // allocation fails, neither the chains nor the index have been touched.
    HashEntry* entry = m_spare;
    if (entry != nullptr) {
        m_spare = entry->next;
    } else if ((entry = new (std::nothrow) HashEntry) == nullptr) {
        return HASH_NO_MEMORY;
    }
    // Bounded copy: NUL-padded, unterminated when the key fills all 56 characters.
    std::memset(entry->key, 0, HASH_KEY_LENGTH);
    std::memcpy(entry->key, key, static_cast<size_t>(copied));
    entry->value = value;
    entry->hash = hash;
    const uint32_t bucket = BucketOf(hash);
    entry->next = m_buckets[bucket];
    m_buckets[bucket] = entry;
    HashEntry*& indexed = m_byHash[IndexOf(hash)];
    entry->nextByHash = indexed;
    entry->previousByHash = nullptr;
    if (indexed != nullptr) indexed->previousByHash = entry;
    indexed = entry;
    return HASH_OK;
}

int HashTable::Remove(const char* key) {
    const uint32_t hash = FullHash(key);
    HashEntry** link = Find(key, hash, BucketOf(hash));
    HashEntry* entry = *link;
    if (entry == nullptr) {
        return HASH_NOT_DONE;
    }
    *link = entry->next;
    Release(entry);
    return HASH_OK;
}

// A bucket other than -1 is used as an index unchecked, so it must lie below the bucket count; a
// key that belongs to another bucket is not found.
void* HashTable::Lookup(const char* key, int32_t bucket) {
    const uint32_t hash = FullHash(key);
    const uint32_t index =
        bucket == -1 ? BucketOf(hash) : static_cast<uint32_t>(bucket);
    const HashEntry* entry = *Find(key, hash, index);
    return entry != nullptr ? entry->value : nullptr;
}

// The predicate sees the entry while it is still linked. After a removal link stays where it is,
// as it already points at the following entry; removed entries count as visited too.
int32_t HashTable::RemoveIf(HashPredicate predicate, void* user) {
    int32_t visited = 0;
    for (int32_t i = 0; i < m_bucketCount; ++i) {
        for (HashEntry** link = &m_buckets[i]; *link != nullptr;) {
            HashEntry* entry = *link;
            ++visited;
            if (predicate(entry, entry->value, user) != 0) {
                *link = entry->next;
                Release(entry);
            } else {
                link = &entry->next;
            }
        }
    }
    return visited;
}
