// Taking the assembler's messages apart, and following the chain of sources through its
// source-entered ("-> name") and source-left ("<-") messages.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lang.h"

namespace lang {
namespace {

// Texts the parser reports with the line of the source itself, wherever the token came from.
constexpr const char* kParserTexts[] = {"Syntax error", "Parser stack overflow"};

// Takes "Error - line 12  : text" apart; false when the message has no such prefix.
bool TakeLinePrefix(std::string_view& text, std::string_view prefix, int32_t& line) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    const std::string number(text.substr(prefix.size(), 12));
    char* end = nullptr;
    line = static_cast<int32_t>(std::strtol(number.c_str(), &end, 10));
    size_t at = prefix.size() + static_cast<size_t>(end - number.c_str());
    while (at < text.size() && text[at] == ' ') ++at;
    if (end == number.c_str() || text.substr(at, 2) != ": ") return false;
    text.remove_prefix(at + 2);
    return true;
}

Message Parse(const _bcl& record) {
    Message message;
    message.code = record.id;
    std::string_view text(reinterpret_cast<const char*>(record.data), record.size > 0 ? record.size - 1 : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (TakeLinePrefix(text, "Warning - line ", message.line)) {
        message.severity = Severity::Warning;
    } else if (!TakeLinePrefix(text, "Error - line ", message.line)) {
        message.line = 0;
        if (text.substr(0, 7) == "Error: ") text.remove_prefix(7);
    }
    message.text = std::string(text);
    return message;
}

bool IsParserText(std::string_view text) {
    for (const char* parser : kParserTexts) {
        if (text == parser) return true;
    }
    return false;
}

bool StartsEntering(const char* text) { return std::strncmp(text + std::strspn(text, " "), "-> ", 3) == 0; }
bool StartsLeaving(const char* text) { return std::strcmp(text + std::strspn(text, " "), "<-\n") == 0; }

}  // namespace

std::vector<Message> PlaceMessages(const _bcl* messages) {
    std::vector<Message> placed;
    std::vector<int32_t> open;  // the chain of sources being read, the source itself first
    int32_t entered = 0;
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        if (m->kind == BCL_INFO) {
            const char* text = reinterpret_cast<const char*>(m->data);
            if (m->size > 0 && StartsEntering(text)) {
                open.push_back(entered++);
            } else if (m->size > 0 && StartsLeaving(text) && !open.empty()) {
                open.pop_back();
            }
            continue;
        }
        Message message = Parse(*m);
        message.source = open.empty() || IsParserText(message.text) ? 0 : open.back();
        placed.push_back(std::move(message));
    }
    return placed;
}

}  // namespace lang
