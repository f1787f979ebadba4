// VimboDOS's result file: opened before the assembly without losing what it holds, and
// emptied only once the assembly is known not to have read it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "registry.h"

namespace console {

// Opens path for writing, creating it when it is missing but leaving an existing file's
// bytes alone; null when it cannot be written. The caller closes it.
FILE* OpenResultFile(const char* path);

// Empties a result file that is a regular file (a device has nothing to empty); false when
// that failed.
bool EmptyResultFile(FILE* file);

// The include files' registry of a run, which notes every file the assembly opened through it.
class WatchedRegistry final : public CRegistry {
public:
    explicit WatchedRegistry(IncludeSearch search = {}) : m_files(std::move(search)) {}
    bool Acquire(const char* name, void** out) override;
    void Release(const char* name) override;

    // Whether the assembly opened the file that is open as file (the same file by any name).
    bool HasRead(FILE* file) const;

private:
    struct FileId {
        dev_t device;
        ino_t inode;
    };

    CFileRegistry m_files;
    std::vector<FileId> m_read;
};

}  // namespace console
