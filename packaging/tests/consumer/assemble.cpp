// A program of a user's own: assembles a short source held in memory with the installed kit,
// prints the assembler's messages and each block's bytes, and names a result of the link.
#include <blt.h>
#include <bytr.h>
#include <krncomm.h>
#include <registry.h>
#include <streams.h>

#include <cstdio>

int main() {
    CMemoryReader reader;
    reader.SetName("beep");
    reader.Open("task 0\n        plays 3\n        setv 1, 2, 500\nendt\n");
    CFileWriter writer(stdout);
    CFileRegistry registry;

    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    const uint32_t result = translate(GetBlt(), &registry, &reader, &writer, &blocks, &messages);
    for (const _bcl* m = messages; m; m = m->next) {
        std::fwrite(m->data, 1, m->size - 1, stdout);
    }
    for (const _bcl* b = blocks; b; b = b->next) {
        std::printf("block %d:", b->id);
        for (uint32_t i = 0; i < b->size; ++i) std::printf(" %02X", b->data[i]);
        std::printf("\n");
    }
    std::printf("%s\n", KrnResultName(KRN_ERR_PROT_EXCEEDRETRIES));
    const bool assembled = result == 0 && blocks != nullptr;
    free_bytecodelist(messages);
    free_bytecodelist(blocks);
    return assembled ? 0 : 1;
}
