// Watching one translation from the outside, through the objects bytr hands to translate:
// a reader that keeps what the assembler read of each file, a registry that notes every
// include and where it stood, and a table that notes every statement looked up and encoded.
// From these the listing, the GNU-style diagnostics and the dependency list are made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace console {

struct TracedFile {
    std::string path;                // the file that was opened, as make and an editor find it
    std::string text;                // every byte the assembler read of it
    std::vector<size_t> lineStarts;  // where each line of text starts, line 1 first
    int includedFrom = -1;  // the including file's index; -1 for the source itself
    int includedAt = 0;     // the line of the #include there
    bool inDataFolder = false;  // found in the kit's data folder
};

struct TracedStatement {
    int file = -1;  // index into Files(); -1 when the line is not known
    int line = 0;   // the file's own line, 1 first
    const BltCommand* command = nullptr;
};

// One block as the assembler encoded it. After a clean assembly each became a block record.
struct TracedBlock {
    uint32_t mode = 0;  // BLT_MODE_PROGRAM for a task or subroutine, BLT_MODE_DIRECT for a command
    std::vector<TracedStatement> statements;
    std::vector<uint8_t> bytes;
};

class Trace {
public:
    // Watches source, which the caller keeps, opened as path; includes are searched for as
    // search says.
    Trace(IReader& source, const std::string& path, IncludeSearch search);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    // What to pass to translate in place of the source, the table and the registry.
    IReader& Source();
    const BltBytecodeLookupTable& Table();
    CRegistry& Registry();

    // The source first, then one entry per include in the order of the assembler's "->"
    // messages, so the n-th such message entered file n.
    const std::vector<TracedFile>& Files() const { return m_files; }
    // The traced block that became record, or null; call with the block list of a clean
    // assembly in order.
    const TracedBlock* Match(const _bcl* record);
    // The text of line (1 first) of file, without its line end.
    std::string LineText(int file, int line) const;
    // The line the assembler is on in file: the one whose line end it read last, or the one
    // it is reading; the last line of a file read to its end.
    int CurrentLine(int file) const;

private:
    class TracingReader;
    class TracingRegistry;
    class TracingTable;

    void BytesRead(int file, const unsigned char* data, unsigned long count);
    int Include(const std::string& foundAt);
    void LookedUp(const BltCommand* command);
    void Encoded(uint32_t mode, const unsigned char* bytes, uint32_t length);
    void CloseBlock();

    std::vector<TracedFile> m_files;
    std::string m_dataFolder;  // with its last slash
    int m_current = 0;  // the file the assembler read from last
    std::unique_ptr<TracingReader> m_source;
    std::unique_ptr<TracingRegistry> m_registry;
    std::unique_ptr<TracingTable> m_table;

    std::vector<TracedStatement> m_pending;  // looked up since the last block was encoded
    std::vector<TracedBlock> m_blocks;
    bool m_encoding = false;  // Encode was the last call, so the next lookup starts a block
    size_t m_encodes = 0;     // Encode calls of the block being encoded
    size_t m_matched = 0;
};

}  // namespace console
