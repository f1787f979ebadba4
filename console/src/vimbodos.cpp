// VimboDOS: assembles one source, prints the assembler's messages, and after a clean assembly
// downloads the program to the brick, optionally listing the brick's replies.
#include <cstdio>

#include "assemble.h"
#include "blt.h"
#include "download.h"

namespace {

constexpr long kBuild = 26;

}  // namespace

int main(int argc, char** argv) {
    std::printf("Orvia Cognava Vimbo SDK 1.0 - Build %ld\n", kBuild);
    std::printf("Assembles a Vimbo brick program and downloads it through the IR tower\n");
    std::printf("\n");
    if (argc != 2 && argc != 3) {
        console::PrintError("Usage: %s assemblyfile [resultfile]\n", argc > 0 ? argv[0] : "VimboDOS");
        return 1;
    }
    const char* sourceName = argv[1];
    const char* listingName = argc == 3 ? argv[2] : nullptr;

    CTextFileReader source;
    if (!console::OpenSource(source, sourceName)) {
        return 1;
    }
    // Created, and an old one emptied, before anything is assembled.
    FILE* listing = nullptr;
    if (listingName) {
        listing = std::fopen(listingName, "w");
        if (!listing) {
            console::PrintError("Error: Could not open \"%s\" for writing\n", listingName);
            source.Close();
            return 1;
        }
    }

    console::Assembly assembly = console::AssembleAndReport(source, stdout);
    source.Close();
    if (!assembly.clean) {
        if (listing) {
            std::fclose(listing);
        }
        console::PrintError("Error: Vimbo communication aborted\n");
        return 1;
    }
    return console::DownloadAndList(std::move(assembly.blocks), *pvimboblt, listing, listingName);
}
