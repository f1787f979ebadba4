// Opening the result file without emptying it, and telling whether the assembly read it.
#include "result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "streams.h"

namespace console {

FILE* OpenResultFile(const char* path) {
    // Without O_TRUNC: a result file that an include turns out to be must still hold the
    // program when the run refuses it.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool EmptyResultFile(FILE* file) {
    struct stat info{};
    if (fstat(fileno(file), &info) != 0) {
        return false;
    }
    return !S_ISREG(info.st_mode) || ftruncate(fileno(file), 0) == 0;
}

bool WatchedRegistry::Acquire(const char* name, void** out) {
    void* value = nullptr;
    const bool acquired = m_files.Acquire(name, &value);
    if (acquired && value != nullptr) {
        FILE* file = static_cast<FILE*>(static_cast<IReader*>(value)->GetHandle());
        struct stat info{};
        if (file != nullptr && fstat(fileno(file), &info) == 0) {
            m_read.push_back({info.st_dev, info.st_ino});
        }
    }
    if (out != nullptr) {
        *out = value;
    }
    return acquired;
}

void WatchedRegistry::Release(const char* name) { m_files.Release(name); }

bool WatchedRegistry::HasRead(FILE* file) const {
    struct stat info{};
    if (fstat(fileno(file), &info) != 0) {
        return false;
    }
    return std::any_of(m_read.begin(), m_read.end(), [&info](const FileId& id) {
        return id.device == info.st_dev && id.inode == info.st_ino;
    });
}

}  // namespace console
