// The shared download step: records one by one, each reply checked, a refusal ends it.
#include "brick_download.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// What the status byte of a header or chunk reply means, by its value; null: accepted.
constexpr const char* kStatusTexts[] = {
    nullptr,                                      // 0
    "Error: Not enough memory for %s %d\n",       // 1
    "Error: Illegal identifier for %s %d\n",      // 2
    "Error: Not enough memory for %s %d\n",       // 3
    "Error: Not enough memory for %s %d\n",       // 4
    "Error: Already in download mode (%s %d)\n",  // 5
    "Error: Not in download mode\n",              // 6
    "Error: Not in Power Mode (%s %d)\n",         // 7
    "Error: Bad checksum in a chunk of %s %d\n",  // 8
    "Error: Chunk out of sequence in %s %d\n",    // 9
    "Error: Bad chunk length in %s %d\n",         // 10
};
// One entry for each status from 0 to 10, since RefusalText uses the status byte itself as the
// index. A new status needs its text at that position and a new count here.
static_assert(std::size(kStatusTexts) == 11);

// The direct commands that delete held blocks.
constexpr unsigned char kDeleteAllTasksOpcode = 0x40;
constexpr unsigned char kDeleteAllSubsOpcode = 0x70;
constexpr unsigned char kDeleteTaskOpcode = 0x61;
constexpr unsigned char kDeleteSubOpcode = 0xC1;

// These three opcodes get the strict check: their reply must hold a status byte after the reply
// code.
bool IsDownload(unsigned char op) {
    return op == kTaskHeaderOpcode || op == kSubHeaderOpcode || op == kChunkOpcode;
}

// Reply bytes that are in the buffer.
uint32_t Received(const KRN_COMMANDRECORD& record) {
    // The smaller of the two counts, so that no caller reads past the buffer: 8 bytes received
    // with room for 2 count as 2. A null reply buffer counts as 0.
    return record.reply ? std::min(record.replyReceived, record.replyCapacity) : 0;
}

// The attribute lets the compiler check literal formats against their arguments.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    // Text beyond 159 characters is cut off, never written past the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

}  // namespace

unsigned char RecordOpcode(const KRN_COMMANDRECORD& record) {
    // An empty record yields opcode 0, so it is treated as an ordinary command and not as a
    // download.
    return record.command && record.commandLength > 0 ? record.command[0] : 0;
}

bool IsDownloadRecord(const KRN_COMMANDRECORD& record) { return IsDownload(RecordOpcode(record)); }

ReplyCheck CheckReply(const KRN_COMMANDRECORD& record) {
    const unsigned char op = RecordOpcode(record);
    const uint32_t n = Received(record);
    if (!IsDownload(op)) {
        // Only what the buffer holds can be checked; a record without room for its reply
        // asked for none to be kept.
        if (record.replyExpected == 0 || record.replyCapacity == 0) return ReplyCheck::kAccepted;
        if (n == 0) return ReplyCheck::kNoReply;
        // The reply code is the opcode with its bits inverted, so opcode 0x10 wants 0xEF. The cast
        // is needed because ~ works on int: without it the result would have high bits set and
        // never equal a byte.
        return record.reply[0] == static_cast<unsigned char>(~op) ? ReplyCheck::kAccepted
                                                                  : ReplyCheck::kWrongCode;
    }
    // A header or chunk is accepted only on the brick's word for it.
    if (n == 0) return ReplyCheck::kNoReply;
    if (record.reply[0] != static_cast<unsigned char>(~op)) return ReplyCheck::kWrongCode;
    // The code alone does not say whether the brick took the piece, so a one-byte reply stops the
    // download too.
    if (n < 2) return ReplyCheck::kNoStatus;
    return record.reply[1] == 0 ? ReplyCheck::kAccepted : ReplyCheck::kRefused;
}

DownloadOutcome DownloadRecords(IKrnSession& session, KRN_COMMANDRECORD* first) {
    // Clears every count before the first send, so that records not reached after a stop do not
    // look answered from an earlier run.
    for (KRN_COMMANDRECORD* r = first; r; r = r->next) r->replyReceived = 0;
    DownloadOutcome outcome;
    for (KRN_COMMANDRECORD* r = first; r; r = r->next) {
        int32_t done = 0;
        const KRNRESULT sent = session.Execute(r, &done, 0);
        // A failed send returns before CheckReply, so outcome.check then says nothing about this
        // record; result has to be looked at first.
        if (sent < 0) {
            outcome.result = sent;
            outcome.stopped = r;
            return outcome;
        }
        outcome.check = CheckReply(*r);
        if (outcome.check != ReplyCheck::kAccepted) {
            // The result is the same for each rejected reply; outcome.check tells the reason, and
            // stopped points into the caller's list, which must outlive it.
            outcome.result = KRN_ERR_SENDCOMMAND;
            outcome.stopped = r;
            return outcome;
        }
    }
    return outcome;
}

void BlockName::Follow(const KRN_COMMANDRECORD& record) {
    const unsigned char op = RecordOpcode(record);
    // Chunks carry no name of their own here, so they leave the last header's name in place.
    // Records must therefore be followed in sending order.
    if (op == kTaskHeaderOpcode || op == kSubHeaderOpcode) {
        kind = op == kTaskHeaderOpcode ? "task" : "sub";
        // The third byte is read as signed, so 0xFF gives -1; a header too short to have it gives
        // 0.
        number = record.commandLength > 2 ? static_cast<int8_t>(record.command[2]) : 0;
    }
}

std::string RefusalText(const KRN_COMMANDRECORD& record, const BlockName& block, const char* command) {
    const unsigned char op = RecordOpcode(record);
    const char* piece = op == kChunkOpcode ? "chunk" : "header";
    // The check is made again from the record, so its reply must be unchanged since the download.
    // An accepted record gives an empty text.
    switch (CheckReply(record)) {
    case ReplyCheck::kAccepted:
        return {};
    case ReplyCheck::kNoReply:
        if (IsDownload(op)) return Format("Error: No reply to a download %s of %s %d\n", piece, block.kind, block.number);
        if (command) return Format("Error: No reply to %s\n", command);
        return Format("Error: No reply to command 0x%02X\n", op);
    case ReplyCheck::kWrongCode:
        if (IsDownload(op)) {
            return Format("Error: Wrong reply code 0x%02X to a download %s of %s %d\n", record.reply[0], piece,
                          block.kind, block.number);
        }
        if (command) return Format("Error: Wrong reply code 0x%02X to %s\n", record.reply[0], command);
        return Format("Error: Wrong reply code 0x%02X to command 0x%02X\n", record.reply[0], op);
    case ReplyCheck::kNoStatus:
        return Format("Error: No download status in the reply to a %s of %s %d\n", piece, block.kind, block.number);
    case ReplyCheck::kRefused:
        break;
    }
    // Only download records with at least two reply bytes get this far, so reply[1] exists and is
    // not 0.
    const unsigned status = record.reply[1];
    // Text 6 uses neither argument, which printf formatting allows. A status of 12 is past the
    // table and gets the line below with its number.
    if (status < std::size(kStatusTexts)) return Format(kStatusTexts[status], block.kind, block.number);
    return Format("Error: Unknown download status %u for %s %d\n", status, block.kind, block.number);
}

namespace {

bool IsHeader(unsigned char op) { return op == kTaskHeaderOpcode || op == kSubHeaderOpcode; }

// Whether the record, once accepted, stores its block: the last chunk (number 0), or the
// header of an empty block.
bool Stores(const KRN_COMMANDRECORD& record) {
    const unsigned char op = RecordOpcode(record);
    if (op == kChunkOpcode) return record.commandLength >= 3 && record.command[1] == 0 && record.command[2] == 0;
    return IsHeader(op) && record.commandLength >= 6 && record.command[4] == 0 && record.command[5] == 0;
}

// Whether the record is a command that deletes the block named.
bool Deletes(const KRN_COMMANDRECORD& record, const BlockName& block) {
    const std::string kind = block.kind;
    const int number = record.commandLength >= 2 ? static_cast<int8_t>(record.command[1]) : -1;
    switch (RecordOpcode(record)) {
    case kDeleteAllTasksOpcode: return kind == "task";
    case kDeleteAllSubsOpcode: return kind == "sub";
    case kDeleteTaskOpcode: return kind == "task" && number == block.number;
    case kDeleteSubOpcode: return kind == "sub" && number == block.number;
    default: return false;
    }
}

}  // namespace

std::vector<HeldBlock> HeldBlocks(const KRN_COMMANDRECORD* first, const DownloadOutcome& outcome) {
    std::vector<HeldBlock> blocks;
    size_t current = 0;  // the block whose header came last
    bool sent = true;    // the record was sent: it is not after the one that ended the download
    for (const KRN_COMMANDRECORD* r = first; r; r = r->next) {
        const unsigned char op = RecordOpcode(*r);
        if (IsHeader(op)) {
            BlockName name;
            name.Follow(*r);
            const auto same = [&name](const HeldBlock& b) {
                return std::string(b.name.kind) == name.kind && b.name.number == name.number;
            };
            current = static_cast<size_t>(std::find_if(blocks.begin(), blocks.end(), same) - blocks.begin());
            if (current == blocks.size()) blocks.push_back({name, BlockHeld::kNo});
        }
        if (!sent) continue;
        const bool stopped = r == outcome.stopped;
        sent = !stopped;
        // A refusal changed nothing on the brick; an exchange without a clear answer may have.
        if (stopped && outcome.result == KRN_ERR_SENDCOMMAND && outcome.check == ReplyCheck::kRefused) continue;
        const BlockHeld done = stopped ? BlockHeld::kMaybe : BlockHeld::kYes;
        if (IsDownload(op)) {
            if (Stores(*r) && current < blocks.size() && blocks[current].held != BlockHeld::kYes) {
                blocks[current].held = done;
            }
            continue;
        }
        for (HeldBlock& block : blocks) {
            if (Deletes(*r, block.name) && block.held != BlockHeld::kNo) {
                block.held = stopped ? BlockHeld::kMaybe : BlockHeld::kNo;
            }
        }
    }
    return blocks;
}
