// Framing, URIs and UTF-16 columns.
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lsp {
namespace {

// The casts matter because std::tolower is undefined for a negative char, and header bytes can
// have any value.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs but leaves a stray carriage return, so a header value that contains one
// fails the number check in Framer::Next. The result is a view into text and owns nothing.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives -1 for a character that is no hex digit; PathOf tests for that before it decodes.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where "Content-Length" starts in text at or after from, in any case; npos when nowhere.
size_t FindContentLength(std::string_view text, size_t from) {
    constexpr std::string_view name = "content-length";
    // Adding on the left avoids a size_t wrap when text is shorter than the name.
    for (size_t at = from; at + name.size() <= text.size(); ++at) {
        if (SameLetters(text.substr(at, name.size()), name)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

// Takes one frame or error off the front of m_buffer. When it returns nothing, a partial header or
// body stays buffered and is parsed again from its start after the next Feed.
std::optional<Framer::Frame> Framer::Next() {
    // An oversized body is dropped as it arrives: with m_skip at 100 and 30 bytes buffered, 30 go,
    // 70 remain to skip, and the call returns nothing.
    if (m_skip > 0) {
        const size_t dropped = std::min(m_skip, m_buffer.size());
        m_buffer.erase(0, dropped);
        m_skip -= dropped;
        if (m_skip > 0) return std::nullopt;
    }
    // Blank lines between messages are no header.
    const size_t start = m_buffer.find_first_not_of("\r\n");
    if (start == std::string::npos) {
        m_buffer.clear();
        return std::nullopt;
    }
    m_buffer.erase(0, start);
    const size_t end = m_buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Bounds the buffer for a stream that never sends the empty line ending a header.
        if (m_buffer.size() > 65536) {
            m_buffer.clear();
            return Frame{{}, "header longer than 64 KiB without an empty line"};
        }
        return std::nullopt;
    }
    // This view points into m_buffer, so it must not be read after any of the erase calls below.
    const std::string_view header = std::string_view(m_buffer).substr(0, end);
    std::optional<size_t> length;
    std::string error;
    for (size_t at = 0; at <= header.size() && error.empty();) {
        size_t stop = header.find("\r\n", at);
        if (stop == std::string_view::npos) stop = header.size();
        const std::string_view line = header.substr(at, stop - at);
        // The last header line has no line end inside the view, so stop is header.size() and this
        // step takes at past it, which ends the loop.
        at = stop + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "header line without a colon";
            break;
        }
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameLetters(name, "Content-Length")) {
            size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The ptr test refuses trailing characters, as in "12x"; an empty value or one too
            // large for size_t is caught by ec.
            if (ec != std::errc() || ptr != value.data() + value.size()) {
                error = "Content-Length is not a number";
            } else {
                // A repeated Content-Length replaces the earlier one. Other header names need a
                // colon but are otherwise ignored.
                length = n;
            }
        }
    }
    const size_t bodyStart = end + 4;
    if (error.empty() && !length) error = "header without Content-Length";
    // Bytes that are no header, left by a body longer than its Content-Length said: the next
    // header starts where the next Content-Length does.
    if (!error.empty()) {
        // The search starts at 1 so that at least one byte is dropped, even when the bad header
        // itself begins with Content-Length; from 0 the same error would come back forever. For
        // "xyzContent-Length: 5" it finds 3, and the next call reads a proper header.
        const size_t next = FindContentLength(header, 1);
        if (next != std::string_view::npos) {
            m_buffer.erase(0, next);
            return Frame{{}, error + " (bytes before the next header dropped)"};
        }
    }
    // Checked before waiting for the body, so an oversized one is not collected in memory first.
    if (error.empty() && *length > kMaxBody) {
        error = "body of " + std::to_string(*length) + " bytes is longer than the limit";
        m_skip = *length;
    }
    if (!error.empty()) {
        m_buffer.erase(0, bodyStart);
        return Frame{{}, error};
    }
    // The subtraction cannot wrap, because the empty line was found and bodyStart is at most the
    // buffer's size.
    if (m_buffer.size() - bodyStart < *length) return std::nullopt;
    Frame frame{m_buffer.substr(bodyStart, *length), {}};
    m_buffer.erase(0, bodyStart + *length);
    return frame;
}

// The length counts bytes, not characters, as the protocol requires.
std::string Frame(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::optional<std::string> PathOf(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // A host part (file://localhost/...) is dropped.
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    uri.remove_prefix(slash);
    std::string path;
    for (size_t i = 0; i < uri.size(); ++i) {
        // A percent sign without two hex digits after it is copied as it stands.
        if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 && HexValue(uri[i + 2]) >= 0) {
            // Decodes byte by byte, so "%20" gives 2 * 16 + 0 = 32, a space, and "%C3%A9" gives
            // the two bytes of one UTF-8 character.
            path += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

std::string UriOf(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            // A space, 0x20, becomes "%20". Characters such as ':' are escaped too, so the result
            // may be spelled differently from the editor's URI for the same file.
            uri += '%';
            uri += hex[u >> 4];
            uri += hex[u & 15];
        }
    }
    return uri;
}

namespace {

// Bytes of the UTF-8 sequence that starts with c; a stray byte counts as one.
int SequenceLength(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

int32_t Utf16Column(std::string_view line, int32_t byteColumn) {
    const size_t end = std::min(line.size(), static_cast<size_t>(std::max(byteColumn, 0)));
    int32_t units = 0;
    for (size_t at = 0; at < end;) {
        const int length = SequenceLength(static_cast<unsigned char>(line[at]));
        // A four-byte sequence lies outside the basic plane and takes a surrogate pair, two units;
        // shorter ones take one. After one such character, byte column 4 is UTF-16 column 2.
        units += length == 4 ? 2 : 1;
        at += static_cast<size_t>(length);
    }
    return units;
}

int32_t ByteColumn(std::string_view line, int32_t utf16Column) {
    size_t at = 0;
    for (int32_t units = 0; at < line.size() && units < utf16Column;) {
        const int length = SequenceLength(static_cast<unsigned char>(line[at]));
        units += length == 4 ? 2 : 1;
        // A column inside a surrogate pair lands after the whole character, so unit 1 of a
        // four-byte character gives byte 4. The min keeps a sequence cut off by the line's end
        // inside the line.
        at = std::min(line.size(), at + static_cast<size_t>(length));
    }
    return static_cast<int32_t>(at);
}

// Scans from the start of text on each call and returns a view into it, which lasts only as long
// as that text. A line past the end gives an empty view.
std::string_view LineOf(std::string_view text, int32_t line) {
    size_t at = 0;
    for (int32_t l = 0; l < line; ++l) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return {};
        at = end + 1;
    }
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at && text[end - 1] == '\r') --end;
    return text.substr(at, end - at);
}

}  // namespace lsp
