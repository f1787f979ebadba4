// The reference-counted name table through which the assembler opens include files, and
// its file-opening subclass that the tools pass to translate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int REGISTRY_BUCKETS = 37;
inline constexpr unsigned long REGISTRY_NAME_LENGTH = 32;
// Read positions a CFileRegistry entry keeps for users that acquire a name in use again.
inline constexpr int32_t REGISTRY_SAVED_POSITIONS = 32;

// One registered name; one heap block per name, owned by the registry.
struct RegistryEntry {
    char name[REGISTRY_NAME_LENGTH];  // bounded copy: NUL-padded, unterminated at 32 or more
    void* value;                      // in CFileRegistry an IReader*; never owned by CRegistry
    RegistryEntry* next;              // next entry of the same bucket
    int32_t refCount;                 // references taken by Lookup and Acquire
    // The whole name: names that agree in their first 32 characters stay two names.
    std::unique_ptr<char[]> fullName;
    // CFileRegistry: where reference k + 1 (k >= 1) found the shared reader, so that the user
    // before it reads on from there once reference k + 1 is released.
    long savedPositions[REGISTRY_SAVED_POSITIONS];
    // CFileRegistry: the path the file was opened from, the name itself or FOLDER/name.
    std::string foundAt;
};

using RegistryVisitor = void (*)(RegistryEntry* entry, void* value, int32_t refCount, void* user);

// The assembler calls Acquire and Release through this order of operations.
class CRegistry {
public:
    CRegistry() = default;
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // A bounded comparison of at most count characters; 0 when equal.
    virtual int Compare(const char* a, const char* b, unsigned long count);
    // The bucket of name, 0..36.
    virtual int Hash(const char* name);
    // The entry of name in bucket (-1: name's own bucket), or null.
    virtual RegistryEntry* Find(const char* name, int bucket);
    // A new entry at the head of bucket, value unset, or null when memory runs out.
    virtual RegistryEntry* Insert(const char* name, int bucket);
    virtual ~CRegistry();
    // False when the name is present (its value kept) or no entry could be made.
    virtual bool Add(const char* name, void* value);
    // False when the name is absent or referenced.
    virtual bool Set(const char* name, void* value);
    // True when the name is gone afterwards; false while it is referenced.
    virtual bool Remove(const char* name);
    // Counts a reference to the name's value, registering defaultValue when it is new.
    virtual void* Lookup(const char* name, void* defaultValue);
    // Counts a reference and stores the value in *out; false when the name is absent.
    virtual bool Acquire(const char* name, void** out);
    virtual void Release(const char* name);
    virtual int32_t GetRefCount(const char* name);
    // Visits every entry, bucket 0 to 36, each chain from its head.
    virtual void ForEach(RegistryVisitor visit, void* user);

private:
    RegistryEntry* m_buckets[REGISTRY_BUCKETS] = {};
};

// The folders a file registry searches besides the current folder, the VIMBO_INCLUDE
// folders and the kit's data folder.
struct IncludeSearch {
    std::vector<std::string> folders;  // after the current folder, before VIMBO_INCLUDE
    std::string sourcePath;            // the source being assembled: its folder comes last
};

// Opens an include file on its first Acquire, shares that one reader among all users of
// the name, and closes and deletes it on the last Release. A name acquired while it is in
// use is a source included inside itself: Release of that reference puts the shared reader
// back where the user before it was reading. A relative name that cannot be opened from the
// current folder is looked for in the search's folders, the folders of the VIMBO_INCLUDE
// setting, the kit's data folder and last the folder of the search's source, in this order.
class CFileRegistry final : public CRegistry {
public:
    CFileRegistry() = default;
    explicit CFileRegistry(IncludeSearch search);
    ~CFileRegistry() override;
    // *out receives a CTextFileReader that the registry owns, or null on failure.
    bool Acquire(const char* name, void** out) override;
    void Release(const char* name) override;
    // The path the file of name was opened from while name is in use, else null.
    const char* FoundAt(const char* name);

private:
    IncludeSearch m_search;
};
