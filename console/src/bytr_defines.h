// bytr's -D: the source with #define lines in front of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "streams.h"

namespace bytr {

using Defines = std::vector<std::pair<std::string, std::string>>;

// Serves "#define NAME VALUE" per definition and "#line 1" before the bytes of source, so that
// the source's own lines keep their numbers in the messages. Everything else is the source's.
class CDefinedReader final : public IReader {
public:
    CDefinedReader(IReader& source, const Defines& defines);
    CDefinedReader(const CDefinedReader&) = delete;
    CDefinedReader& operator=(const CDefinedReader&) = delete;
    ~CDefinedReader() = default;

    bool Open(const char* source) override { return m_source.Open(source); }
    bool Close() override { return m_source.Close(); }
    unsigned long Read(void* buffer, unsigned long count) override;
    bool Skip(long delta) override { return m_source.Skip(delta); }
    const char* GetName() override { return m_source.GetName(); }
    bool Rewind() override;
    // Null: the lines in front belong to this one reading of the source.
    IReader* Clone() override { return nullptr; }
    long GetSize() override;
    void* GetHandle() override { return m_source.GetHandle(); }

private:
    IReader& m_source;
    std::string m_lines;
    size_t m_served = 0;  // bytes of m_lines read so far
};

}  // namespace bytr
