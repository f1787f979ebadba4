// The language server protocol's transport and text positions: messages framed by a
// Content-Length header, file URIs, and columns counted in UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lsp {

// The largest body accepted; a longer one is skipped and answered with an error.
inline constexpr size_t kMaxBody = 64u << 20;

// Cuts a byte stream into message bodies. Bytes go in as they arrive; each complete frame
// comes out as a body, or as an error text for a frame that is not one (no Content-Length, a
// header line that is not "Name: value", a body too long). After an error the reader is in
// step again at the next header.
class Framer {
public:
    struct Frame {
        std::string body;
        std::string error;  // not empty: no body, say why
    };

    void Feed(std::string_view bytes) { m_buffer.append(bytes); }
    // The next frame, or nothing while more bytes are needed.
    std::optional<Frame> Next();

private:
    std::string m_buffer;
    size_t m_skip = 0;  // body bytes still to drop after an error
};

// The frame of one message.
std::string Frame(std::string_view body);

// A file URI's path ("file:///a%20b" -> "/a b"); nothing for another scheme.
std::optional<std::string> PathOf(std::string_view uri);
// The file URI of an absolute path.
std::string UriOf(std::string_view path);

// A line's byte column as UTF-16 units, and back (clamped to the line).
int32_t Utf16Column(std::string_view line, int32_t byteColumn);
int32_t ByteColumn(std::string_view line, int32_t utf16Column);

// The text of line (0 first) of text, without its line end.
std::string_view LineOf(std::string_view text, int32_t line);

}  // namespace lsp
