// The three watching objects of a traced translation and what they note.
#include "trace.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "installed.h"

namespace console {

// Passes every call to the reader it wraps and keeps the bytes that were read.
class Trace::TracingReader final : public IReader {
public:
    TracingReader(Trace& trace, int file, IReader& inner) : m_trace(trace), m_file(file), m_inner(inner) {}

    bool Open(const char* source) override { return m_inner.Open(source); }
    bool Close() override { return m_inner.Close(); }
    // Notes the count the inner reader returned, not the count asked for. A read that returns 0
    // bytes is passed on too, and still makes this file the current one.
    unsigned long Read(void* buffer, unsigned long count) override {
        const unsigned long read = m_inner.Read(buffer, count);
        m_trace.BytesRead(m_file, static_cast<const unsigned char*>(buffer), read);
        return read;
    }
    bool Skip(long delta) override { return m_inner.Skip(delta); }
    const char* GetName() override { return m_inner.GetName(); }
    bool Rewind() override { return m_inner.Rewind(); }
    // The clone comes straight from the wrapped reader, so bytes read through it do not reach the
    // trace.
    IReader* Clone() override { return m_inner.Clone(); }
    long GetSize() override { return m_inner.GetSize(); }
    void* GetHandle() override { return m_inner.GetHandle(); }

private:
    Trace& m_trace;
    const int m_file;
    IReader& m_inner;
};

// Opens includes through a file registry and hands the assembler watched readers of them.
class Trace::TracingRegistry final : public CRegistry {
public:
    TracingRegistry(Trace& trace, IncludeSearch search) : m_trace(trace), m_files(std::move(search)) {}

    // An include that cannot be opened gets no entry in Files() and a null out; only a successful
    // one is numbered and wrapped.
    bool Acquire(const char* name, void** out) override {
        void* value = nullptr;
        if (!m_files.Acquire(name, &value) || value == nullptr) {
            if (out != nullptr) {
                *out = nullptr;
            }
            return false;
        }
        IReader& inner = *static_cast<IReader*>(value);
        // Must run before anything is read from the new file: m_current still names the including
        // file, whose current line is taken as the place of the #include.
        const int file = m_trace.Include(m_files.FoundAt(name));
        m_open.push_back({name, std::make_unique<TracingReader>(m_trace, file, inner)});
        // Converted to IReader* before it becomes void*, because a receiver that casts the void*
        // back to IReader* needs exactly that pointer. The unique_ptr keeps the address stable
        // while m_open grows.
        if (out != nullptr) {
            *out = static_cast<IReader*>(m_open.back().second.get());
        }
        return true;
    }

    void Release(const char* name) override {
        const std::string key = name;  // name may belong to the reader that goes now
        m_files.Release(key.c_str());
        // Searched from the back, so that when one name is open more than once the reader acquired
        // last goes first.
        const auto last = std::find_if(m_open.rbegin(), m_open.rend(), [&](const auto& e) { return e.first == key; });
        if (last != m_open.rend()) {
            // A reverse iterator's base() lies one past its element, hence the step: for the last
            // of three entries last.base() is index 3, while next(last).base() is index 2, the
            // entry to erase.
            m_open.erase(std::next(last).base());
        }
    }

private:
    Trace& m_trace;
    CFileRegistry m_files;
    std::vector<std::pair<std::string, std::unique_ptr<TracingReader>>> m_open;
};

// The brick's table under a second face: every lookup and every encoding is noted.
class Trace::TracingTable final : public BltBytecodeLookupTable {
public:
    // The base gets copies of the inner table's fields, so code that reads them directly sees the
    // same values, while the overridden calls go to m_inner.
    TracingTable(Trace& trace, const BltBytecodeLookupTable& inner)
        : BltBytecodeLookupTable(inner.name, inner.taskCount, inner.subCount, inner.maxTransferSize,
                                 inner.reserved1, inner.reserved2, inner.commandCount, inner.commands),
          m_trace(trace),
          m_inner(inner) {}

    int32_t FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, const BltCommand** found,
                        const char** errorText) const override {
        // A local row lets the lookup be noted even when the caller passes no found; a failed
        // lookup is noted with a null command.
        const BltCommand* row = nullptr;
        const int32_t result = m_inner.FindCommand(mnemonic, modeMask, valueCount, &row, errorText);
        if (found != nullptr) {
            *found = row;
        }
        m_trace.LookedUp(result == 0 ? row : nullptr);
        return result;
    }
    int32_t FindOpcode(int32_t opcode, const BltCommand** found, const char** errorText) const override {
        return m_inner.FindOpcode(opcode, found, errorText);
    }
    int32_t Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, int32_t* values,
                   uint32_t bufferLength, unsigned char* buffer, int32_t* replySize, uint32_t* failIndex,
                   const char** errorText) const override {
        const int32_t result = m_inner.Encode(mnemonic, modeMask, valueCount, values, bufferLength, buffer,
                                              replySize, failIndex, errorText);
        // Noted after the inner call, which fills buffer. All of bufferLength counts as the
        // statement's bytes; a null buffer adds none but still counts as one Encode.
        m_trace.Encoded(modeMask, buffer, buffer != nullptr ? bufferLength : 0);
        return result;
    }
    int32_t IsEqual(const BltBytecodeLookupTable* other) const override { return m_inner.IsEqual(other); }

private:
    Trace& m_trace;
    const BltBytecodeLookupTable& m_inner;
};

Trace::Trace(IReader& source, const std::string& path, IncludeSearch search)
    : m_dataFolder(std::filesystem::path(vimbo::DataFolder()).lexically_normal().string()) {
    // The closing slash keeps the prefix test in Include from taking /a/vimbo2/x.h for a file in
    // /a/vimbo.
    if (m_dataFolder.empty() || m_dataFolder.back() != '/') {
        m_dataFolder += '/';
    }
    m_files.push_back({path, {}, {0}, -1, 0, false});
    m_source = std::make_unique<TracingReader>(*this, 0, source);
    m_registry = std::make_unique<TracingRegistry>(*this, std::move(search));
    m_table = std::make_unique<TracingTable>(*this, *pvimboblt);
}

// Defined here because the unique_ptr members need the complete nested classes to delete them.
Trace::~Trace() = default;

IReader& Trace::Source() { return *m_source; }
const BltBytecodeLookupTable& Trace::Table() { return *m_table; }
CRegistry& Trace::Registry() { return *m_registry; }

void Trace::BytesRead(int file, const unsigned char* data, unsigned long count) {
    m_current = file;
    TracedFile& traced = m_files[file];
    for (unsigned long i = 0; i < count; ++i) {
        traced.text += static_cast<char>(data[i]);
        // The next line starts after the newline just stored: "ab\ncd" gives the starts 0 and 3.
        if (data[i] == '\n') {
            traced.lineStarts.push_back(traced.text.size());
        }
    }
}

int Trace::CurrentLine(int file) const {
    const TracedFile& traced = m_files[file];
    const int lineEnds = static_cast<int>(traced.lineStarts.size()) - 1;
    return lineEnds + (traced.text.empty() || traced.text.back() != '\n' ? 1 : 0);
}

int Trace::Include(const std::string& foundAt) {
    const bool inDataFolder = foundAt.compare(0, m_dataFolder.size(), m_dataFolder) == 0;
    m_files.push_back({foundAt, {}, {0}, m_current, CurrentLine(m_current), inDataFolder});
    return static_cast<int>(m_files.size() - 1);
}

// A statement is looked up once its line is complete, so the reader stands at its end.
void Trace::LookedUp(const BltCommand* command) {
    // The first lookup after an Encode belongs to the next block. The finished block is closed
    // before the push, since CloseBlock empties m_pending.
    if (m_encoding) {
        CloseBlock();
    }
    m_pending.push_back({m_current, CurrentLine(m_current), command});
}

void Trace::Encoded(uint32_t mode, const unsigned char* bytes, uint32_t length) {
    // The first Encode after a lookup opens a block and sets its mode; the following ones only
    // append their bytes and raise the count that CloseBlock uses.
    if (!m_encoding) {
        m_encoding = true;
        m_encodes = 0;
        m_blocks.push_back({mode, {}, {}});
    }
    ++m_encodes;
    m_blocks.back().bytes.insert(m_blocks.back().bytes.end(), bytes, bytes + length);
}

// The block's statements are the last ones looked up that have a row: those are the ones
// encoded, one Encode each, in order.
void Trace::CloseBlock() {
    m_encoding = false;
    TracedBlock& block = m_blocks.back();
    // With A, a failed lookup, B and C pending and two Encode calls, the walk from the back takes
    // C and B, the reversal gives B, C, and A is dropped with the rest.
    size_t wanted = m_encodes;
    for (auto s = m_pending.rbegin(); s != m_pending.rend() && wanted > 0; ++s) {
        if (s->command != nullptr) {
            block.statements.push_back(*s);
            --wanted;
        }
    }
    std::reverse(block.statements.begin(), block.statements.end());
    m_pending.clear();
}

const TracedBlock* Trace::Match(const _bcl* record) {
    // No lookup follows the last block, so it is still open here and would have no statements.
    if (m_encoding) {
        CloseBlock();
    }
    const uint32_t mode = record->kind == BCL_COMMAND ? BLT_MODE_DIRECT : BLT_MODE_PROGRAM;
    // The search starts after the previous match, so two identical ping records get their own
    // blocks, each with its own line. Blocks passed over are not offered again; a record without a
    // match leaves the position unchanged.
    for (size_t i = m_matched; i < m_blocks.size(); ++i) {
        const TracedBlock& block = m_blocks[i];
        if (block.mode == mode && block.bytes.size() == record->size &&
            std::equal(block.bytes.begin(), block.bytes.end(), record->data)) {
            m_matched = i + 1;
            return &block;
        }
    }
    return nullptr;
}

std::string Trace::LineText(int file, int line) const {
    // Line numbers up to the count of line starts are valid, which includes the empty line after a
    // final newline; anything outside gives an empty string.
    if (file < 0 || file >= static_cast<int>(m_files.size()) || line < 1 ||
        static_cast<size_t>(line) > m_files[file].lineStarts.size()) {
        return {};
    }
    const TracedFile& traced = m_files[file];
    const size_t start = traced.lineStarts[static_cast<size_t>(line) - 1];
    size_t end = static_cast<size_t>(line) < traced.lineStarts.size() ? traced.lineStarts[static_cast<size_t>(line)] - 1
                                                                       : traced.text.size();
    while (end > start && traced.text[end - 1] == '\r') {
        --end;
    }
    return traced.text.substr(start, end - start);
}

}  // namespace console
