// File and memory streams behind the reader and writer interfaces of the assembler.
#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Replaces *slot by a heap copy of text (null clears it); false when memory runs out.
bool StoreCopy(char*& slot, const char* text) {
    char* copy = nullptr;
    if (text != nullptr && (copy = strdup(text)) == nullptr) {
        return false;
    }
    std::free(slot);
    slot = copy;
    return true;
}

// Sources and outputs run to megabytes: a buffer of this size costs a system call per 64 KB
// where the default one costs one per 4 KB.
constexpr size_t kStreamBuffer = size_t{1} << 16;

// Releases the name and closes the stream when it is ours; false when fclose failed.
bool CloseStream(char*& name, FILE*& file, bool& ownsFile, char*& buffer) {
    std::free(name);
    name = nullptr;
    const bool closed = file == nullptr || !ownsFile || std::fclose(file) == 0;
    file = nullptr;
    ownsFile = false;
    std::free(buffer);
    buffer = nullptr;
    return closed;
}

// Opens path for reading when it is a regular file: a folder reads like an empty file, a
// device such as /dev/zero never ends, and the open of a pipe would wait for a writer.
FILE* OpenRegularFile(const char* path, const char* mode) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    FILE* file = nullptr;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
        file = ::fdopen(fd, mode);
    }
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

// Opens path into file unless a stream is open already; the name is stored either way. When
// the large buffer cannot be had, the stream keeps the one stdio gives it.
bool OpenStream(char*& name, FILE*& file, bool& ownsFile, char*& buffer, const char* path, const char* mode) {
    if (file != nullptr || path == nullptr || !StoreCopy(name, path)) {
        return false;
    }
    file = mode[0] == 'r' ? OpenRegularFile(path, mode) : std::fopen(path, mode);
    ownsFile = file != nullptr;
    if (ownsFile) {
        buffer = static_cast<char*>(std::malloc(kStreamBuffer));
        if (buffer != nullptr && std::setvbuf(file, buffer, _IOFBF, kStreamBuffer) != 0) {
            std::free(buffer);
            buffer = nullptr;
        }
    }
    return ownsFile;
}

}  // namespace

// ---- CFileReader ----

CFileReader::CFileReader(FILE* stream) : m_file(stream) {}

CFileReader::~CFileReader() { CloseStream(m_name, m_file, m_ownsFile, m_buffer); }

bool CFileReader::OpenMode(const char* source, const char* mode) {
    return OpenStream(m_name, m_file, m_ownsFile, m_buffer, source, mode);
}

bool CFileReader::Open(const char* source) { return OpenMode(source, "rb"); }

bool CTextFileReader::Open(const char* source) { return OpenMode(source, "r"); }

bool CFileReader::Close() { return CloseStream(m_name, m_file, m_ownsFile, m_buffer); }

namespace {

// Everything but one byte of an open stream, kept out of the one-byte path so that the
// assembler's call per byte does no more than take the byte from the stream's buffer.
[[gnu::noinline]] unsigned long ReadMany(FILE* file, void* buffer, unsigned long count) {
    if (file == nullptr) {
        return 0;
    }
    return fread_unlocked(buffer, 1, count, file);
}

}  // namespace

// The assembler asks for one byte at a time; the stream's own buffer serves it without the
// stream lock, since a reader is used by one thread at a time.
unsigned long CFileReader::Read(void* buffer, unsigned long count) {
    if (count != 1 || m_file == nullptr) {
        return ReadMany(m_file, buffer, count);
    }
    const int c = getc_unlocked(m_file);
    if (c == EOF) {
        return 0;
    }
    *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(c);
    return 1;
}

bool CFileReader::Skip(long delta) {
    return m_file != nullptr && std::fseek(m_file, delta, SEEK_CUR) == 0;
}

const char* CFileReader::GetName() { return m_name; }

bool CFileReader::Rewind() { return m_file != nullptr && std::fseek(m_file, 0, SEEK_SET) == 0; }

CFileReader* CFileReader::Clone() {
    auto* clone = new (std::nothrow) CFileReader(m_file);
    if (clone != nullptr && !clone->SetName(m_name)) {
        delete clone;
        clone = nullptr;
    }
    return clone;
}

long CFileReader::GetSize() {
    if (m_file == nullptr) {
        return -1;
    }
    const long position = std::ftell(m_file);
    if (position < 0 || std::fseek(m_file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long size = std::ftell(m_file);
    std::fseek(m_file, position, SEEK_SET);
    return size;
}

void* CFileReader::GetHandle() { return m_file; }

bool CFileReader::SetName(const char* name) { return StoreCopy(m_name, name); }

long CFileReader::Position() { return m_file == nullptr ? -1 : std::ftell(m_file); }

bool CFileReader::SetPosition(long offset) {
    return m_file != nullptr && offset >= 0 && std::fseek(m_file, offset, SEEK_SET) == 0;
}

// ---- CMemoryReader ----

CMemoryReader::~CMemoryReader() {
    std::free(m_name);
    std::free(m_text);
}

bool CMemoryReader::Open(const char* text) {
    if (text == nullptr || std::strlen(text) > INT32_MAX || !StoreCopy(m_text, text)) {
        return false;
    }
    m_position = 0;
    m_length = static_cast<int32_t>(std::strlen(m_text));
    return true;
}

bool CMemoryReader::Close() {
    std::free(m_name);
    std::free(m_text);
    m_name = nullptr;
    m_text = nullptr;
    m_position = 0;
    m_length = 0;
    return true;
}

unsigned long CMemoryReader::Read(void* buffer, unsigned long count) {
    if (m_text == nullptr || count > static_cast<unsigned long>(m_length - m_position)) {
        return 0;
    }
    // The copy holds no NUL before its end, so the requested bytes are all text.
    std::memcpy(buffer, m_text + m_position, count);
    m_position += static_cast<int32_t>(count);
    return count;
}

bool CMemoryReader::Skip(long delta) {
    if (m_text == nullptr) {
        return false;
    }
    if ((delta > 0 && delta > static_cast<long>(m_length) - m_position) ||
        (delta < 0 && delta < -static_cast<long>(m_position))) {
        return false;
    }
    m_position = static_cast<int32_t>(m_position + delta);
    return true;
}

const char* CMemoryReader::GetName() { return m_name; }

bool CMemoryReader::Rewind() {
    m_position = 0;
    return true;
}

CMemoryReader* CMemoryReader::Clone() {
    auto* clone = new (std::nothrow) CMemoryReader;
    if (clone == nullptr) {
        return nullptr;
    }
    if (!clone->SetName(m_name) || !StoreCopy(clone->m_text, m_text)) {
        delete clone;
        return nullptr;
    }
    clone->m_position = m_position;
    clone->m_length = m_length;
    return clone;
}

long CMemoryReader::GetSize() { return m_length; }

void* CMemoryReader::GetHandle() { return m_text; }

bool CMemoryReader::SetName(const char* name) { return StoreCopy(m_name, name); }

// ---- CFileWriter ----

CFileWriter::CFileWriter(FILE* stream) : m_file(stream) {}

CFileWriter::~CFileWriter() { CloseStream(m_name, m_file, m_ownsFile, m_buffer); }

bool CFileWriter::OpenMode(const char* name, const char* mode) {
    return OpenStream(m_name, m_file, m_ownsFile, m_buffer, name, mode);
}

bool CFileWriter::Open(const char* name) { return OpenMode(name, "wb"); }

bool CTextFileWriter::Open(const char* name) { return OpenMode(name, "w"); }

bool CFileWriter::Close() { return CloseStream(m_name, m_file, m_ownsFile, m_buffer); }

bool CFileWriter::Write(const void* buffer, unsigned long count) {
    if (m_file == nullptr) {
        return false;
    }
    // An empty block is written whole; fwrite counts no item for it.
    return count == 0 || std::fwrite(buffer, count, 1, m_file) == 1;
}

bool CFileWriter::Skip(long delta) {
    return m_file != nullptr && std::fseek(m_file, delta, SEEK_CUR) == 0;
}

const char* CFileWriter::GetName() { return m_name; }

bool CFileWriter::Rewind() { return m_file != nullptr && std::fseek(m_file, 0, SEEK_SET) == 0; }

CFileWriter* CFileWriter::Clone() {
    auto* clone = new (std::nothrow) CFileWriter(m_file);
    if (clone != nullptr && !clone->SetName(m_name)) {
        delete clone;
        clone = nullptr;
    }
    return clone;
}

void* CFileWriter::GetHandle() { return m_file; }

bool CFileWriter::SetName(const char* name) { return StoreCopy(m_name, name); }
