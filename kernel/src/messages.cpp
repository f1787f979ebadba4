// Formatting of the assembler's messages into records of the translation's message list.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context.h"
#include "lists.h"
#include "messages.h"

namespace {

// Texts that fit are formatted on the stack; longer ones get a buffer of their own size.
constexpr size_t MESSAGE_BUFFER = 256;

constexpr const char* TOO_MANY_ERRORS = "Error: Assembly stopped after %u errors\n";

bool IsError(int32_t code) { return (static_cast<uint32_t>(code) & 0xC0000000u) == 0xC0000000u; }

bool Append(AssemblyContext& context, int32_t code, const char* text) {
    const size_t length = std::strlen(text);
    _bcl* record = NewRecord(code < 0 ? BCL_MESSAGE : BCL_INFO, code, text,
                             static_cast<uint32_t>(length + 1));
    if (record == nullptr) {
        context.stopped = true;
        return false;
    }
    // Appending at the known tail keeps a long translation linear in its messages.
    if (context.lastMessage != nullptr) {
        context.lastMessage->next = record;
    } else {
        AppendRecord(context.messages, record);
    }
    context.lastMessage = record;
    return true;
}

}  // namespace

bool AddMessage(AssemblyContext& context, int32_t code, const char* format, ...) {
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    bool added = false;
    if (length < 0) {
        // Only a malformed format fails here; report it as an empty text rather than lose it.
        added = AddMessageText(context, code, "");
    } else if (static_cast<size_t>(length) < sizeof buffer) {
        added = AddMessageText(context, code, buffer);
    } else if (char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1))) {
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        added = AddMessageText(context, code, text);
        std::free(text);
    } else {
        context.stopped = true;
    }
    va_end(again);
    return added;
}

bool AddMessageText(AssemblyContext& context, int32_t code, const char* text) {
    if (context.errorMessages >= MAX_ERROR_MESSAGES) {
        return false;
    }
    const bool added = Append(context, code, text);
    if (added && IsError(code) && ++context.errorMessages == MAX_ERROR_MESSAGES) {
        char last[64];
        std::snprintf(last, sizeof last, TOO_MANY_ERRORS, static_cast<unsigned>(MAX_ERROR_MESSAGES));
        Append(context, SRC_ERR_SCANNER, last);
        context.stopped = true;
    }
    return added;
}
