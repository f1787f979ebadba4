// The list operations of the library: record helpers, the download sequence of headers and
// checksummed chunks, the command record list, and the two free operations.
#include "lists.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The first byte of each download record tells its layout: one of the two header opcodes, picked
// by the block's kind, or CHUNK for a piece of the block's data.
constexpr unsigned char TASK_HEADER = 0x25;
constexpr unsigned char SUB_HEADER = 0x35;
constexpr unsigned char CHUNK = 0x45;
constexpr uint32_t HEADER_SIZE = 6;
// Opcode 1 byte, number 2, length 2 and checksum 1 make 6 bytes around the piece.
constexpr uint32_t CHUNK_OVERHEAD = 6;  // opcode, number, length, checksum
constexpr int32_t DOWNLOAD_REPLY = 2;
constexpr char TAG[4] = {'B', 'Y', 'T', 'R'};

// Appends in constant time while a list is being built; on failure the caller frees head.
class ListBuilder {
public:
    // Accepts null so that the result of a maker can be passed in directly. A refused append
    // leaves the list as it was, still complete from head.
    bool Append(_bcl* record) {
        if (record == nullptr) {
            return false;
        }
        *m_tail = record;
        m_tail = &record->next;
        return true;
    }
    _bcl* head = nullptr;

private:
    // Points at the link to fill next, at first head itself, so an empty list needs no special
    // case. Since it can point into this very object, pass a builder by reference: a copy's tail
    // would still refer to the original's head.
    _bcl** m_tail = &head;
};

_bcl* NewCommand(const unsigned char* bytes, uint32_t size, int32_t replySize) {
    _bcl* record = NewRecord(BCL_COMMAND, -1, bytes, size);
    if (record != nullptr) {
        record->replySize = replySize;
    }
    return record;
}

// Low byte first, and only the low 16 bits are kept: 0x1234 is stored as 0x34, 0x12.
void PutWord(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

_bcl* NewHeader(const _bcl& block) {
    unsigned char bytes[HEADER_SIZE] = {
        block.kind == BCL_TASK ? TASK_HEADER : SUB_HEADER,
        0,
        static_cast<unsigned char>(block.id & 0xFF),
        static_cast<unsigned char>(block.calls & 0xFF),
    };
    PutWord(bytes + 4, block.size);
    return NewCommand(bytes, HEADER_SIZE, DOWNLOAD_REPLY);
}

_bcl* NewChunk(uint32_t number, const unsigned char* piece, uint32_t length) {
    // Null data makes NewRecord hand out a zeroed buffer of the full size, which is then filled in
    // place.
    _bcl* record = NewCommand(nullptr, length + CHUNK_OVERHEAD, DOWNLOAD_REPLY);
    if (record == nullptr) {
        return nullptr;
    }
    unsigned char* bytes = record->data;
    bytes[0] = CHUNK;
    PutWord(bytes + 1, number);
    PutWord(bytes + 3, length);
    // The sum covers the piece alone, not the opcode, number or length, and wraps modulo 256:
    // bytes 0xF0 and 0x20 give 0x10.
    unsigned char sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        bytes[5 + i] = piece[i];
        sum = static_cast<unsigned char>(sum + piece[i]);
    }
    bytes[5 + length] = sum;
    return record;
}

// An empty block yields just its header. On failure the records made so far stay in out, for
// split_bytecodelist to free.
bool SplitBlock(const _bcl& block, uint32_t maxChunk, ListBuilder& out) {
    if (!out.Append(NewHeader(block))) {
        return false;
    }
    uint32_t number = 1;
    for (uint32_t offset = 0; offset < block.size; offset += maxChunk, ++number) {
        const uint32_t length = block.size - offset < maxChunk ? block.size - offset : maxChunk;
        // The final chunk carries number 0 instead of its position, which marks the end. A block
        // of 500 bytes with maxChunk 200 gives chunk 1 (200 bytes), chunk 2 (200) and chunk 0
        // (100); a block that fits in one piece has chunk 0 only.
        const bool last = offset + length == block.size;
        if (!out.Append(NewChunk(last ? 0 : number, block.data + offset, length))) {
            return false;
        }
    }
    return true;
}

KRN_COMMANDRECORD* NewCommandRecord(const _bcl& source) {
    auto* record = new (std::nothrow) KRN_COMMANDRECORD;
    if (record == nullptr) {
        return nullptr;
    }
    std::memcpy(record->tag, TAG, sizeof TAG);
    // A zero or negative reply size means that no reply buffer is allocated.
    const uint32_t replySize = source.replySize > 0 ? static_cast<uint32_t>(source.replySize) : 0;
    record->commandLength = source.size;
    record->replyCapacity = replySize;
    record->replyExpected = replySize;
    if (source.size > 0) {
        record->command = static_cast<unsigned char*>(std::malloc(source.size));
    }
    if (replySize > 0) {
        record->reply = static_cast<unsigned char*>(std::calloc(replySize, 1));
    }
    // A null buffer counts as a failure only where bytes were asked for, as a record may have no
    // command or no reply.
    if ((source.size > 0 && record->command == nullptr) || (replySize > 0 && record->reply == nullptr)) {
        std::free(record->command);
        std::free(record->reply);
        delete record;
        return nullptr;
    }
    if (source.size > 0) {
        std::memcpy(record->command, source.data, source.size);
    }
    return record;
}

}  // namespace

_bcl* NewRecord(int32_t kind, int32_t id, const void* data, uint32_t size) {
    auto* record = static_cast<_bcl*>(std::malloc(sizeof(_bcl)));
    if (record == nullptr) {
        return nullptr;
    }
    *record = _bcl{kind, id, size, 0, 0, nullptr, nullptr};
    // With size 0 data stays null, even when the caller passed a pointer.
    if (size > 0) {
        record->data = static_cast<unsigned char*>(data != nullptr ? std::malloc(size)
                                                                   : std::calloc(size, 1));
        if (record->data == nullptr) {
            std::free(record);
            return nullptr;
        }
        if (data != nullptr) {
            std::memcpy(record->data, data, size);
        }
    }
    return record;
}

// Walks the links rather than the records, so an empty list gets its head set by the same
// assignment. The cost grows with the list, which is why the loops here that build lists keep a
// tail.
void AppendRecord(_bcl** list, _bcl* record) {
    while (*list != nullptr) {
        list = &(*list)->next;
    }
    *list = record;
}

extern "C" {

// Leaves the input untouched and keeps its order: commands are copied, tasks and subroutines
// become a header and chunks, other kinds are dropped. The caller frees the result. Null can also
// mean that nothing was there to convert, not just a failure.
_bcl* split_bytecodelist(const _bcl* list, uint16_t maxChunk) {
    // A chunk size of 0 would never finish a block; there is no sequence to give then.
    if (maxChunk == 0) {
        return nullptr;
    }
    ListBuilder out;
    for (const _bcl* record = list; record != nullptr; record = record->next) {
        bool made = true;
        if (record->kind == BCL_COMMAND) {
            _bcl* copy = NewRecord(BCL_COMMAND, record->id, record->data, record->size);
            if (copy != nullptr) {
                // NewRecord sets both fields to 0, so they have to be carried over separately.
                copy->calls = record->calls;
                copy->replySize = record->replySize;
            }
            made = out.Append(copy);
        } else if (record->kind == BCL_TASK || record->kind == BCL_SUB) {
            made = SplitBlock(*record, maxChunk, out);
        }
        if (!made) {
            free_bytecodelist(out.head);
            return nullptr;
        }
    }
    return out.head;
}

// Takes commands only, so blocks must go through split_bytecodelist first to be included. Null
// means either no commands or no memory.
KRN_COMMANDRECORD* convert_bytecodelist(const _bcl* list) {
    KRN_COMMANDRECORD* head = nullptr;
    KRN_COMMANDRECORD** tail = &head;
    for (const _bcl* record = list; record != nullptr; record = record->next) {
        if (record->kind != BCL_COMMAND) {
            continue;
        }
        KRN_COMMANDRECORD* made = NewCommandRecord(*record);
        if (made == nullptr) {
            free_krncommandrecordlist(head);
            return nullptr;
        }
        *tail = made;
        tail = &made->next;
    }
    return head;
}

void free_bytecodelist(_bcl* list) {
    while (list != nullptr) {
        // The link must be read before the record that holds it is freed.
        _bcl* next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

void free_krncommandrecordlist(KRN_COMMANDRECORD* list) {
    while (list != nullptr) {
        KRN_COMMANDRECORD* next = list->next;
        std::free(list->command);
        std::free(list->reply);
        // The record came from new and its two buffers from malloc or calloc, so each needs its
        // matching release.
        delete list;
        list = next;
    }
}

}  // extern "C"
