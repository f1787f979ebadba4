// The command record exchanged with the communication library: the assembler makes lists of
// them (convert_bytecodelist in bytr.h), the tools make single ones, a session sends them.
#pragma once

#include <cstdint>

// One command exchanged with the communication library. The first slot of the record is
// the table of virtual operations of its class, so a library that keeps a record handed to
// it can delete it through the virtual destructor of whatever class the caller derived
// (CCommandRecord of the tools); the field order after it is a contract with that library.
struct KRN_COMMANDRECORD {
    KRN_COMMANDRECORD() = default;
    KRN_COMMANDRECORD(const KRN_COMMANDRECORD&) = delete;
    KRN_COMMANDRECORD& operator=(const KRN_COMMANDRECORD&) = delete;
    virtual ~KRN_COMMANDRECORD() = default;  // frees nothing: buffers belong to the maker

    char tag[4] = {};                        // four ASCII characters, no terminator
    uint32_t commandLength = 0;
    uint32_t replyCapacity = 0;              // bytes allocated at reply
    uint32_t replyExpected = 0;              // bytes the brick is expected to send
    uint32_t replyReceived = 0;              // filled in by the communication library
    unsigned char* command = nullptr;
    unsigned char* reply = nullptr;
    KRN_COMMANDRECORD* next = nullptr;
};
