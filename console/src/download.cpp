// Link set-up, unlock, download, listing and status reports of a VimboDOS run.
#include "download.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "brick_link.h"
#include "krncomm.h"
#include "settings.h"

namespace console {
namespace {

constexpr unsigned char kTaskHeader = 0x25;
constexpr unsigned char kSubHeader = 0x35;
constexpr unsigned char kChunk = 0x45;

// What the brick's status byte in a header or chunk reply means; null: accepted.
constexpr const char* kStatusTexts[] = {
    nullptr,                                      // 0
    "Error: Not enough memory for %s %d\n",       // 1
    "Error: Illegal identifier for %s %d\n",      // 2
    "Error: Not enough memory for %s %d\n",       // 3
    "Error: Not enough memory for %s %d\n",       // 4
    "Error: Already in download mode (%s %d)\n",  // 5
    "Error: Not in download mode\n",              // 6
    "Error: Not in Power Mode (%s %d)\n",         // 7
};
static_assert(std::size(kStatusTexts) == 8);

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

// Prints the status of one header or chunk reply; true when the brick refused it.
bool ReportStatus(const KRN_COMMANDRECORD& record, const char* kind, int number, FILE* reports) {
    const unsigned status = ReplyBytes(record) >= 2 ? record.reply[1] : 0;
    if (status >= std::size(kStatusTexts) || !kStatusTexts[status]) {
        return false;
    }
    std::fprintf(reports, kStatusTexts[status], kind, number);
    return true;
}

void ListCommand(const KRN_COMMANDRECORD& record, const BltBytecodeLookupTable& table,
                 FILE* listing) {
    const BltCommand* command = nullptr;
    const int32_t opcode = record.commandLength > 0 ? record.command[0] : -1;
    if (!Failed(table.FindOpcode(opcode, &command, nullptr)) && command) {
        std::fprintf(listing, "%s ", command->mnemonic);
    }
    std::fputs("-> ", listing);
    const uint32_t n = ReplyBytes(record);
    for (uint32_t i = 0; i < n; ++i) {
        std::fprintf(listing, i == 0 ? "0x%2.2X" : ", 0x%2.2X", record.reply[i]);
    }
    std::fputs("\n", listing);
}

// After the fixed text, a line of our own on where we looked and what the user can do.
void PrintDetectHint() {
    const std::string port = vimbo::Setting(vimbo::kPortSetting, "");
    PrintError("VimboDOS: no brick answered on %s; check that the tower is plugged in and the "
               "brick is on, the port (VIMBO_PORT) and your access to it (group dialout), or "
               "try VIMBO_PORT=sim\n",
               port.empty() ? "the serial ports present" : port.c_str());
}

}  // namespace

bool WriteListing(const KRN_COMMANDRECORD* records, const BltBytecodeLookupTable& table,
                  FILE* listing, FILE* reports) {
    const char* kind = "";
    int number = 0;
    bool refused = false;
    for (const KRN_COMMANDRECORD* r = records; r; r = r->next) {
        const unsigned char op = r->commandLength > 0 ? r->command[0] : 0;
        if (op == kTaskHeader || op == kSubHeader) {
            kind = op == kTaskHeader ? "task" : "sub";
            number = r->commandLength > 2 ? static_cast<int8_t>(r->command[2]) : 0;
            refused |= ReportStatus(*r, kind, number, reports);
        } else if (op == kChunk) {
            refused |= ReportStatus(*r, kind, number, reports);
        } else if (listing) {
            ListCommand(*r, table, listing);
        }
    }
    return refused;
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

    const Session session(CreateSession(BRICK_VIMBO));
    CBrickLink link(session.get());
    if (Failed(link.Detect())) {
        PrintError("Error: Could not detect Vimbo brick\n");
        PrintDetectHint();
        return 1;
    }
    if (Failed(link.Connect())) {
        PrintError("Error: Could not connect to Vimbo brick\n");
        return 1;
    }
    const std::string key = UnlockKey(BRICK_VIMBO);
    if (Failed(link.SendCommand(kUnlockOpcode, key.data(), static_cast<uint32_t>(key.size()),
                                nullptr, kUnlockReplyLength))) {
        PrintError("Error: Could not unlock Vimbo brick\n");
        return 1;
    }
    link.Configure(1, 0);
    const KRNRESULT sent = session->ExecuteList(records.get(), nullptr, 0);

    const bool refused = WriteListing(records.get(), table, listing.get(), stdout);
    bool written = true;
    if (listing) {
        written = !std::ferror(listing.get());
        written = std::fclose(listing.release()) == 0 && written;
    }
    if (Failed(sent)) {
        PrintError("Error: Download to Vimbo brick failed (%s)\n", KrnResultName(sent));
    }
    if (!written) {
        PrintError("Error: Could not write the listing to \"%s\"\n", listingName);
    }
    link.Disconnect();
    return Failed(sent) || refused || !written ? 1 : 0;
}

}  // namespace console
