// A translation context for driving the scanner directly: the token stream of a source as
// text, the messages it added, and what went to the writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <utility>

#include "bytr.h"
#include "context.h"
#include "registry.h"
#include "scanner.h"
#include "streams.h"
#include "symbols.h"

// A source as one printable line, for the names of parameterised cases.
inline std::string Visible(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown.size() > 48 ? shown.substr(0, 45) + "..." : shown;
}

// Collects what the scanner writes.
class StringWriter final : public IWriter {
public:
    bool Open(const char*) override { return false; }
    bool Close() override { return true; }
    bool Write(const void* buffer, unsigned long count) override {
        text.append(static_cast<const char*>(buffer), count);
        return true;
    }
    bool Skip(long) override { return false; }
    const char* GetName() override { return nullptr; }
    bool Rewind() override { return false; }
    IWriter* Clone() override { return nullptr; }
    void* GetHandle() override { return nullptr; }

    std::string text;
};

// Serves any bytes, NUL included, and records every request so that the one-byte contract
// with the reader shows.
class RecordingReader final : public IReader {
public:
    explicit RecordingReader(std::string text) : m_text(std::move(text)) {}
    bool Open(const char*) override { return true; }
    bool Close() override { return true; }
    unsigned long Read(void* buffer, unsigned long count) override {
        largest = std::max(largest, count);
        if (m_position >= m_text.size()) {
            ++readsAtEnd;
            return 0;
        }
        *static_cast<char*>(buffer) = m_text[m_position++];
        return 1;
    }
    bool Skip(long) override { return false; }
    const char* GetName() override { return "recorded"; }
    bool Rewind() override { return true; }
    IReader* Clone() override { return nullptr; }
    long GetSize() override { return static_cast<long>(m_text.size()); }
    void* GetHandle() override { return nullptr; }

    unsigned long largest = 0;
    int readsAtEnd = 0;

private:
    std::string m_text;
    size_t m_position = 0;
};

class ScannerTest : public ::testing::Test {
protected:
    ScannerTest() {
        context.messages = &messages;
        context.symbols = CreateSymbols();
        context.registry = &registry;
    }
    ~ScannerTest() override {
        DestroySymbols(context.symbols);
        free_bytecodelist(messages);
    }

    // One token as text: its kind and value, e.g. "COMMAND:wait", "NUMBER:5", "END:3", "'+'".
    std::string Describe(int32_t token, const Scanner::TokenValue& value) {
        switch (token) {
        case TOK_OR_OR: return "OR_OR";
        case TOK_AND_AND: return "AND_AND";
        case TOK_LESS_EQUAL: return "LESS_EQUAL";
        case TOK_GREATER_EQUAL: return "GREATER_EQUAL";
        case TOK_EQUAL_EQUAL: return "EQUAL_EQUAL";
        case TOK_NOT_EQUAL: return "NOT_EQUAL";
        case TOK_COMMAND: {
            std::string text = "COMMAND:" + std::string(value.word);
            context.words.Give(value.word);
            return text;
        }
        case TOK_SYMBOL: return "SYMBOL";
        case TOK_NUMBER: return "NUMBER:" + std::to_string(value.number);
        case TOK_SIGNED_NUMBER: return "SIGNED:" + std::to_string(value.number);
        case TOK_END: return "END:" + std::to_string(value.number);
        case TOK_TASK: return "TASK:" + std::to_string(value.number);
        case TOK_ENDT: return "ENDT:" + std::to_string(value.number);
        case TOK_SUB: return "SUB:" + std::to_string(value.number);
        case TOK_ENDS: return "ENDS:" + std::to_string(value.number);
        default: return std::string("'") + static_cast<char>(token) + "'";
        }
    }

    // Every token of the scanner up to the end of input, separated by blanks. A scanner
    // asked again after the end must keep answering 0.
    std::string Drain(Scanner& scanner) {
        std::string tokens;
        for (int i = 0; i < 100000; ++i) {
            const int32_t token = scanner.NextToken();
            if (token == 0) break;
            if (!tokens.empty()) tokens += ' ';
            tokens += Describe(token, scanner.value);
        }
        EXPECT_EQ(scanner.NextToken(), 0);
        return tokens;
    }

    // The tokens of source, read as the top-level source named "main".
    std::string Tokens(const std::string& source) {
        CMemoryReader reader;
        reader.SetName("main");
        reader.Open(source.c_str());
        Scanner scanner(context, &reader, &writer);
        return Drain(scanner);
    }

    // All message texts, one after the other.
    std::string Messages() const {
        std::string texts;
        for (const _bcl* record = messages; record != nullptr; record = record->next) {
            texts += reinterpret_cast<const char*>(record->data);
        }
        return texts;
    }

    // The message texts between the source-entered and source-left lines of "main".
    std::string Reports() const {
        const std::string texts = Messages();
        const std::string head = "-> main\n";
        const std::string tail = "<-\n";
        if (texts.compare(0, head.size(), head) != 0) return "missing '-> main': " + texts;
        if (texts.size() < head.size() + tail.size() || texts.compare(texts.size() - tail.size(), tail.size(), tail) != 0) {
            return "missing '<-': " + texts;
        }
        return texts.substr(head.size(), texts.size() - head.size() - tail.size());
    }

    // The code of the only message that is not a source-entered or source-left line.
    int32_t ReportCode() const {
        int32_t code = 0;
        int found = 0;
        for (const _bcl* record = messages; record != nullptr; record = record->next) {
            if (record->id != 0) {
                code = record->id;
                ++found;
            }
        }
        EXPECT_EQ(found, 1) << Messages();
        return code;
    }

    Symbol* Find(const char* name) { return LookupSymbol(context.symbols, name); }

    _bcl* messages = nullptr;
    CFileRegistry registry;
    AssemblyContext context;
    StringWriter writer;
};
