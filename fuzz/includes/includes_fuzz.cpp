// Fuzz target for translate over real include files read through the tools' file registry:
// the input is a main source and up to four include files "a.h" to "d.h", separated by NUL
// bytes, written into a folder of their own that the registry searches.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr const char* kNames[] = {"a.h", "b.h", "c.h", "d.h"};

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vimbo-includes-fuzz-" + std::to_string(::getpid()));
    return folder;
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

// A folder for this process, made once and removed when the process ends. It is the only
// VIMBO_INCLUDE folder; the current folder stays as it is, so that libFuzzer's relative
// paths (seeds, artifacts) keep their meaning.
void MakeFolder() {
    static const bool made = [] {
        std::filesystem::create_directories(Folder());
        setenv("VIMBO_INCLUDE", Folder().c_str(), 1);
        return std::atexit(RemoveFolder) == 0;
    }();
    Check(made);
}

void WriteFile(const char* name, const uint8_t* data, size_t size) {
    FILE* file = std::fopen((Folder() / name).c_str(), "wb");
    Check(file != nullptr);
    Check(size == 0 || std::fwrite(data, size, 1, file) == 1);
    Check(std::fclose(file) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MakeFolder();
    const auto* end = data + size;
    const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const uint8_t* main = data;
    const size_t mainSize = split != nullptr ? static_cast<size_t>(split - data) : size;
    const uint8_t* rest = split != nullptr ? split + 1 : end;
    for (const char* name : kNames) {
        const auto* next = static_cast<const uint8_t*>(std::memchr(rest, 0, static_cast<size_t>(end - rest)));
        const uint8_t* stop = next != nullptr ? next : end;
        WriteFile(name, rest, static_cast<size_t>(stop - rest));
        rest = next != nullptr ? next + 1 : end;
    }
    WriteFile("main.asm", main, mainSize);

    CTextFileReader reader;
    Check(reader.Open((Folder() / "main.asm").c_str()));
    FILE* sink = std::fopen("/dev/null", "w");
    Check(sink != nullptr);
    {
        CFileWriter writer(sink);
        CFileRegistry registry;
        _bcl* blocks = nullptr;
        _bcl* messages = nullptr;
        const uint32_t result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);
        Check(result == 0 || blocks == nullptr);  // a translation that gave up hands back no blocks
        for (const _bcl* m = messages; m != nullptr; m = m->next) {
            Check(m->size == std::strlen(reinterpret_cast<const char*>(m->data)) + 1);
        }
        // Every include was given back: no name is left open in the registry.
        int open = 0;
        registry.ForEach([](RegistryEntry*, void*, int32_t, void* user) { ++*static_cast<int*>(user); }, &open);
        Check(open == 0);
        free_bytecodelist(blocks);
        free_bytecodelist(messages);
    }
    std::fclose(sink);
    return 0;
}
