// VimboDOS: assembles one source, prints the assembler's messages, and after a clean assembly
// downloads the program to the brick, optionally listing the brick's replies.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "assemble.h"
#include "blt.h"
#include "download.h"
#include "output.h"
#include "result_file.h"
#include "settings.h"

namespace {

constexpr long kBuild = 26;

#ifndef VIMBO_VERSION
#define VIMBO_VERSION "unknown"
#endif

constexpr const char* kHelp =
    "Usage: %s assemblyfile [resultfile]\n"
    "Assembles a Vimbo brick program and, when it assembles cleanly, downloads it to the brick\n"
    "through the IR tower; a resultfile gets the brick's reply to every command sent.\n"
    "\n"
    "      --help     show this text and exit\n"
    "      --version  show the version and the lookup table's build and exit\n"
    "\n"
    "A file named like an option is given as ./--help, or after --.\n"
    "The tower's port is VIMBO_PORT (sim: a virtual brick); see vimbo.conf(5) for the settings.\n"
    "Exit status: 0 after a clean assembly and a complete download, 1 otherwise.\n";

enum class Asked { RUN, HELP, VERSION };

// --help and --version, anywhere before a "--"; the first "--" is dropped, so that what
// follows it is always a file.
Asked TakeOptions(int argc, char** argv, std::vector<char*>& files) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0) return Asked::HELP;
        if (std::strcmp(argv[i], "--version") == 0) return Asked::VERSION;
        files.push_back(argv[i]);
    }
    return Asked::RUN;
}

// Ctrl-C, kill or a terminal that closes: the port's lock goes with the process and the brick
// drops a half-sent block when the next session opens; the user learns that the run did not
// finish. Only what is safe in a signal handler.
extern "C" void Interrupted(int) {
    static constexpr char kText[] = "Error: Interrupted; the brick may not hold the whole program\n";
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(1);
}

void HandleInterrupts() {
    struct sigaction action = {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

// True when path names the file that is open as source (the same file also through a link).
bool IsSameFile(const char* path, const char* sourcePath) {
    struct stat result{};
    struct stat source{};
    return stat(path, &result) == 0 && stat(sourcePath, &source) == 0 && result.st_dev == source.st_dev &&
           result.st_ino == source.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    console::GuardStandardOutput();
    const char* program = argc > 0 ? argv[0] : "VimboDOS";
    std::vector<char*> files;
    switch (TakeOptions(argc, argv, files)) {
    case Asked::HELP:
        std::printf(kHelp, program);
        return 0;
    case Asked::VERSION:
        std::printf("VimboDOS (Vimbo SDK) %s - Build %ld\n", VIMBO_VERSION, kBuild);
        std::printf("Lookup table \"%s\", build %d\n", pvimboblt->name, GetBuild());
        return 0;
    case Asked::RUN:
        break;
    }
    HandleInterrupts();
    std::printf("Orvia Cognava Vimbo SDK 1.0 - Build %ld\n", kBuild);
    std::printf("Assembles a Vimbo brick program and downloads it through the IR tower\n");
    std::printf("\n");
    if (files.size() != 1 && files.size() != 2) {
        console::PrintError("Usage: %s assemblyfile [resultfile]\n", program);
        return 1;
    }
    if (const auto problem = vimbo::SettingsFileProblem()) {
        console::PrintError("VimboDOS: %s; its settings are ignored\n", problem->c_str());
    }
    const char* sourceName = files[0];
    const char* listingName = files.size() == 2 ? files[1] : nullptr;

    CTextFileReader source;
    if (!console::OpenSource(source, sourceName)) {
        return 1;
    }
    // Created before anything is assembled, but emptied only once the assembly is known not to
    // have read it; never the source itself.
    if (listingName && IsSameFile(listingName, sourceName)) {
        console::PrintError("Error: The result file is the assembly file\n");
        source.Close();
        return 1;
    }
    FILE* listing = nullptr;
    if (listingName) {
        listing = console::OpenResultFile(listingName);
        if (!listing) {
            console::PrintError("Error: Could not open \"%s\" for writing\n", listingName);
            source.Close();
            return 1;
        }
    }

    // An include beside the source is found wherever the program runs.
    console::WatchedRegistry registry(IncludeSearch{{}, sourceName});
    _bcl* messages = nullptr;
    console::Assembly assembly = console::AssembleAndReport(source, stdout, *pvimboblt, registry, &messages);
    free_bytecodelist(messages);
    source.Close();
    if (listing && registry.HasRead(listing)) {
        std::fclose(listing);
        console::PrintError("Error: The result file is read by the assembly\n");
        return 1;
    }
    if (listing && !console::EmptyResultFile(listing)) {
        std::fclose(listing);
        console::PrintError("Error: Could not open \"%s\" for writing\n", listingName);
        return 1;
    }
    if (!assembly.clean) {
        if (listing) {
            std::fclose(listing);
        }
        console::PrintError("Error: Vimbo communication aborted\n");
        return 1;
    }
    return console::DownloadAndList(std::move(assembly.blocks), *pvimboblt, listing, listingName);
}
