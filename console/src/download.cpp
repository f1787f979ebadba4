// Link set-up, unlock, download, listing and status reports of a VimboDOS run.
#include "download.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "brick_download.h"
#include "brick_link.h"
#include "krncomm.h"
#include "settings.h"

namespace console {
namespace {

struct RecordListFree {
    void operator()(KRN_COMMANDRECORD* list) const { free_krncommandrecordlist(list); }
};
using RecordList = std::unique_ptr<KRN_COMMANDRECORD, RecordListFree>;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileClose>;

struct SessionRelease {
    void operator()(IKrnSession* session) const { session->Release(); }
};
using Session = std::unique_ptr<IKrnSession, SessionRelease>;

bool Failed(KRNRESULT r) { return r < 0; }

// Reply bytes that are the brick's: what arrived, as far as it was expected and fits.
uint32_t ReplyBytes(const KRN_COMMANDRECORD& record) {
    const uint32_t n = std::min(record.replyReceived, record.replyExpected);
    return record.reply ? std::min(n, record.replyCapacity) : 0;
}

// The command's mnemonic in the table, or null.
const char* Mnemonic(const KRN_COMMANDRECORD& record, const BltBytecodeLookupTable& table) {
    const BltCommand* command = nullptr;
    const int32_t opcode = record.commandLength > 0 ? record.command[0] : -1;
    if (Failed(table.FindOpcode(opcode, &command, nullptr)) || !command) {
        return nullptr;
    }
    return command->mnemonic;
}

void ListCommand(const KRN_COMMANDRECORD& record, const BltBytecodeLookupTable& table,
                 FILE* listing) {
    if (const char* mnemonic = Mnemonic(record, table)) {
        std::fprintf(listing, "%s ", mnemonic);
    }
    std::fputs("-> ", listing);
    const uint32_t n = ReplyBytes(record);
    for (uint32_t i = 0; i < n; ++i) {
        std::fprintf(listing, i == 0 ? "0x%2.2X" : ", 0x%2.2X", record.reply[i]);
    }
    std::fputs("\n", listing);
}

// After a download stopped at stopped: one line for each block and direct command that did
// not reach the brick, the stopped block first when chunks of it were left.
void ListNotSent(const KRN_COMMANDRECORD& stopped, BlockName block,
                 const BltBytecodeLookupTable& table, FILE* listing) {
    int chunksLeft = 0;
    const KRN_COMMANDRECORD* r = stopped.next;
    if (IsDownloadRecord(stopped)) {
        for (; r && RecordOpcode(*r) == kChunkOpcode; r = r->next) {
            ++chunksLeft;
        }
        if (chunksLeft > 0) {
            std::fprintf(listing, "%s %d -> %d %s not sent\n", block.kind, block.number, chunksLeft,
                         chunksLeft == 1 ? "chunk" : "chunks");
        }
    }
    for (; r; r = r->next) {
        if (RecordOpcode(*r) == kChunkOpcode) {
            continue;
        }
        if (IsDownloadRecord(*r)) {
            block.Follow(*r);
            std::fprintf(listing, "%s %d -> not sent\n", block.kind, block.number);
        } else if (const char* mnemonic = Mnemonic(*r, table)) {
            std::fprintf(listing, "%s -> not sent\n", mnemonic);
        } else {
            std::fputs("-> not sent\n", listing);
        }
    }
}

// Another process that has the port, with its program's name ("?" when /proc does not say).
struct Holder {
    long pid = 0;
    std::string name;
};

Holder Named(long pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return {pid, name.empty() ? "?" : name};
}

// The process holding an advisory lock on path, from the kernel's table of locks.
std::optional<Holder> LockHolder(const std::string& path) {
    struct stat device{};
    if (stat(path.c_str(), &device) != 0) {
        return std::nullopt;
    }
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 4711 00:1a:5 0 EOF": pid, then device major:minor:inode.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, where;
        long pid = 0;
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> where)) {
            continue;
        }
        unsigned high = 0, low = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &high, &low, &inode) == 3 &&
            high == major(device.st_dev) && low == minor(device.st_dev) && inode == device.st_ino) {
            return Named(pid);
        }
    }
    return std::nullopt;
}

// Whether descriptor fd of the process whose /proc folder is process is the master side of
// pseudo-terminal number index.
bool IsMasterOf(const std::string& process, const std::string& fd, unsigned index) {
    std::ifstream info(process + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
        unsigned found = 0;
        if (std::sscanf(line.c_str(), "tty-index: %u", &found) == 1) {
            return found == index;
        }
    }
    return false;
}

// Another process that has the terminal device at path open, the lowest pid where there are
// several, from the descriptors /proc shows us (only our own user's unless we are root). The
// program that serves a pseudo-terminal through its master side is the far end of the line,
// not a second user of it, and is passed over.
std::optional<Holder> OtherOpener(const std::string& path) {
    struct stat device{};
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return std::nullopt;
    }
    constexpr unsigned kPtySlaveMajor = 136;
    const dev_t ptyMaster = makedev(5, 2);
    const bool pty = major(device.st_rdev) == kPtySlaveMajor;
    std::optional<long> lowest;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const long pid = std::stol(name);
        if (pid == getpid() || (lowest && pid > *lowest)) {
            continue;
        }
        bool opened = false;
        bool farEnd = false;
        std::error_code denied;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", denied)) {
            struct stat target{};
            if (stat(fd.path().c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) {
                continue;
            }
            opened = opened || target.st_rdev == device.st_rdev;
            farEnd = farEnd || (pty && target.st_rdev == ptyMaster &&
                                IsMasterOf(entry.path().string(), fd.path().filename().string(),
                                           minor(device.st_rdev)));
        }
        if (opened && !farEnd) {
            lowest = pid;
        }
    }
    return lowest ? std::optional<Holder>(Named(*lowest)) : std::nullopt;
}

// Whether path is a terminal; opening it to ask sends nothing.
bool IsTerminal(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool terminal = fd >= 0 && isatty(fd);
    if (fd >= 0) {
        close(fd);
    }
    return terminal;
}

// The name of the group that may open path; "dialout", where serial ports belong, when it
// cannot be told or is root's own.
std::string DeviceGroup(const std::string& path) {
    struct stat device{};
    if (stat(path.c_str(), &device) == 0 && device.st_gid != 0) {
        if (const group* g = getgrgid(device.st_gid)) {
            return g->gr_name;
        }
    }
    return "dialout";
}

// After the fixed text, a line of our own on what went wrong on the port and what to do.
void PrintDetectHint(KRNRESULT opened) {
    const std::string port = vimbo::Setting(vimbo::kPortSetting, "");
    const char* path = port.c_str();
    // Only a port the user named can be asked what went wrong with it.
    const KRNRESULT cause = !port.empty() && port != "sim" ? opened : KRNOK;
    if (cause == KRN_ERR_OPEN) {
        const std::string group = DeviceGroup(port);
        PrintError("VimboDOS: no permission to open %s; add yourself to its group with sudo usermod "
                   "-aG %s \"$USER\" and log in again\n",
                   path, group.c_str());
    } else if (cause == KRN_ERR_BUSY) {
        std::optional<Holder> holder = LockHolder(port);
        if (!holder) {
            holder = OtherOpener(port);  // the terminal's exclusive flag names nobody
        }
        if (holder) {
            PrintError("VimboDOS: %s is in use: process %ld (%s) holds it; end that program or wait "
                       "until it is done\n",
                       path, holder->pid, holder->name.c_str());
        } else {
            PrintError("VimboDOS: %s is in use by another program, which holds it exclusively; end "
                       "that program or wait until it is done\n",
                       path);
        }
    } else if (cause == KRN_ERR_NOTFOUND) {
        PrintError("VimboDOS: there is no device %s; check VIMBO_PORT and that the tower is "
                   "plugged in\n",
                   path);
    } else if (cause == KRN_ERR_DEVICECONTROL) {
        if (IsTerminal(port)) {
            // A speed the port does not offer ends the same way as a device that is no port.
            PrintError("VimboDOS: %s refused the line settings; check that it is a serial port and "
                       "that VIMBO_BAUD is one of its speeds\n",
                       path);
        } else {
            struct stat device{};
            const bool folder = stat(path, &device) == 0 && S_ISDIR(device.st_mode);
            PrintError("VimboDOS: %s is %snot a terminal device; set VIMBO_PORT to the tower's "
                       "serial port (/dev/ttyUSB0, say)\n",
                       path, folder ? "a folder, " : "");
        }
    } else if (const std::optional<Holder> reader = port.empty() || port == "sim" ? std::nullopt : OtherOpener(port)) {
        PrintError("VimboDOS: no brick answered on %s; process %ld (%s) has it open too and may take "
                   "the brick's replies; end that program and try again\n",
                   path, reader->pid, reader->name.c_str());
    } else {
        PrintError("VimboDOS: no brick answered on %s; check that the tower is plugged in and the "
                   "brick is on, the port (VIMBO_PORT) and your access to it (group dialout), or "
                   "try VIMBO_PORT=sim\n",
                   port.empty() ? "the serial ports present" : path);
    }
}

// The timing of the longest exchange of the run (the unlock with a key of keyLength bytes, which
// outweighs the pings that open the port, and every record) when the deadline in effect is
// shorter than its first attempt's wait: such a deadline fails even a clean line.
std::optional<KrnExchangeTiming> DeadlineTooShort(IKrnSession& session, const KRN_COMMANDRECORD* records,
                                                  uint32_t keyLength) {
    IKrnProtocol* protocol = nullptr;
    if (Failed(session.GetProtocol(&protocol)) || !protocol) {
        return std::nullopt;
    }
    std::optional<KrnExchangeTiming> longest;
    const auto consider = [&](uint32_t commandLength, uint32_t replyExpected) {
        KrnExchangeTiming timing{};
        if (KrnGetExchangeTiming(protocol, commandLength, replyExpected, &timing) == KRNOK &&
            (!longest || timing.firstAttemptMs > longest->firstAttemptMs)) {
            longest = timing;
        }
    };
    consider(1 + keyLength, kUnlockReplyLength);
    for (const KRN_COMMANDRECORD* r = records; r; r = r->next) {
        consider(r->commandLength, r->replyExpected);
    }
    protocol->Release();
    return longest && longest->deadlineMs < longest->firstAttemptMs ? longest : std::nullopt;
}

}  // namespace

void WriteListing(const KRN_COMMANDRECORD* records, const DownloadOutcome& outcome,
                  const BltBytecodeLookupTable& table, FILE* listing, FILE* reports) {
    BlockName block;
    for (const KRN_COMMANDRECORD* r = records; r; r = r->next) {
        block.Follow(*r);
        if (listing && !IsDownloadRecord(*r)) {
            ListCommand(*r, table, listing);
        }
        if (r != outcome.stopped) {
            continue;
        }
        if (outcome.result == KRN_ERR_SENDCOMMAND) {
            std::fputs(RefusalText(*r, block, Mnemonic(*r, table)).c_str(), reports);
        }
        if (listing) {
            ListNotSent(*r, block, table, listing);
        }
        return;
    }
}

void ReportHeldBlocks(const KRN_COMMANDRECORD* records, const DownloadOutcome& outcome, FILE* reports) {
    struct Line {
        BlockHeld held;
        const char* text;
    };
    static constexpr Line kLines[] = {
        {BlockHeld::kYes, "This program's blocks on the brick: "},
        {BlockHeld::kNo, "This program's blocks not on the brick: "},
        {BlockHeld::kMaybe, "This program's blocks perhaps on the brick (the answer to their last record was lost): "},
    };
    const std::vector<HeldBlock> blocks = HeldBlocks(records, outcome);
    for (const Line& line : kLines) {
        const char* separator = line.text;
        for (const HeldBlock& block : blocks) {
            if (block.held == line.held) {
                std::fprintf(reports, "%s%s %d", separator, block.name.kind, block.name.number);
                separator = ", ";
            }
        }
        if (separator != line.text) {
            std::fputs("\n", reports);
        }
    }
}

int DownloadAndList(BlockList blocks, const BltBytecodeLookupTable& table, FILE* listingFile,
                    const char* listingName) {
    File listing(listingFile);
    const bool anyBlock = blocks != nullptr;
    BlockList split(split_bytecodelist(blocks.get(), static_cast<uint16_t>(table.maxTransferSize)));
    blocks.reset();
    RecordList records(convert_bytecodelist(split.get()));
    const bool anyCommand = split != nullptr;
    split.reset();
    if ((anyBlock && !anyCommand) || (anyCommand && !records)) {
        PrintError("Error: Not enough memory to prepare the download\n");
        return 1;
    }

    // Checked before the brick hears anything: a key of the wrong length would be sent as it is.
    const std::optional<std::string> key = UnlockKey(BRICK_VIMBO);
    if (!key) {
        const KeySetting setting = UnlockKeySetting(BRICK_VIMBO);
        PrintError("Error: The setting %.*s is not a key of %zu ASCII characters; correct or remove it\n",
                   static_cast<int>(setting.name.size()), setting.name.data(), setting.length);
        return 1;
    }
    const Session session(CreateSession(BRICK_VIMBO));
    // The brick inside the program has no line that could be too slow for the deadline.
    const bool line = vimbo::Setting(vimbo::kPortSetting, "") != "sim";
    if (const auto timing = session && line ? DeadlineTooShort(*session, records.get(), static_cast<uint32_t>(key->size()))
                                            : std::nullopt) {
        PrintError("Error: The setting %.*s is less than the %d ms one exchange of this run needs at %d baud; set "
                   "it to %d or more, or remove it\n",
                   static_cast<int>(vimbo::kDeadlineSetting.size()), vimbo::kDeadlineSetting.data(),
                   timing->firstAttemptMs, timing->baud, timing->firstAttemptMs);
        return 1;
    }
    CBrickLink link(session.get());
    if (Failed(link.Detect())) {
        PrintError("Error: Could not detect Vimbo brick\n");
        PrintDetectHint(link.LastOpenResult());
        return 1;
    }
    if (Failed(link.Connect())) {
        PrintError("Error: Could not connect to Vimbo brick\n");
        return 1;
    }
    if (Failed(link.SendCommand(kUnlockOpcode, key->data(), static_cast<uint32_t>(key->size()),
                                nullptr, kUnlockReplyLength))) {
        PrintError("Error: Could not unlock Vimbo brick\n");
        return 1;
    }
    link.Configure(1, 0);
    const DownloadOutcome outcome = DownloadRecords(*session, records.get());

    WriteListing(records.get(), outcome, table, listing.get(), stdout);
    if (!outcome.Complete()) {
        ReportHeldBlocks(records.get(), outcome, stdout);
    }
    bool written = true;
    if (listing) {
        written = !std::ferror(listing.get());
        written = std::fclose(listing.release()) == 0 && written;
    }
    if (outcome.result == KRN_ERR_SENDCOMMAND) {
        PrintError("Error: Download to Vimbo brick stopped at a record the brick did not accept\n");
    } else if (Failed(outcome.result)) {
        PrintError("Error: Download to Vimbo brick failed (%s)\n", KrnResultName(outcome.result));
    }
    if (!written) {
        PrintError("Error: Could not write the listing to \"%s\"\n", listingName);
    }
    link.Disconnect();
    return outcome.Complete() && written ? 0 : 1;
}

}  // namespace console
