// Fuzz target for the disassembler. The input is read twice: as the text of block lines, and
// after its first byte (which picks the kind and number) as the bytes of one block. Whatever
// decodes must assemble back to the same bytes; anything else must be a clear error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "disassemble.h"
#include "registry.h"
#include "streams.h"

namespace {

// The blocks of source, assembled; aborts unless the assembly is clean.
std::vector<disasm::Block> Assemble(const std::string& source) {
    CMemoryReader reader;
    reader.SetName("fuzz.asm");
    reader.Open(source.c_str());
    CFileRegistry registry;
    CFileWriter writer(stderr);
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    if (translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages) != 0) std::abort();
    for (const _bcl* m = messages; m; m = m->next) {
        if (m->kind == BCL_MESSAGE) std::abort();
    }
    std::vector<disasm::Block> out;
    for (const _bcl* b = blocks; b; b = b->next) {
        out.push_back({b->kind == BCL_TASK  ? disasm::BlockKind::TASK
                       : b->kind == BCL_SUB ? disasm::BlockKind::SUB
                                            : disasm::BlockKind::COMMAND,
                       b->id, std::vector<uint8_t>(b->data, b->data + b->size), 0});
    }
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
    return out;
}

void RoundTrip(const std::vector<disasm::Block>& blocks) {
    std::vector<std::string> errors;
    const std::string source = disasm::Disassemble(*pvimboblt, blocks, errors);
    if (!errors.empty()) {
        for (const std::string& e : errors) {
            if (e.empty()) std::abort();
        }
        return;
    }
    const std::vector<disasm::Block> again = Assemble(source);
    if (again.size() != blocks.size()) std::abort();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (again[i].kind != blocks[i].kind || again[i].bytes != blocks[i].bytes) std::abort();
        if (blocks[i].kind != disasm::BlockKind::COMMAND && again[i].id != blocks[i].id) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<disasm::Block> blocks;
    std::string error;
    if (disasm::ParseBlockLines(std::string_view(reinterpret_cast<const char*>(data), size), blocks, error)) {
        RoundTrip(blocks);
    } else if (error.empty()) {
        std::abort();
    }
    if (size > 0) {
        const auto kind = static_cast<disasm::BlockKind>(data[0] % 3);
        const int32_t id = kind == disasm::BlockKind::COMMAND ? -1 : data[0] / 3 % 7;
        RoundTrip({{kind, id, std::vector<uint8_t>(data + 1, data + size), 0}});
    }
    return 0;
}
