// Analyse: one watched translation of a text and its includes, through readers, a registry and
// a table of our own that note what the assembler does with each of them.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "blt.h"
#include "bytr_watch.h"
#include "installed.h"
#include "lang.h"
#include "registry.h"
#include "settings.h"
#include "streams.h"
#include "tokens.h"

namespace lang {
namespace {

// This goes in front of the main text only in the reader's copy; the copy in the files list stays
// as given. Its 30 bytes become the base of file 0, so matches inside it are not the file's own,
// and the offsets of all later ones count from the user's first byte.
constexpr std::string_view kAutoInclude = "#include \"vimbodef.h\"\n#line 1\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNamePart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A text served one request at a time, whose position says how far the assembler has read.
class SourceReader final : public IReader {
public:
    SourceReader(std::string name, std::string text) : m_name(std::move(name)), m_text(std::move(text)) {}

    bool Open(const char*) override { return true; }
    bool Close() override { return true; }
    // All or nothing: when fewer than count bytes are left, it returns 0 and moves nothing. With
    // 10 bytes of text and the position at 8, a request for 4 gets 0, while one for 2 is served.
    // The position never passes the size, so the subtraction cannot wrap.
    unsigned long Read(void* buffer, unsigned long count) override {
        if (count == 0 || m_text.size() - m_position < count) return 0;
        std::copy_n(m_text.data() + m_position, count, static_cast<char*>(buffer));
        m_position += count;
        return count;
    }
    bool Skip(long) override { return false; }
    const char* GetName() override { return m_name.c_str(); }
    bool Rewind() override {
        m_position = 0;
        return true;
    }
    IReader* Clone() override { return nullptr; }
    long GetSize() override { return static_cast<long>(m_text.size()); }
    void* GetHandle() override { return nullptr; }
    virtual ~SourceReader() = default;

    // Matched counts back from here to find where a match begins, so the position must move by
    // exactly the bytes handed out.
    size_t Position() const { return m_position; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    std::string m_text;
    size_t m_position = 0;
};

// "/x/a.v" gives "/x", "a.v" gives ".", and "/a.v" gives "/", because a slash at the very front is
// kept.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Empty entries are dropped: "a::b:" gives a and b. The last piece has no colon, so substr takes
// all of it and the list becomes empty, which ends the loop.
std::vector<std::string> SplitFolders(std::string_view list) {
    std::vector<std::string> folders;
    while (!list.empty()) {
        const size_t colon = list.find(':');
        if (colon != 0) folders.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return folders;
}

// Where the statements encoded by the last run of Encode calls are: the block emitted is the
// one whose statements were looked up last.
struct EncodeRun {
    // One entry for each Encode call, in the order of the calls. A call that failed leaves an
    // empty entry, so that the entries keep in step with the statements.
    std::vector<std::vector<uint8_t>> bytes;
};

}  // namespace

// Declared ahead because the table below refers to the analyser while the analyser holds that
// table by value. The two table methods that call it are therefore defined after the class.
class Analyser;

namespace {

// The brick's table under a second face: every lookup and every encoding is noted.
class WatchingTable final : public BltBytecodeLookupTable {
public:
    // The base takes over the inner table's own fields, so code that reads them directly sees the
    // same table. The analyser is still being constructed when this runs, so its reference may be
    // stored here but not used.
    WatchingTable(Analyser& analyser, const BltBytecodeLookupTable& inner)
        : BltBytecodeLookupTable(inner.name, inner.taskCount, inner.subCount, inner.maxTransferSize,
                                 inner.reserved1, inner.reserved2, inner.commandCount, inner.commands),
          m_analyser(analyser),
          m_inner(inner) {}

    int32_t FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, const BltCommand** found,
                        const char** errorText) const override;
    // Passed straight on: a search by opcode leaves no event, so only FindCommand leads to
    // ReplayLookUp.
    int32_t FindOpcode(int32_t opcode, const BltCommand** found, const char** errorText) const override {
        return m_inner.FindOpcode(opcode, found, errorText);
    }
    int32_t Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, int32_t* values,
                   uint32_t bufferLength, unsigned char* buffer, int32_t* replySize, uint32_t* failIndex,
                   const char** errorText) const override;
    int32_t IsEqual(const BltBytecodeLookupTable* other) const override { return m_inner.IsEqual(other); }

private:
    Analyser& m_analyser;
    const BltBytecodeLookupTable& m_inner;
};

}  // namespace

// What one file needs while it is read: its reader, where its lines start, and what the
// scanner's line counts were where.
struct FileState {
    // Not owned. It is good only while Record runs, because Record ends by clearing m_readers;
    // nothing in Derive may follow it.
    SourceReader* reader = nullptr;
    size_t base = 0;                      // bytes in front of the file's own text
    std::vector<size_t> lineStarts{0};
    // Where the assembler's line count stops being the text's line + 1 (#line): from each
    // (its line, the text's line) on, the two advance together.
    std::vector<std::pair<int32_t, int32_t>> lines;
    size_t matchedUpTo = 0;               // the end of the last match of the file's own text
    // FindColumn searches these by halves once they are joined, so tokens must be added in rising
    // order.
    std::vector<Token> tokens;            // in the order of the text
    mutable int32_t cursor = 0;           // the line Locate found last
};

// What the assembler did, noted while it runs and gone through afterwards, when the analysis
// is asked for: a match of the scanner with what its action made of it, a lookup in the table
// or an encoding.
struct Event {
    enum Type : uint8_t { MATCH, LOOKED_UP, ENCODED };
    Type type = MATCH;
    bool active = false;
    bool own = false;     // the match has text of the file's own
    uint8_t kind = 0;     // BytrMatchKind
    int32_t file = 0;
    uint32_t start = 0;   // MATCH: in the file's own text; ENCODED: in the byte pool
    uint32_t length = 0;  // MATCH: of the file's own text; ENCODED: bytes, 0 when not encoded
    int32_t line = 0;     // MATCH: the scanner's line; LOOKED_UP: the row, or -1
    // Filled in by Acted once the action has ended; 0 means the match gave the assembler no token.
    int32_t token = 0;
    int32_t number = 0;
    int32_t defined = -1;  // #define: index of its text
};

// The work has two phases. Record runs the assembler with this object as its registry and watcher
// and with m_table as its table; the callbacks do little more than append to m_events, and Acquire
// adds files. Derive then goes through the events in order and rebuilds blocks, statements,
// symbols and tokens from them. An index into m_result.files is also the index into m_states, so
// the two must grow together.
class Analyser final : public CRegistry, public IBytrWatcher {
public:
    // File 0 is the text itself. Its entry in the files list holds the text without the prefix and
    // its reader holds it with the prefix; the base passed to AddFile is what reconciles the two.
    Analyser(const std::string& path, std::string_view text, const Options& options)
        : m_options(options), m_table(*this, *pvimboblt) {
        const std::string prefix = options.autoInclude ? std::string(kAutoInclude) : std::string();
        m_result.files.push_back({path, path, std::string(text), -1, {}});
        AddFile(std::make_unique<SourceReader>(path, prefix + std::string(text)), prefix.size());
        // The order bytr searches in: the current folder, the given folders, VIMBO_INCLUDE, the
        // kit's data folder, and last the folder of the text itself.
        std::error_code noFolder;
        // If the current folder cannot be found out, the error code keeps this from throwing and
        // the entry is empty; Acquire passes over empty folders.
        m_folders.push_back(std::filesystem::current_path(noFolder).string());
        m_folders.insert(m_folders.end(), options.includeFolders.begin(), options.includeFolders.end());
        for (std::string& folder : SplitFolders(vimbo::Setting(vimbo::kIncludeSetting, ""))) {
            m_folders.push_back(std::move(folder));
        }
        m_folders.push_back(vimbo::DataFolder());
        m_folders.push_back(FolderOf(path));
    }

    // Runs the watched translation and notes what it does; the messages are taken apart.
    void Record();
    // Goes through what was noted and makes the whole analysis (once).
    void Derive();
    Analysis& Result() { return m_result; }
    bool Derived() const { return m_derived; }

    // CRegistry: every #include gets a reader of its own over the file's text.
    bool Acquire(const char* name, void** out) override;
    void Release(const char* name) override;

    // IBytrWatcher.
    void Matched(const BytrMatch& match) override;
    void Acted(const BytrActed& acted) override;

    void LookedUp(const BltCommand* row);
    void Encoded(int32_t result, const unsigned char* bytes, uint32_t length);

private:
    // A match whose action is running.
    struct Pending {
        // Derive fills this from an event by position, so the order of these fields must stay as
        // its initialiser lists them.
        int32_t file = 0;
        int32_t kind = 0;
        int32_t line = 0;
        bool active = false;
        bool own = false;     // some of it is the file's own text
        size_t start = 0;     // in the file's own text
        size_t length = 0;
    };

    void AddFile(std::unique_ptr<SourceReader> reader, size_t base);
    void ReplayMatch(const Pending& p);
    void ReplayActed(const Pending& p, const BytrActed& acted);
    void ReplayLookUp(int32_t row);
    void ReplayEncoded(std::vector<uint8_t> bytes);
    Location Locate(int32_t file, size_t start, size_t length) const;
    std::string_view TextOf(const Event& e) const;
    void AddToken(int32_t file, size_t start, size_t length, TokenKind kind);
    std::string_view TextOf(const Pending& p) const;
    void Directive(const Pending& p, const BytrActed& acted);
    void Identifier(const Pending& p, const BytrActed& acted);
    void Keyword(const Pending& p, const BytrActed& acted);
    void StatementPart(const Pending& p, const BytrActed& acted);
    void CloseBlock(const Pending& p);
    void ResolveLabels(int32_t block);
    int32_t Constant(const std::string& name) const;
    void CloseEncodeRun();
    void Gap(int32_t file, size_t from, size_t to);
    void MatchBlocks();
    void FindColumn(Message& message) const;

    const Options m_options;
    WatchingTable m_table;
    bool m_derived = false;
    std::vector<Event> m_events;
    // Used as a stack: Matched pushes, Acted pops. While an #include is carried out its match is
    // on top, which is how Acquire learns where the include stands.
    std::vector<uint32_t> m_matching;  // events of the matches whose action is running
    std::vector<uint8_t> m_bytes;      // every statement's bytes, one after the other
    std::vector<std::string> m_definedTexts;
    // Where each include's #include names it: the including file and the span of the name.
    std::vector<Event> m_includedAt;
    // The last answer of m_fileOf, kept because matches tend to come from the same reader many
    // times in a row. AddFile clears it, since a new reader changes what the map would answer.
    const IReader* m_lastReader = nullptr;
    int32_t m_lastFile = 0;
    Analysis m_result;
    std::vector<FileState> m_states;
    // Owns every reader until Record ends, also those already released. Their addresses are the
    // keys of m_fileOf, so freeing one early could let a later reader take over its address and be
    // confused with it.
    std::vector<std::unique_ptr<SourceReader>> m_readers;
    std::map<const IReader*, int32_t> m_fileOf;
    std::vector<std::pair<std::string, int32_t>> m_open;  // names acquired and not released
    std::vector<std::string> m_folders;

    int32_t m_block = -1;            // the open task or subroutine
    bool m_wantNumber = false;       // its number is the next token
    int32_t m_statement = -1;        // the statement whose line is being read
    int32_t m_depth = 0;             // parentheses open in its parameters
    std::map<std::string, int32_t> m_constants;  // name -> the symbol of its current definition
    // Labels defined and used in the open block, until it ends.
    std::vector<std::pair<std::string, Location>> m_labelDefinitions;
    std::vector<std::pair<std::string, Location>> m_labelUses;
    // Emptied by CloseEncodeRun, which hands the bytes of m_run to the last of these.
    std::vector<int32_t> m_lookedUp;  // statements with a row since the last run of Encode
    EncodeRun m_run;
};

// The row goes through a local so that it can be noted even when the caller passes no place for
// it. A failed search is noted as a null row, whatever the inner table left there.
int32_t WatchingTable::FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount,
                                   const BltCommand** found, const char** errorText) const {
    const BltCommand* row = nullptr;
    const int32_t result = m_inner.FindCommand(mnemonic, modeMask, valueCount, &row, errorText);
    if (found != nullptr) *found = row;
    m_analyser.LookedUp(result == 0 ? row : nullptr);
    return result;
}

int32_t WatchingTable::Encode(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, int32_t* values,
                              uint32_t bufferLength, unsigned char* buffer, int32_t* replySize,
                              uint32_t* failIndex, const char** errorText) const {
    const int32_t result = m_inner.Encode(mnemonic, modeMask, valueCount, values, bufferLength, buffer, replySize,
                                          failIndex, errorText);
    // The length noted is the caller's bufferLength, so the whole buffer counts as the statement's
    // bytes. Without a buffer it is 0.
    m_analyser.Encoded(result, buffer, buffer != nullptr ? bufferLength : 0);
    return result;
}

// The new file's index is the size of m_states before the push, so each call must go with exactly
// one new entry in m_result.files. The vector may move its elements, so no reference to a
// FileState may be held across this call.
void Analyser::AddFile(std::unique_ptr<SourceReader> reader, size_t base) {
    FileState state;
    state.reader = reader.get();
    state.base = base;
    m_fileOf[reader.get()] = static_cast<int32_t>(m_states.size());
    m_lastReader = nullptr;
    m_states.push_back(std::move(state));
    m_readers.push_back(std::move(reader));
}

// Tries an absolute name as it is and any other name in each folder in turn; the first text that
// can be read wins. If none can, *out stays null and the answer is false. The name must not be
// null, since a string is made of it.
bool Analyser::Acquire(const char* name, void** out) {
    if (out != nullptr) *out = nullptr;
    const std::string wanted = name;
    std::vector<std::string> candidates;
    if (!wanted.empty() && wanted[0] == '/') {
        candidates.push_back(wanted);
    } else {
        for (const std::string& folder : m_folders) {
            if (!folder.empty()) candidates.push_back(folder + (folder.back() == '/' ? "" : "/") + wanted);
        }
    }
    for (const std::string& path : candidates) {
        // A readFile given in the options replaces the disk altogether, so the size limit of
        // ReadSourceFile does not apply to it.
        std::optional<std::string> text = m_options.readFile ? m_options.readFile(path) : ReadSourceFile(path);
        if (!text) continue;
        const Event* including = m_matching.empty() ? nullptr : &m_events[m_matching.back()];
        // The text is copied here and moved into the reader further down; the other way round the
        // entry would be left without its text. With no match running, the includer is taken to be
        // file 0.
        m_result.files.push_back({wanted, path, *text, including != nullptr ? including->file : 0, {}});
        Event at;
        at.file = -1;
        if (including != nullptr && including->own) {
            // This view points into m_result.files, so it is taken only after the push_back above,
            // which may move the strings.
            const std::string_view line = TextOf(*including);
            const size_t open = line.find('"');
            if (open != std::string_view::npos) {
                const size_t close = line.find('"', open + 1);
                // The span covers both quotes: in include "a.h" the quotes stand at 8 and 12,
                // which gives a length of 12 - 8 + 1 = 5. Without a closing quote it runs to the
                // end of the match.
                at = *including;
                at.start += static_cast<uint32_t>(open);
                at.length = static_cast<uint32_t>(close == std::string_view::npos ? line.size() - open : close - open + 1);
            }
        }
        // Keeps the index here equal to the index in m_result.files, so the new include's place
        // belongs in the last element.
        m_includedAt.resize(m_result.files.size());
        m_includedAt.back() = at;
        auto reader = std::make_unique<SourceReader>(wanted, std::move(*text));
        // The cast to IReader comes before the pointer turns into void*, because the receiver can
        // only turn it back into the type it was made from.
        if (out != nullptr) *out = static_cast<IReader*>(reader.get());
        m_open.emplace_back(wanted, static_cast<int32_t>(m_states.size()));
        AddFile(std::move(reader), 0);
        return true;
    }
    return false;
}

// Takes out the newest entry of that name, so nested includes of one file close from the inside
// out. next(last).base() is the forward iterator to the element last points at. The reader itself
// lives on in m_readers.
void Analyser::Release(const char* name) {
    const auto last = std::find_if(m_open.rbegin(), m_open.rend(), [&](const auto& e) { return e.first == name; });
    if (last != m_open.rend()) m_open.erase(std::next(last).base());
}

// Most places asked for follow the last one, so the search starts at the line found last.
Location Analyser::Locate(int32_t file, size_t start, size_t length) const {
    const FileState& state = m_states[file];
    const std::vector<size_t>& starts = state.lineStarts;
    int32_t line = state.cursor;
    const int32_t last = static_cast<int32_t>(starts.size()) - 1;
    if (starts[line] > start) {
        // Going back, only the starts before the cursor are searched. With starts 0, 3, 7, the
        // cursor at 2 and start 4, upper_bound gives index 2, so the line is 1 and the column 4 -
        // 3 = 1.
        line = static_cast<int32_t>(std::upper_bound(starts.begin(), starts.begin() + line, start) - starts.begin()) - 1;
    } else {
        // Going forward, it steps line by line and turns to a binary search at the eighth step, so
        // near places stay cheap and far ones do not cost a walk over the whole text.
        for (int32_t steps = 0; line < last && starts[line + 1] <= start; ++line) {
            if (++steps == 8) {
                line = static_cast<int32_t>(std::upper_bound(starts.begin() + line, starts.end(), start) - starts.begin()) - 1;
                break;
            }
        }
    }
    state.cursor = line;
    // The length is passed on as given and may reach beyond the line; AddToken cuts its pieces at
    // line ends before it asks.
    return {file, line, static_cast<int32_t>(start - starts[line]), static_cast<int32_t>(length)};
}

// One token per line the text covers; blank pieces of lines get none.
void Analyser::AddToken(int32_t file, size_t start, size_t length, TokenKind kind) {
    const std::string& text = m_result.files[file].text;
    // A span that claims more than the text holds is cut at the text's end, so the loop below
    // never reads past it.
    const size_t end = std::min(start + length, text.size());
    while (start < end) {
        size_t stop = text.find('\n', start);
        stop = stop == std::string::npos || stop > end ? end : stop;
        size_t last = stop;
        while (last > start && (text[last - 1] == '\r' || IsBlank(text[last - 1]))) --last;
        size_t first = start;
        while (first < last && IsBlank(text[first])) ++first;
        if (first < last) m_states[file].tokens.push_back({Locate(file, first, last - first), kind});
        start = stop + 1;
    }
}

std::string_view Analyser::TextOf(const Pending& p) const {
    return std::string_view(m_result.files[p.file].text).substr(p.start, p.length);
}

// The result is a view into the stored text and is good only until m_result.files next grows,
// which can happen in Acquire.
std::string_view Analyser::TextOf(const Event& e) const {
    return std::string_view(m_result.files[e.file].text).substr(e.start, e.length);
}

// Noting a match costs little: where it is, and nothing else until the analysis is asked for.
void Analyser::Matched(const BytrMatch& match) {
    Event e;
    // Looks the reader up only when it differs from the last one. A reader the map does not know
    // counts as file 0.
    if (match.source != m_lastReader) {
        const auto found = m_fileOf.find(match.source);
        m_lastReader = match.source;
        m_lastFile = found != m_fileOf.end() ? found->second : 0;
    }
    e.file = m_lastFile;
    e.kind = static_cast<uint8_t>(match.kind);
    e.line = match.line;
    e.active = match.active;
    const FileState& state = m_states[e.file];
    // The replaced part of a match did not come from the file. If nothing else is left, the match
    // is not the file's own and keeps start and length 0.
    const int32_t own = match.length - match.replaced;
    // The reader has usually run ahead of the scanner, so the start is the read position less the
    // bytes ahead. With a base of 30, position 50 and 12 ahead, the match begins at 38, which is
    // byte 8 of the file's own text; a result below 30 lies in the prefix.
    const size_t at = state.reader->Position() - static_cast<size_t>(match.ahead);
    if (own > 0 && at >= state.base) {
        e.own = true;
        e.start = static_cast<uint32_t>(at - state.base);
        e.length = static_cast<uint32_t>(own);
    }
    // The index is taken before the event is added, so it names the event pushed on the next line.
    m_matching.push_back(static_cast<uint32_t>(m_events.size()));
    m_events.push_back(e);
}

// Belongs to the newest match still open and completes its event. A call with no open match is
// ignored.
void Analyser::Acted(const BytrActed& acted) {
    if (m_matching.empty()) return;
    const uint32_t index = m_matching.back();
    m_matching.pop_back();
    Event& e = m_events[index];
    // Blanks and line ends that close no statement leave nothing that the text does not tell;
    // a comment that no line end follows is a match of its own, the text's last.
    const bool blank = e.kind == BYTR_MATCH_BLANK && (!e.own || IsBlank(m_result.files[e.file].text[e.start]));
    // The event may go only if it is still the last one: anything noted while the action ran
    // stands after it, and pop_back would remove that instead. The text of a dropped match is seen
    // again later as a gap before the next match.
    if (acted.token == 0 && (blank || e.kind == BYTR_MATCH_LINE_END) && index + 1 == m_events.size()) {
        m_events.pop_back();
        return;
    }
    e.token = acted.token;
    e.number = acted.number;
    // The text is copied and the event keeps only its index, so an event stays small and does not
    // depend on the caller's memory.
    if (acted.definedText != nullptr) {
        e.defined = static_cast<int32_t>(m_definedTexts.size());
        m_definedTexts.emplace_back(acted.definedText);
    }
}

void Analyser::LookedUp(const BltCommand* row) {
    Event e;
    e.type = Event::LOOKED_UP;
    e.line = -1;
    if (row != nullptr) {
        // Rows are compared by address, so only a row of the pvimboblt table itself gets an index.
        // A failed search or a foreign row stays at -1.
        for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
            if (pvimboblt->commands[i] == row) e.line = static_cast<int32_t>(i);
        }
    }
    m_events.push_back(e);
}

// A failed encoding is noted too, with length 0. Leaving it out would shift the bytes of the
// statements after it when CloseEncodeRun pairs them up.
void Analyser::Encoded(int32_t result, const unsigned char* bytes, uint32_t length) {
    Event e;
    e.type = Event::ENCODED;
    e.start = static_cast<uint32_t>(m_bytes.size());
    if (result == 0 && bytes != nullptr) {
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        e.length = length;
    }
    m_events.push_back(e);
}

void Analyser::ReplayMatch(const Pending& p) {
    if (!p.own) return;
    FileState& state = m_states[p.file];
    // The gap is handled before the match's own tokens are made, which keeps the file's tokens in
    // the order of the text.
    if (p.start > state.matchedUpTo) Gap(p.file, state.matchedUpTo, p.start);
    // The maximum keeps the mark from moving back when a match ends before an earlier one did;
    // otherwise the same text would be taken for a gap again.
    state.matchedUpTo = std::max(state.matchedUpTo, p.start + p.length);
    const int32_t line = Locate(p.file, p.start, 0).line;
    if (state.lines.empty() || state.lines.back().first - state.lines.back().second != p.line - line) {
        state.lines.emplace_back(p.line, line);
    }
}

void Analyser::ReplayActed(const Pending& p, const BytrActed& acted) {
    // The first token after a block's keyword settles the wait, whether it is a number or not. The
    // keyword's own token does not, because Keyword sets the flag further down in the same call.
    // CloseBlock is reached only after this test, so m_block is valid whenever the flag is set.
    if (m_wantNumber && acted.token != 0) {
        if (acted.token == TOK_NUMBER || acted.token == TOK_SIGNED_NUMBER) m_result.blocks[m_block].number = acted.number;
        m_wantNumber = false;
    } else if (acted.token != 0 || (p.kind == BYTR_MATCH_IDENTIFIER && p.active)) {
        StatementPart(p, acted);
    }
    switch (p.kind) {
    case BYTR_MATCH_BLANK:
        if (p.own) {
            const std::string_view text = TextOf(p);
            // Blanks alone make no token; anything after them in such a match is a comment.
            const size_t first = text.find_first_not_of(" \t");
            if (first != std::string_view::npos) AddToken(p.file, p.start + first, p.length - first, TokenKind::Comment);
        }
        break;
    case BYTR_MATCH_BLOCK_COMMENT:
        if (p.own) AddToken(p.file, p.start, p.length, p.active ? TokenKind::Comment : TokenKind::Inactive);
        break;
    case BYTR_MATCH_MARKER:
        if (p.own) AddToken(p.file, p.start, p.length, TokenKind::Directive);
        break;
    case BYTR_MATCH_LINE:
    case BYTR_MATCH_INCLUDE:
    case BYTR_MATCH_DEFINE:
    case BYTR_MATCH_UNDEF:
    case BYTR_MATCH_IFDEF:
    case BYTR_MATCH_IFNDEF:
    case BYTR_MATCH_ELSE:
    case BYTR_MATCH_ENDIF:
    case BYTR_MATCH_BAD_DIRECTIVE:
        Directive(p, acted);
        break;
    case BYTR_MATCH_BLOCK_OPEN:
    case BYTR_MATCH_BLOCK_CLOSE:
        Keyword(p, acted);
        break;
    case BYTR_MATCH_OPERATOR:
        if (p.own) AddToken(p.file, p.start, p.length, p.active ? TokenKind::Operator : TokenKind::Inactive);
        break;
    case BYTR_MATCH_LABEL:
        if (p.own && p.active) {
            const std::string_view text = TextOf(p);
            const size_t first = text.find_first_not_of(" \t");
            // The match holds leading blanks and one closing character, neither of them part of
            // the name: in "  loop:" first is 2 and the length is 7 - 2 - 1 = 4.
            const size_t length = text.size() - first - 1;
            AddToken(p.file, p.start + first, length, TokenKind::Label);
            const Location where = Locate(p.file, p.start + first, length);
            // Outside a block the definition is not kept, but the token above is still made;
            // FindColumn looks for it when the assembler complains about such a label.
            if (m_block >= 0) m_labelDefinitions.emplace_back(std::string(text.substr(first, length)), where);
        } else if (p.own) {
            AddToken(p.file, p.start, p.length, TokenKind::Inactive);
        }
        break;
    case BYTR_MATCH_IDENTIFIER:
        Identifier(p, acted);
        break;
    case BYTR_MATCH_NUMBER:
        if (p.own) AddToken(p.file, p.start, p.length, p.active ? TokenKind::Number : TokenKind::Inactive);
        break;
    case BYTR_MATCH_LINE_END:
        break;
    case BYTR_MATCH_BAD_CHARACTER:
        if (p.own) AddToken(p.file, p.start, p.length, p.active ? TokenKind::Unrecognised : TokenKind::Inactive);
        break;
    default:
        break;
    }
}

// The token's part of the statement being read: the command word starts one, commas at the
// outer level part its parameters, and the line end closes it.
void Analyser::StatementPart(const Pending& p, const BytrActed& acted) {
    if (acted.token == TOK_COMMAND) {
        Statement statement;
        if (p.own) statement.mnemonic = Locate(p.file, p.start, p.length);
        statement.word = p.own ? std::string(TextOf(p)) : std::string();
        // A command outside a task or subroutine gets a block of its own. m_block stays -1, so the
        // next such command gets another one.
        if (m_block < 0) {
            Block command;
            command.keyword = statement.mnemonic;
            m_result.blocks.push_back(command);
        }
        statement.block = m_block >= 0 ? m_block : static_cast<int32_t>(m_result.blocks.size()) - 1;
        m_statement = static_cast<int32_t>(m_result.statements.size());
        m_result.blocks[statement.block].statements.push_back(m_statement);
        m_result.statements.push_back(std::move(statement));
        m_depth = 0;
        return;
    }
    if (m_statement < 0) return;
    Statement& statement = m_result.statements[m_statement];
    if (acted.token == TOK_END) {
        m_statement = -1;
        return;
    }
    // Only a comma outside parentheses starts a new parameter. In a, (b, c) the second comma comes
    // at depth 1 and is treated as part of the second parameter, so there are two.
    if (acted.token == ',' && m_depth == 0) {
        statement.parameters.push_back({-1, 0, 0, 0});
        return;
    }
    if (acted.token == '(') ++m_depth;
    if (acted.token == ')' && m_depth > 0) --m_depth;
    if (statement.parameters.empty()) statement.parameters.push_back({-1, 0, 0, 0});
    // Tokens from replaced text count for the depth and the number of parameters but have no place
    // in the file. A parameter made only of them keeps file -1, which FindColumn checks for.
    if (!p.own) return;
    Location& parameter = statement.parameters.back();
    const Location here = Locate(p.file, p.start, p.length);
    if (parameter.file < 0) {
        parameter = here;
    } else if (here.file == parameter.file && here.line == parameter.line) {
        // The place stretches from the parameter's first token to the end of this one: from column
        // 10 to a token at 14 of length 2 gives 14 + 2 - 10 = 6. Tokens on another line do not
        // stretch it.
        parameter.length = here.column + here.length - parameter.column;
    }
}

void Analyser::Identifier(const Pending& p, const BytrActed& acted) {
    if (!p.own) return;
    if (!p.active) {
        AddToken(p.file, p.start, p.length, TokenKind::Inactive);
        return;
    }
    const Location where = Locate(p.file, p.start, p.length);
    const std::string name(TextOf(p));
    // What the action returned decides what the name is: no token or a number means a constant, a
    // command means a mnemonic, a symbol means a label. Another token adds nothing here.
    if (acted.token == 0 || acted.token == TOK_NUMBER) {
        AddToken(p.file, p.start, p.length, TokenKind::ConstantReference);
        const int32_t symbol = Constant(name);
        // The reference goes to the definition in force at this point of the replay, so uses
        // before and after a new #define belong to different symbols.
        if (symbol >= 0) m_result.symbols[symbol].references.push_back(where);
    } else if (acted.token == TOK_COMMAND) {
        AddToken(p.file, p.start, p.length, TokenKind::Mnemonic);
    } else if (acted.token == TOK_SYMBOL) {
        AddToken(p.file, p.start, p.length, TokenKind::LabelReference);
        // Kept until the block ends, because a label may be used before the line that defines it.
        m_labelUses.emplace_back(name, where);
    }
}

// Gives -1 for a name not defined so far and for one that #undef has taken out.
int32_t Analyser::Constant(const std::string& name) const {
    const auto found = m_constants.find(name);
    return found != m_constants.end() ? found->second : -1;
}

void Analyser::Keyword(const Pending& p, const BytrActed& acted) {
    if (p.own) AddToken(p.file, p.start, p.length, p.active ? TokenKind::Keyword : TokenKind::Inactive);
    if (acted.token == TOK_TASK || acted.token == TOK_SUB) {
        // A task or subroutine that begins while another is open ends the labels of the earlier
        // one, which then has no end place. Without this, its labels would pass into the new
        // block.
        ResolveLabels(m_block);
        Block block;
        block.kind = acted.token == TOK_TASK ? BlockKind::Task : BlockKind::Subroutine;
        if (p.own) block.keyword = Locate(p.file, p.start, p.length);
        m_block = static_cast<int32_t>(m_result.blocks.size());
        m_result.blocks.push_back(block);
        m_wantNumber = true;
        m_statement = -1;
    } else if (acted.token == TOK_ENDT || acted.token == TOK_ENDS) {
        CloseBlock(p);
    }
}

void Analyser::CloseBlock(const Pending& p) {
    // An end keyword with no block open changes nothing beyond its colour.
    if (m_block < 0) return;
    if (p.own) m_result.blocks[m_block].end = Locate(p.file, p.start, p.length);
    ResolveLabels(m_block);
    m_block = -1;
    m_statement = -1;
}

// The labels of a block end with it: each use finds the definition of its name there.
void Analyser::ResolveLabels(int32_t block) {
    std::map<std::string, int32_t> defined;
    for (const auto& [name, where] : m_labelDefinitions) {
        if (defined.count(name) != 0) {
            // A name defined twice in a block keeps its first definition; the later one is listed
            // as a reference to it.
            m_result.symbols[defined[name]].references.push_back(where);
            continue;
        }
        Symbol symbol;
        symbol.kind = SymbolKind::Label;
        symbol.name = name;
        symbol.definition = where;
        symbol.block = block;
        defined[name] = static_cast<int32_t>(m_result.symbols.size());
        m_result.symbols.push_back(std::move(symbol));
    }
    for (const auto& [name, where] : m_labelUses) {
        // A use without a definition still gets a symbol, so that all uses of the name are found
        // together. It has no definition place and therefore gets no address below.
        if (defined.count(name) == 0) {
            Symbol symbol;
            symbol.kind = SymbolKind::Label;
            symbol.name = name;
            symbol.block = block;
            defined[name] = static_cast<int32_t>(m_result.symbols.size());
            m_result.symbols.push_back(std::move(symbol));
        }
        m_result.symbols[defined[name]].references.push_back(where);
    }
    // Addresses: a label takes the address of the statement after it, or the block's end.
    for (const auto& [name, index] : defined) {
        Symbol& symbol = m_result.symbols[index];
        if (symbol.definition.file < 0 || block < 0) continue;
        // With statements at 0, 4 and 10 in a block of size 12, a label between the second and
        // third gets 10, and one after the last keeps 12. The first statement behind the label
        // wins, so this relies on the statements being in the order of the text.
        int32_t address = m_result.blocks[block].size;
        for (const int32_t s : m_result.blocks[block].statements) {
            const Location& at = m_result.statements[s].mnemonic;
            if (at.file == symbol.definition.file &&
                (at.line > symbol.definition.line ||
                 (at.line == symbol.definition.line && at.column > symbol.definition.column))) {
                address = m_result.statements[s].address;
                break;
            }
        }
        symbol.address = address;
    }
    // Both lists must be empty before the next block, or its labels would be mixed with these.
    m_labelDefinitions.clear();
    m_labelUses.clear();
}

void Analyser::Directive(const Pending& p, const BytrActed& acted) {
    if (!p.own) return;
    const std::string_view text = TextOf(p);
    const bool conditional = p.kind == BYTR_MATCH_IFDEF || p.kind == BYTR_MATCH_IFNDEF ||
                             p.kind == BYTR_MATCH_ELSE || p.kind == BYTR_MATCH_ENDIF;
    // Conditional directives are coloured as directives even in switched-off text; other
    // directives there become inactive as a whole.
    if (!p.active && !conditional) {
        AddToken(p.file, p.start, p.length, TokenKind::Inactive);
        return;
    }
    if (p.kind == BYTR_MATCH_BAD_DIRECTIVE) {
        AddToken(p.file, p.start, p.length, TokenKind::Unrecognised);
        return;
    }
    // The match begins with the directive's word, since the marker in front of it is a match of
    // its own.
    size_t word = 0;
    while (word < text.size() && IsNamePart(text[word])) ++word;
    AddToken(p.file, p.start, word, TokenKind::Directive);
    size_t at = word;
    while (at < text.size() && IsBlank(text[at])) ++at;
    size_t rest = at;
    if (p.kind == BYTR_MATCH_INCLUDE) {
        // The search starts after the opening quote, at at + 1, so it finds the closing one. If
        // there is none, the rest of the match counts as the name.
        const size_t close = text.find('"', at + 1);
        rest = close == std::string_view::npos ? text.size() : close + 1;
        AddToken(p.file, p.start + at, rest - at, TokenKind::IncludeName);
    } else if (p.kind == BYTR_MATCH_LINE) {
        while (rest < text.size() && IsNamePart(text[rest])) ++rest;
        AddToken(p.file, p.start + at, rest - at, TokenKind::Number);
    } else if (!conditional || p.kind == BYTR_MATCH_IFDEF || p.kind == BYTR_MATCH_IFNDEF) {
        while (rest < text.size() && !IsBlank(text[rest]) && text[rest] != '\r') ++rest;
        const std::string name(text.substr(at, rest - at));
        AddToken(p.file, p.start + at, rest - at, TokenKind::Constant);
        const Location where = Locate(p.file, p.start + at, rest - at);
        if (p.kind == BYTR_MATCH_DEFINE) {
            Symbol symbol;
            symbol.kind = SymbolKind::Constant;
            symbol.name = name;
            symbol.definition = where;
            symbol.text = acted.definedText != nullptr ? acted.definedText : "";
            // A new definition takes over the name in the map, while the symbol of the old one
            // stays in the list with the references it has gathered.
            m_constants[name] = static_cast<int32_t>(m_result.symbols.size());
            m_result.symbols.push_back(std::move(symbol));
        } else if (const int32_t symbol = p.active ? Constant(name) : -1; symbol >= 0) {
            m_result.symbols[symbol].references.push_back(where);
            // The #undef is recorded as a reference first; once the name is erased, Constant would
            // no longer find the symbol.
            if (p.kind == BYTR_MATCH_UNDEF) m_constants.erase(name);
        }
    }
    // A comment after the directive.
    for (size_t c = rest; c < text.size(); ++c) {
        if (text[c] == ';' || text.substr(c, 2) == "//") {
            AddToken(p.file, p.start + c, text.size() - c, TokenKind::Comment);
            break;
        }
    }
}

void Analyser::ReplayLookUp(int32_t row) {
    // A lookup after encodings means that the assembler has moved on to new statements, so the
    // finished run is handed out before this statement joins the list.
    CloseEncodeRun();
    if (m_result.statements.empty() || row < 0) return;
    // The statement whose line end was just read: the last one made.
    Statement& statement = m_result.statements.back();
    statement.row = row;
    Block& block = m_result.blocks[statement.block];
    // Addresses are running sums within the block: statements of length 4 and 6 get addresses 0
    // and 4, and the block's size becomes 10. A statement without a row adds nothing.
    const int32_t length = pvimboblt->commands[row]->length;
    statement.size = length;
    statement.address = block.size;
    block.size += length;
    m_lookedUp.push_back(static_cast<int32_t>(m_result.statements.size()) - 1);
}

// Even an empty entry is stored, so that each Encode call keeps its place in the run.
void Analyser::ReplayEncoded(std::vector<uint8_t> bytes) { m_run.bytes.push_back(std::move(bytes)); }

// The statements of the block encoded last are the last ones looked up with a row, one
// Encode each, in order.
void Analyser::CloseEncodeRun() {
    // With no encodings noted, the looked-up statements are kept; their bytes may still come.
    if (m_run.bytes.empty()) return;
    // Both lists are matched from their ends. With three statements and two encodings, statements
    // 1 and 2 take entries 0 and 1. With three statements and five encodings, entries 2 to 4 are
    // used and the earlier ones dropped.
    const size_t count = std::min(m_run.bytes.size(), m_lookedUp.size());
    const size_t first = m_lookedUp.size() - count;
    for (size_t i = 0; i < count; ++i) {
        m_result.statements[m_lookedUp[first + i]].bytes = std::move(m_run.bytes[m_run.bytes.size() - count + i]);
    }
    m_run.bytes.clear();
    m_lookedUp.clear();
}

// What the scanner took without a match of its own (blanks, comments before a line end, the
// body of a block comment) lies between the matches; what is not blank there is comment.
void Analyser::Gap(int32_t file, size_t from, size_t to) {
    const std::string_view piece = std::string_view(m_result.files[file].text).substr(from, to - from);
    // Finds where the comment begins; AddToken then splits it into lines and trims their ends. A
    // gap of blanks and line ends gives npos and no token.
    const size_t first = piece.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) AddToken(file, from + first, piece.size() - first, TokenKind::Comment);
}

// Records and blocks are taken to be in the same order. Each record claims the first block from
// next on with the same kind, number and bytes, and the search then goes on behind it, so one
// block cannot answer for two records. A record without a match leaves next where it was.
void Analyser::MatchBlocks() {
    size_t next = 0;
    for (const lang::Record& record : m_result.records) {
        const BlockKind kind = record.kind == BCL_TASK  ? BlockKind::Task
                               : record.kind == BCL_SUB ? BlockKind::Subroutine
                                                        : BlockKind::Command;
        for (size_t b = next; b < m_result.blocks.size(); ++b) {
            Block& block = m_result.blocks[b];
            // Commands outside a block have no number of their own, so kind and bytes alone decide
            // for them.
            if (block.kind != kind || (kind != BlockKind::Command && block.number != record.id)) continue;
            std::vector<uint8_t> bytes;
            for (const int32_t s : block.statements) {
                const auto& own = m_result.statements[s].bytes;
                bytes.insert(bytes.end(), own.begin(), own.end());
            }
            if (bytes == record.bytes) {
                block.assembled = true;
                next = b + 1;
                break;
            }
        }
    }
}

// Orders tokens and (file, line) pairs by file and line.
struct Before {
    // equal_range compares both ways round, token with pair and pair with token, so both operators
    // are needed and must agree. Columns are left out, which makes all tokens of a line equal.
    bool operator()(const Token& t, const std::pair<int32_t, int32_t>& at) const {
        return std::pair(t.where.file, t.where.line) < at;
    }
    bool operator()(const std::pair<int32_t, int32_t>& at, const Token& t) const {
        return at < std::pair(t.where.file, t.where.line);
    }
};

// The message's line in its file, and the token it names where it names one: a quoted word
// of its text, narrowed to the parameter it counts.
void Analyser::FindColumn(Message& message) const {
    if (message.line <= 0) return;
    const FileState& state = m_states[message.source];
    int32_t line = message.line - 1;
    for (size_t i = 0; i < state.lines.size(); ++i) {
        const auto& [counted, real] = state.lines[i];
        const int32_t next = i + 1 < state.lines.size() ? state.lines[i + 1].second : INT32_MAX;
        if (message.line >= counted && message.line - counted < next - real) {
            line = real + (message.line - counted);
            break;
        }
    }
    const int32_t lines = static_cast<int32_t>(state.lineStarts.size());
    if (line < 0 || line >= lines) return;
    // The line alone, with length 0, is the answer that stays when nothing below finds a narrower
    // place.
    message.where = {message.source, line, 0, 0};

    const std::string& text = message.text;
    // The messages count parameters in two wordings; the first is searched from the end of the
    // text, and the second only if the first is absent.
    size_t parameter = text.rfind("(parameter ");
    if (parameter == std::string::npos) parameter = text.find("Parameter expression (");
    for (const Statement& statement : m_result.statements) {
        if (statement.mnemonic.file != message.source || statement.mnemonic.line != line) continue;
        if (parameter != std::string::npos) {
            const size_t digits = text.find_first_of("0123456789", parameter);
            const long index = std::strtol(text.c_str() + digits, nullptr, 10);
            // The message counts from 1 and the vector from 0. A number out of range, or a
            // parameter without a place of its own, falls through to the quoted word.
            if (index >= 1 && static_cast<size_t>(index) <= statement.parameters.size() &&
                statement.parameters[index - 1].file >= 0) {
                message.where = statement.parameters[index - 1];
                return;
            }
        }
    }
    // A label outside a block names no word; its line holds the label.
    if (text == "Labels only allowed inside structures") {
        const auto [from, to] = std::equal_range(m_result.tokens.begin(), m_result.tokens.end(),
                                                 std::pair(message.source, line), Before{});
        for (auto t = from; t != to; ++t) {
            if (t->kind == TokenKind::Label) {
                message.where = t->where;
                return;
            }
        }
    }
    // Single quotes are tried before double ones, each with the first pair in the text. A token
    // must equal the quoted word, except that an unrecognised one need only contain it.
    for (const char quote : {'\'', '"'}) {
        const size_t open = text.find(quote);
        const size_t close = open == std::string::npos ? open : text.find(quote, open + 1);
        if (close == std::string::npos) continue;
        const std::string_view word = std::string_view(text).substr(open + 1, close - open - 1);
        const std::string& source = m_result.files[message.source].text;
        const auto [from, to] = std::equal_range(
            m_result.tokens.begin(), m_result.tokens.end(), std::pair(message.source, line),
            Before{});
        for (auto t = from; t != to; ++t) {
            const Token& token = *t;
            const std::string_view seen = std::string_view(source).substr(
                state.lineStarts[line] + static_cast<size_t>(token.where.column), static_cast<size_t>(token.where.length));
            if (seen == word || (token.kind == TokenKind::Unrecognised && seen.find(word) != std::string_view::npos)) {
                message.where = token.where;
                return;
            }
        }
    }
}

void Analyser::Record() {
    // Takes everything and keeps nothing: the translation needs a writer, but the result is read
    // from the lists of blocks and messages.
    struct NoWriter final : IWriter {
        bool Open(const char*) override { return true; }
        bool Close() override { return true; }
        bool Write(const void*, unsigned long) override { return true; }
        bool Skip(long) override { return false; }
        const char* GetName() override { return ""; }
        bool Rewind() override { return true; }
        IWriter* Clone() override { return nullptr; }
        void* GetHandle() override { return nullptr; }
    } writer;
    // A rough guess that only saves regrowing; the vector still grows if there are more events.
    m_events.reserve(m_result.files[0].text.size() / 8);
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    // Acquire adds to m_readers during this call. The main reader's address holds all the same,
    // because the vector moves the owning pointers and not the readers.
    m_result.result = translate_watched(&m_table, this, m_readers[0].get(), &writer, &blocks, &messages, this);
    for (const _bcl* record = blocks; record != nullptr; record = record->next) {
        // The bytes are copied, since the list they come from is freed below.
        m_result.records.push_back({record->kind, record->id, record->calls, record->replySize,
                                    std::vector<uint8_t>(record->data, record->data + record->size)});
    }
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        // The last byte of each message is left out. The test for size above 0 keeps size - 1 from
        // wrapping round for an empty one.
        if (m->size > 0) m_result.printed.emplace_back(reinterpret_cast<const char*>(m->data), m->size - 1);
    }
    m_result.messages = PlaceMessages(messages);
    for (Message& message : m_result.messages) {
        // FindColumn uses the source as an index without checking it, so one outside the files is
        // set to the main text here.
        if (message.source < 0 || message.source >= static_cast<int32_t>(m_result.files.size())) message.source = 0;
    }
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
    m_readers.clear();
}

void Analyser::Derive() {
    if (m_derived) return;
    m_derived = true;
    // All files get their line starts before any event is replayed. An including file always has a
    // lower index than what it includes, so its lines are ready when Locate is asked for the
    // include's place.
    for (size_t f = 0; f < m_states.size(); ++f) {
        const std::string& text = m_result.files[f].text;
        std::vector<size_t>& starts = m_states[f].lineStarts;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) starts.push_back(at + 1);
        if (f < m_includedAt.size() && m_includedAt[f].file >= 0) {
            m_result.files[f].includedAt = Locate(m_includedAt[f].file, m_includedAt[f].start, m_includedAt[f].length);
        }
    }
    // A match is replayed together with the outcome of its action, ahead of whatever was noted
    // while the action ran. That is why ReplayLookUp takes the last statement made: the line end
    // has already reset m_statement.
    for (const Event& e : m_events) {
        if (e.type == Event::LOOKED_UP) {
            ReplayLookUp(e.line);
        } else if (e.type == Event::ENCODED) {
            ReplayEncoded(std::vector<uint8_t>(m_bytes.begin() + e.start, m_bytes.begin() + e.start + e.length));
        } else {
            const Pending p{e.file, e.kind, e.line, e.active, e.own, e.start, e.length};
            ReplayMatch(p);
            ReplayActed(p, BytrActed{e.token, e.number, e.defined >= 0 ? m_definedTexts[e.defined].c_str() : nullptr});
        }
    }
    // The last run has no later lookup to close it, and a block left open at the end of the text
    // has no keyword to resolve its labels, so both are finished by hand.
    CloseEncodeRun();
    ResolveLabels(m_block);
    for (FileState& state : m_states) {
        // Joined in file order, each file's tokens already in text order. FindColumn's binary
        // search depends on this, so it must come before the messages are placed.
        m_result.tokens.insert(m_result.tokens.end(), state.tokens.begin(), state.tokens.end());
        state.tokens = {};
    }
    // Needs the bytes of all statements, so it cannot run before the last encode run is closed.
    MatchBlocks();
    for (Message& message : m_result.messages) FindColumn(message);
    m_events = {};
    m_bytes = {};
}


std::optional<std::string> ReadSourceFile(const std::string& path) {
    std::error_code error;
    // Folders, missing files and files above the limit give nullopt, and Acquire then goes on to
    // its next folder. A failed size query is caught by the error test at the end.
    if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > kMaxSourceSize || error) {
        return std::nullopt;
    }
    // Binary mode keeps each '\r', so offsets in the text are offsets in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file makes this insertion set a failure flag on the target stream, not on the file.
    // Only the file's bad state is tested, so the result is an empty text and not nullopt.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// Does both phases at once and moves the result out, as the analyser ends with this call.
Analysis Analyse(const std::string& path, std::string_view text, const Options& options) {
    Analyser analyser(path, text, options);
    analyser.Record();
    analyser.Derive();
    return std::move(analyser.Result());
}

// Only the recording is done here; the costlier second phase waits until Messages or Result asks
// for it.
Translation::Translation(const std::string& path, std::string_view text, const Options& options)
    : m_analyser(std::make_unique<Analyser>(path, text, options)) {
    m_analyser->Record();
}

// Defined here, where Analyser is a complete type, because the unique_ptr needs that to delete it.
// A Translation that has been moved from holds no analyser, so its other methods must not be
// called.
Translation::~Translation() = default;
Translation::Translation(Translation&&) noexcept = default;
Translation& Translation::operator=(Translation&&) noexcept = default;

// The names and texts are complete from the start, but an include's includedAt is filled in only
// once Derive has run.
const std::vector<SourceFile>& Translation::Files() const { return m_analyser->Result().files; }

const std::vector<Message>& Translation::Messages() {
    // Messages get their places in Derive. When there are none, that work is skipped.
    if (!m_analyser->Result().messages.empty()) m_analyser->Derive();
    return m_analyser->Result().messages;
}

const Analysis& Translation::Result() {
    m_analyser->Derive();
    return m_analyser->Result();
}

size_t Offset(std::string_view text, int32_t line, int32_t column) {
    size_t at = 0;
    for (int32_t l = 0; l < line; ++l) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return text.size();
        at = end + 1;
    }
    const size_t end = std::min(text.find('\n', at), text.size());
    return std::min(at + static_cast<size_t>(std::max(column, 0)), end);
}

namespace {

// Both ends count, so a caret right behind a name still hits it: column 4 and length 3 cover 4 to
// 7.
bool Covers(const Location& where, int32_t file, int32_t line, int32_t column) {
    return where.file == file && where.line == line && column >= where.column && column <= where.column + where.length;
}

}  // namespace

// Goes through the symbols in the order they were made and returns the first whose definition or
// reference covers the place, or -1 if none does.
int32_t SymbolAt(const Analysis& analysis, int32_t file, int32_t line, int32_t column) {
    for (size_t s = 0; s < analysis.symbols.size(); ++s) {
        const Symbol& symbol = analysis.symbols[s];
        if (Covers(symbol.definition, file, line, column)) return static_cast<int32_t>(s);
        for (const Location& where : symbol.references) {
            if (Covers(where, file, line, column)) return static_cast<int32_t>(s);
        }
    }
    return -1;
}

// Finds a statement by the line of its command word, so a line that only continues the parameters
// gives -1. With several statements on a line, the first one made is returned.
int32_t StatementAt(const Analysis& analysis, int32_t file, int32_t line) {
    for (size_t s = 0; s < analysis.statements.size(); ++s) {
        const Location& at = analysis.statements[s].mnemonic;
        if (at.file == file && at.line == line) return static_cast<int32_t>(s);
    }
    return -1;
}

}  // namespace lang
