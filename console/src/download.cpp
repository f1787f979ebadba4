// Link set-up, unlock, download, listing and status reports of a VimboDOS run.
#include "download.h"

#include <algorithm>
#include <cstdint>
#include <memory>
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

unsigned char Opcode(const KRN_COMMANDRECORD& record) {
    return record.commandLength > 0 ? record.command[0] : 0;
}

bool IsDownload(const KRN_COMMANDRECORD& record) {
    const unsigned char op = Opcode(record);
    return op == kTaskHeaderOpcode || op == kSubHeaderOpcode || op == kChunkOpcode;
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
    if (IsDownload(stopped)) {
        for (; r && Opcode(*r) == kChunkOpcode; r = r->next) {
            ++chunksLeft;
        }
        if (chunksLeft > 0) {
            std::fprintf(listing, "%s %d -> %d %s not sent\n", block.kind, block.number, chunksLeft,
                         chunksLeft == 1 ? "chunk" : "chunks");
        }
    }
    for (; r; r = r->next) {
        if (Opcode(*r) == kChunkOpcode) {
            continue;
        }
        if (IsDownload(*r)) {
            block.Follow(*r);
            std::fprintf(listing, "%s %d -> not sent\n", block.kind, block.number);
        } else if (const char* mnemonic = Mnemonic(*r, table)) {
            std::fprintf(listing, "%s -> not sent\n", mnemonic);
        } else {
            std::fputs("-> not sent\n", listing);
        }
    }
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

void WriteListing(const KRN_COMMANDRECORD* records, const DownloadOutcome& outcome,
                  const BltBytecodeLookupTable& table, FILE* listing, FILE* reports) {
    BlockName block;
    for (const KRN_COMMANDRECORD* r = records; r; r = r->next) {
        block.Follow(*r);
        if (listing && !IsDownload(*r)) {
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
    const DownloadOutcome outcome = DownloadRecords(*session, records.get());

    WriteListing(records.get(), outcome, table, listing.get(), stdout);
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
