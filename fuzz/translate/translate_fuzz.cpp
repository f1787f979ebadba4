// Fuzz target for translate: the input is a main source, optionally followed by a NUL byte
// and the text that every #include of a non-empty name reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace {

// A stream over bytes in memory, NULs and all; null when it cannot be made.
FILE* OpenBytes(const uint8_t* data, size_t size) {
    // fmemopen refuses an empty buffer; an empty text reads like an empty file.
    return size == 0 ? std::fopen("/dev/null", "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
}

// Shares one reader per name among its users, as the tools' file registry does, and closes it
// on the last release; every name but the empty one opens the same include text.
class IncludeRegistry final : public CRegistry {
public:
    IncludeRegistry(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Acquire(const char* name, void** out) override {
        if (CRegistry::Acquire(name, out)) {
            return true;
        }
        if (out != nullptr) {
            *out = nullptr;
        }
        if (name[0] == '\0') {
            return false;
        }
        FILE* stream = OpenBytes(m_data, m_size);
        auto* reader = stream != nullptr ? new (std::nothrow) CFileReader(stream) : nullptr;
        if (reader == nullptr || !reader->SetName(name) || !Add(name, static_cast<IReader*>(reader))) {
            delete reader;
            if (stream != nullptr) {
                std::fclose(stream);
            }
            return false;
        }
        return CRegistry::Acquire(name, out);
    }

    void Release(const char* name) override {
        CRegistry::Release(name);
        RegistryEntry* entry = Find(name, -1);
        if (entry == nullptr || entry->refCount != 0) {
            return;
        }
        auto* reader = static_cast<CFileReader*>(static_cast<IReader*>(entry->value));
        FILE* stream = static_cast<FILE*>(reader->GetHandle());
        Remove(name);
        delete reader;
        std::fclose(stream);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t mainSize = split != nullptr ? static_cast<size_t>(split - data) : size;
    const uint8_t* include = split != nullptr ? split + 1 : data + size;
    const size_t includeSize = size - mainSize - (split != nullptr ? 1 : 0);

    FILE* source = OpenBytes(data, mainSize);
    FILE* sink = std::fopen("/dev/null", "w");
    if (source == nullptr || sink == nullptr) {
        std::abort();
    }
    {
        CFileReader reader(source);
        reader.SetName("fuzz.asm");
        CFileWriter writer(sink);
        IncludeRegistry registry(include, includeSize);
        _bcl* blocks = nullptr;
        _bcl* messages = nullptr;
        const uint32_t result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);
        if (result != 0 && blocks != nullptr) {
            std::abort();  // a translation that gave up hands back no blocks
        }
        for (const _bcl* m = messages; m != nullptr; m = m->next) {
            if (m->size != std::strlen(reinterpret_cast<const char*>(m->data)) + 1) {
                std::abort();
            }
        }
        free_bytecodelist(blocks);
        free_bytecodelist(messages);
    }
    std::fclose(sink);
    std::fclose(source);
    return 0;
}
