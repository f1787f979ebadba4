// The registry's hash table of named, reference-counted values, and the file registry that
// opens include files through it.
#include "registry.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installed.h"
#include "settings.h"
#include "streams.h"

namespace {

void FreeChain(RegistryEntry* entry) {
    while (entry != nullptr) {
        // The next pointer has to be read before the entry holding it is deleted.
        RegistryEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}

// The folder part of a path, without its last slash; empty when the path names none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Every folder searched after the current one, in order: the search's own, the VIMBO_INCLUDE
// folders, the kit's data folder, which holds vimbodef.h, and the folder of the source.
std::vector<std::string> SearchFolders(const IncludeSearch& search) {
    std::vector<std::string> folders = search.folders;
    const std::string setting = vimbo::Setting(vimbo::kIncludeSetting, "");
    std::string_view rest = setting;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        folders.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // The program's folder is a real one, so its ".." can go: make and editors get plain paths.
    folders.push_back(std::filesystem::path(vimbo::DataFolder()).lexically_normal().string());
    folders.push_back(FolderOf(search.sourcePath));
    return folders;
}

// Opens name from the current folder, else from the first search folder that has it, and
// stores the path it opened in foundAt. The reader keeps name itself, so that its GetName
// finds the registry entry again.
bool OpenInclude(CTextFileReader& reader, const char* name, const IncludeSearch& search, std::string& foundAt) {
    try {
        if (reader.Open(name)) {
            foundAt = name;
            return true;
        }
        if (name[0] == '/') {
            return false;
        }
        for (const std::string& folder : SearchFolders(search)) {
            if (folder.empty()) {
                continue;
            }
            std::string path = folder;
            if (path.back() != '/') {
                path += '/';
            }
            path += name;
            if (reader.Open(path.c_str())) {
                if (reader.SetName(name)) {
                    foundAt = path;
                    return true;
                }
                reader.Close();
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory while searching: the name is simply not found.
        reader.Close();
    }
    return false;
}

}  // namespace

int CRegistry::Compare(const char* a, const char* b, unsigned long count) {
    return std::strncmp(a, b, count);
}

int CRegistry::Hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        // Each byte is taken as signed on every platform and the sum wraps at 32 bits. For \"ab\"
        // it is 2 * 97 + 98 = 292, then reduced to a bucket number.
        h = 2u * h + static_cast<uint32_t>(static_cast<int8_t>(*p));
    }
    return static_cast<int>(h % REGISTRY_BUCKETS);
}

RegistryEntry* CRegistry::Find(const char* name, int bucket) {
    // Callers that already have the bucket pass it to save hashing twice; -1 asks for it to be
    // worked out here.
    if (bucket == -1) {
        bucket = Hash(name);
    }
    // Whole names: two include files whose names share 32 characters must not share a reader.
    const unsigned long length = std::strlen(name) + 1;
    for (RegistryEntry* entry = m_buckets[bucket]; entry != nullptr; entry = entry->next) {
        if (Compare(name, entry->fullName.get(), length) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// Puts a new entry at the head of its chain with no users. It does not look for duplicates, so
// callers must have had Find fail first. Null means memory ran out, and nothing was added.
RegistryEntry* CRegistry::Insert(const char* name, int bucket) {
    if (bucket == -1) {
        bucket = Hash(name);
    }
    auto* entry = new (std::nothrow) RegistryEntry{};
    if (entry == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(name) + 1;
    entry->fullName.reset(new (std::nothrow) char[length]);
    if (entry->fullName == nullptr) {
        delete entry;
        return nullptr;
    }
    std::memcpy(entry->fullName.get(), name, length);
    // Bounded copy: NUL-padded, unterminated when the name fills all 32 characters.
    std::memset(entry->name, 0, REGISTRY_NAME_LENGTH);
    std::memcpy(entry->name, name, ::strnlen(name, REGISTRY_NAME_LENGTH));
    entry->next = m_buckets[bucket];
    entry->refCount = 0;
    m_buckets[bucket] = entry;
    return entry;
}

CRegistry::~CRegistry() {
    for (RegistryEntry* head : m_buckets) {
        // Frees the entries and their names, not the values, which belong to whoever stored them.
        FreeChain(head);
    }
}

bool CRegistry::Add(const char* name, void* value) {
    const int bucket = Hash(name);
    if (Find(name, bucket) != nullptr) {
        // Also false when memory runs out, so a failed Add leaves the value with the caller.
        return false;
    }
    RegistryEntry* entry = Insert(name, bucket);
    if (entry == nullptr) {
        return false;
    }
    entry->value = value;
    return true;
}

bool CRegistry::Set(const char* name, void* value) {
    RegistryEntry* entry = Find(name, -1);
    // A value in use cannot be replaced, as its users may still hold the old pointer.
    if (entry == nullptr || entry->refCount != 0) {
        return false;
    }
    entry->value = value;
    return true;
}

bool CRegistry::Remove(const char* name) {
    const unsigned long length = std::strlen(name) + 1;
    // Walks the links rather than the entries, so that removing the first entry of a chain and one
    // further on are the same assignment.
    for (RegistryEntry** link = &m_buckets[Hash(name)]; *link != nullptr; link = &(*link)->next) {
        RegistryEntry* entry = *link;
        if (Compare(name, entry->fullName.get(), length) != 0) {
            continue;
        }
        if (entry->refCount != 0) {
            // The only failure is an entry that still has users; a name that is not there counts
            // as removed.
            return false;
        }
        *link = entry->next;
        delete entry;
        return true;
    }
    return true;
}

// Counts the caller as a user, so a Release must follow. A stored value wins over defaultValue; a
// missing name is added with defaultValue.
void* CRegistry::Lookup(const char* name, void* defaultValue) {
    const int bucket = Hash(name);
    if (RegistryEntry* entry = Find(name, bucket)) {
        ++entry->refCount;
        return entry->value;
    }
    if (RegistryEntry* entry = Insert(name, bucket)) {
        entry->value = defaultValue;
        entry->refCount = 1;
    }
    // Reached too when the entry could not be made: the caller gets its default, but nothing is
    // registered or counted.
    return defaultValue;
}

bool CRegistry::Acquire(const char* name, void** out) {
    RegistryEntry* entry = Find(name, -1);
    if (entry == nullptr) {
        // out is left as it was when the name is unknown.
        return false;
    }
    ++entry->refCount;
    if (out != nullptr) {
        *out = entry->value;
    }
    return true;
}

void CRegistry::Release(const char* name) {
    if (RegistryEntry* entry = Find(name, -1)) {
        --entry->refCount;
    }
}

int32_t CRegistry::GetRefCount(const char* name) {
    const RegistryEntry* entry = Find(name, -1);
    return entry == nullptr ? 0 : entry->refCount;
}

void CRegistry::ForEach(RegistryVisitor visit, void* user) {
    for (RegistryEntry* head : m_buckets) {
        for (RegistryEntry* entry = head; entry != nullptr; entry = entry->next) {
            // The entry's next pointer is read after the visit, so the visitor must not remove the
            // entry it is given.
            visit(entry, entry->value, entry->refCount, user);
        }
    }
}

CFileRegistry::CFileRegistry(IncludeSearch search) : m_search(std::move(search)) {}

// Readers still registered now belong to unbalanced Acquire calls; they are left alone.
CFileRegistry::~CFileRegistry() = default;

namespace {

CTextFileReader* ReaderOf(const RegistryEntry* entry) {
    // Goes back through IReader* because Acquire stored that pointer type; a void* must be cast
    // back to the type it came from.
    return static_cast<CTextFileReader*>(static_cast<IReader*>(entry->value));
}

}  // namespace

bool CFileRegistry::Acquire(const char* name, void** out) {
    if (RegistryEntry* entry = Find(name, -1)) {
        const int32_t users = entry->refCount;
        if (users >= 1 && users <= REGISTRY_SAVED_POSITIONS) {
            entry->savedPositions[users - 1] = ReaderOf(entry)->Position();
        }
        return CRegistry::Acquire(name, out);
    }
    if (out != nullptr) {
        *out = nullptr;
    }
    auto* reader = new (std::nothrow) CTextFileReader;
    if (reader == nullptr) {
        return false;
    }
    IReader* shared = reader;
    std::string foundAt;
    if (!OpenInclude(*reader, name, m_search, foundAt) || !Add(name, shared)) {
        reader->Close();
        delete reader;
        return false;
    }
    RegistryEntry* entry = Find(name, -1);
    ++entry->refCount;
    entry->foundAt = std::move(foundAt);
    if (out != nullptr) {
        *out = shared;
    }
    return true;
}

void CFileRegistry::Release(const char* name) {
    // The count is lowered first: the lookup, slot number and test for the last user below all
    // rely on the new value.
    CRegistry::Release(name);
    RegistryEntry* entry = Find(name, -1);
    if (entry == nullptr) {
        return;
    }
    CTextFileReader* reader = ReaderOf(entry);
    const int32_t users = entry->refCount;
    if (users >= 1 && users <= REGISTRY_SAVED_POSITIONS) {
        reader->SetPosition(entry->savedPositions[users - 1]);
    }
    if (users != 0) {
        return;
    }
    // Remove succeeds because the count is now 0. It comes before the delete, so the table never
    // holds a deleted reader and name stays usable even if it is the reader's own string.
    Remove(name);
    reader->Close();
    delete reader;
}

const char* CFileRegistry::FoundAt(const char* name) {
    const RegistryEntry* entry = Find(name, -1);
    return entry == nullptr ? nullptr : entry->foundAt.c_str();
}
