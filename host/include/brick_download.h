// The download step both tools share: an assembled record list goes to the brick one record
// at a time, every reply is checked, and the first record that fails or that the brick does
// not accept ends the download there. Nothing after it is sent, so the brick never takes
// chunks into a block it did not accept, and every block it holds arrived whole; the blocks
// stored before the stop stay, beside the older blocks the rest of the program would have
// replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krncomm.h"  // KRN_COMMANDRECORD, IKrnSession, result codes

// The download opcodes: task header, subroutine header, chunk.
constexpr unsigned char kTaskHeaderOpcode = 0x25;
constexpr unsigned char kSubHeaderOpcode = 0x35;
constexpr unsigned char kChunkOpcode = 0x45;

// The record's opcode, its first command byte; 0 for a record without one.
unsigned char RecordOpcode(const KRN_COMMANDRECORD& record);

// Whether the record is a task header, a subroutine header or a chunk.
bool IsDownloadRecord(const KRN_COMMANDRECORD& record);

// What a reply says about the record it answers.
enum class ReplyCheck {
    kAccepted,   // a reply code that answers the opcode and, for a header or chunk, status 0
    kNoReply,    // a reply was expected and none arrived
    kWrongCode,  // the first reply byte is not the complement of the opcode
    kNoStatus,   // a header or chunk reply without its status byte
    kRefused,    // a header or chunk reply with a status other than 0
};

// Checks the reply bytes in record (replyReceived of them) against its command.
ReplyCheck CheckReply(const KRN_COMMANDRECORD& record);

struct DownloadOutcome {
    // KRNOK when every record went through; the link's own result when an exchange failed;
    // KRN_ERR_SENDCOMMAND when the brick did not accept a record (check says how).
    KRNRESULT result = KRNOK;
    // The record that ended the download; the records after it were not sent. Null when
    // every record was sent and accepted.
    KRN_COMMANDRECORD* stopped = nullptr;
    ReplyCheck check = ReplyCheck::kAccepted;

    bool Complete() const { return stopped == nullptr; }
};

// Sends the records from first on through session (one Execute each, finished on return) and
// stops at the first one that fails or is not accepted. Records not reached keep
// replyReceived 0. The caller keeps the list.
DownloadOutcome DownloadRecords(IKrnSession& session, KRN_COMMANDRECORD* first);

// The block a header or chunk belongs to, as the status lines name it: "task" or "sub" and
// its number. Walk the list from its start with one of these, calling Follow on each record.
struct BlockName {
    const char* kind = "";
    int number = 0;

    void Follow(const KRN_COMMANDRECORD& record);
};

// One line (with its "\n") that says what the brick answered to a record it did not
// accept: block names the block of a header or chunk, command names any other record (null:
// its opcode in hex). Empty for an accepted record.
std::string RefusalText(const KRN_COMMANDRECORD& record, const BlockName& block, const char* command);

// Whether the brick holds a block of the program after a download.
enum class BlockHeld {
    kYes,    // stored whole, and not deleted again by a later command of the program
    kNo,     // never stored, or deleted again; an older block of that number may stay
    kMaybe,  // the exchange that stored or deleted it got no answer that says
};

struct HeldBlock {
    BlockName name;
    BlockHeld held = BlockHeld::kNo;
};

// Every block of the list from first on, in the order of its first header, with what the brick
// holds of it after a download that ended with outcome.
std::vector<HeldBlock> HeldBlocks(const KRN_COMMANDRECORD* first, const DownloadOutcome& outcome);
