// Byte sources and sinks that the tools hand to the assembler: the two interfaces whose
// operation order the assembler calls through, and the file and memory implementations.
#pragma once

#include <cstdint>
#include <cstdio>

// A byte source. The assembler calls Read, GetName and Rewind through this order of
// operations, so it must not change. Destroyed through the implementation's own class.
class IReader {
public:
    virtual bool Open(const char* source) = 0;
    virtual bool Close() = 0;
    // Bytes stored into buffer; 0 at the end of input or when the stream is not open.
    virtual unsigned long Read(void* buffer, unsigned long count) = 0;
    virtual bool Skip(long delta) = 0;
    virtual const char* GetName() = 0;
    virtual bool Rewind() = 0;
    // A new heap object that the caller owns, or null when memory runs out.
    virtual IReader* Clone() = 0;
    virtual long GetSize() = 0;
    virtual void* GetHandle() = 0;

protected:
    IReader() = default;
    IReader(const IReader&) = default;
    IReader& operator=(const IReader&) = default;
    ~IReader() = default;
};

// A byte sink. The assembler calls Write through this order of operations.
class IWriter {
public:
    virtual bool Open(const char* name) = 0;
    virtual bool Close() = 0;
    // True when the whole block was written.
    virtual bool Write(const void* buffer, unsigned long count) = 0;
    virtual bool Skip(long delta) = 0;
    virtual const char* GetName() = 0;
    virtual bool Rewind() = 0;
    virtual IWriter* Clone() = 0;
    virtual void* GetHandle() = 0;

protected:
    IWriter() = default;
    IWriter(const IWriter&) = default;
    IWriter& operator=(const IWriter&) = default;
    ~IWriter() = default;
};

// Reads a FILE* opened in binary mode. The destructor is virtual (after the interface's
// operations) so that a text reader can be deleted through this class.
class CFileReader : public IReader {
public:
    CFileReader() = default;
    // Reads an already open stream without owning it; Close only forgets it.
    explicit CFileReader(FILE* stream);
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    bool Open(const char* source) override;
    bool Close() override;
    unsigned long Read(void* buffer, unsigned long count) override;
    bool Skip(long delta) override;
    const char* GetName() override;
    bool Rewind() override;
    // A binary reader sharing this stream and its position; it never closes the stream.
    CFileReader* Clone() override;
    long GetSize() override;
    void* GetHandle() override;
    virtual ~CFileReader();

    // Replaces the stored name by a copy of name (null clears it); false when memory runs out.
    bool SetName(const char* name);
    bool OwnsFile() const { return m_ownsFile; }
    // The offset of the next byte Read returns, or -1; SetPosition moves there (false when
    // the stream is closed or cannot seek).
    long Position();
    bool SetPosition(long offset);

protected:
    bool OpenMode(const char* source, const char* mode);

private:
    char* m_name = nullptr;
    FILE* m_file = nullptr;
    bool m_ownsFile = false;
    char* m_buffer = nullptr;  // the stream's buffer while it is ours and open
};

// Opens its file in text mode; everything else, Clone included, is the binary reader's.
class CTextFileReader final : public CFileReader {
public:
    using CFileReader::CFileReader;
    bool Open(const char* source) override;
};

// Reads a text held in memory, one whole request at a time.
class CMemoryReader final : public IReader {
public:
    CMemoryReader() = default;
    CMemoryReader(const CMemoryReader&) = delete;
    CMemoryReader& operator=(const CMemoryReader&) = delete;

    // Takes a copy of the text and starts at its first byte; the name is kept.
    bool Open(const char* text) override;
    bool Close() override;
    // Serves count bytes, or nothing at all when fewer remain.
    unsigned long Read(void* buffer, unsigned long count) override;
    bool Skip(long delta) override;
    const char* GetName() override;
    bool Rewind() override;
    CMemoryReader* Clone() override;
    long GetSize() override;
    void* GetHandle() override;
    ~CMemoryReader();

    bool SetName(const char* name);
    int32_t Position() const { return m_position; }

private:
    char* m_name = nullptr;
    char* m_text = nullptr;
    int32_t m_position = 0;
    int32_t m_length = 0;
};

// Writes a FILE* opened in binary mode, or wraps an open stream such as standard output.
class CFileWriter : public IWriter {
public:
    CFileWriter() = default;
    // Writes to an already open stream without owning it; Close only forgets it.
    explicit CFileWriter(FILE* stream);
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    bool Open(const char* name) override;
    bool Close() override;
    bool Write(const void* buffer, unsigned long count) override;
    bool Skip(long delta) override;
    const char* GetName() override;
    bool Rewind() override;
    // A binary writer sharing this stream; it never closes the stream.
    CFileWriter* Clone() override;
    void* GetHandle() override;
    virtual ~CFileWriter();

    bool SetName(const char* name);
    bool OwnsFile() const { return m_ownsFile; }

protected:
    bool OpenMode(const char* name, const char* mode);

private:
    char* m_name = nullptr;
    FILE* m_file = nullptr;
    bool m_ownsFile = false;
    char* m_buffer = nullptr;  // the stream's buffer while it is ours and open
};

// Opens its file in text mode; everything else, Clone included, is the binary writer's.
class CTextFileWriter final : public CFileWriter {
public:
    using CFileWriter::CFileWriter;
    bool Open(const char* name) override;
};
