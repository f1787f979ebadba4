// Memory running out inside translate: every allocation in turn is made to fail, and the
// translation must still return, keep the messages it made, and leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

// This program replaces the C allocator with one that fails on demand, so that libbytr.so,
// the host classes and the C++ runtime all see the failures.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

struct Allocator {
    bool inTranslate = false;  // failures are injected only here
    long made = 0;             // allocations asked for inside translate
    long failAt = -1;          // the allocation that fails first; -1 for none
    bool persistent = false;   // every later one fails as well
    bool tracking = false;     // count the blocks that are live
    long live = 0;
};
Allocator g_allocator;

bool Fails() {
    if (!g_allocator.inTranslate) {
        return false;
    }
    const long index = g_allocator.made++;
    return g_allocator.failAt >= 0 &&
           (index == g_allocator.failAt || (g_allocator.persistent && index > g_allocator.failAt));
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    if (Fails()) {
        return nullptr;
    }
    void* block = __libc_malloc(size);
    g_allocator.live += block != nullptr && g_allocator.tracking;
    return block;
}

void* calloc(size_t count, size_t size) {
    if (Fails()) {
        return nullptr;
    }
    void* block = __libc_calloc(count, size);
    g_allocator.live += block != nullptr && g_allocator.tracking;
    return block;
}

void* realloc(void* block, size_t size) {
    if (Fails()) {
        return nullptr;
    }
    void* moved = __libc_realloc(block, size);
    g_allocator.live += block == nullptr && moved != nullptr && g_allocator.tracking;
    return moved;
}

void free(void* block) {
    g_allocator.live -= block != nullptr && g_allocator.tracking;
    __libc_free(block);
}
}  // extern "C"

namespace {

const std::filesystem::path CASES = VIMBO_CASES_DIR;

struct Outcome {
    uint32_t result = 0;
    bool blocks = false;
    std::vector<std::string> messages;
    bool wellFormed = true;  // every message record agrees with its text
    long allocations = 0;
    long leaked = 0;
};

// Translates one fixture with the allocator set up as given; every object that allocates is
// made and destroyed while the live blocks are counted.
Outcome Translate(const std::string& name, long failAt, bool persistent) {
    Outcome outcome;
    setenv("VIMBO_INCLUDE", CASES.c_str(), 1);
    g_allocator.tracking = true;
    g_allocator.live = 0;
    {
        CTextFileReader reader;
        reader.Open((CASES / name).c_str());
        FILE* sink = std::fopen("/dev/null", "w");
        CFileWriter writer(sink);
        CFileRegistry registry;
        _bcl* blocks = nullptr;
        _bcl* messages = nullptr;

        g_allocator.made = 0;
        g_allocator.failAt = failAt;
        g_allocator.persistent = persistent;
        g_allocator.inTranslate = true;
        outcome.result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);
        g_allocator.inTranslate = false;
        outcome.allocations = g_allocator.made;

        outcome.blocks = blocks != nullptr;
        g_allocator.tracking = false;  // the copies below belong to the test
        for (const _bcl* m = messages; m != nullptr; m = m->next) {
            const char* text = reinterpret_cast<const char*>(m->data);
            outcome.wellFormed = outcome.wellFormed && text != nullptr && m->size == std::strlen(text) + 1;
            outcome.messages.emplace_back(text != nullptr ? text : "");
        }
        g_allocator.tracking = true;
        free_bytecodelist(blocks);
        free_bytecodelist(messages);
        std::fclose(sink);
    }
    outcome.leaked = g_allocator.live;
    g_allocator.tracking = false;
    return outcome;
}

class OutOfMemory : public testing::TestWithParam<const char*> {};

TEST_P(OutOfMemory, EveryFailingAllocationEndsTheTranslationCleanly) {
    Translate(GetParam(), -1, false);  // lets the runtime make its one-time allocations first
    const Outcome full = Translate(GetParam(), -1, false);
    ASSERT_EQ(0u, full.result);
    ASSERT_TRUE(full.blocks);
    ASSERT_EQ(0, full.leaked);
    ASSERT_GT(full.allocations, 10);

    for (long failAt = 0; failAt < full.allocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(full.allocations));
        // Memory that stays exhausted: the translation gives up with what it reported so far.
        const Outcome exhausted = Translate(GetParam(), failAt, true);
        EXPECT_EQ(0xFFFFFFFFu, exhausted.result);
        EXPECT_FALSE(exhausted.blocks);
        EXPECT_TRUE(exhausted.wellFormed);
        EXPECT_EQ(0, exhausted.leaked);
        ASSERT_LE(exhausted.messages.size(), full.messages.size());
        EXPECT_TRUE(std::equal(exhausted.messages.begin(), exhausted.messages.end(), full.messages.begin()));

        // A single failure: whatever the translation makes of it, it returns and leaks nothing.
        const Outcome once = Translate(GetParam(), failAt, false);
        EXPECT_TRUE(once.result == 0 || (once.result == 0xFFFFFFFFu && !once.blocks));
        EXPECT_TRUE(once.wellFormed);
        EXPECT_EQ(0, once.leaked);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OutOfMemory,
                         testing::Values("labels.asm", "includes.asm", "block_errors.asm", "constants.asm"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::filesystem::path(info.param).stem().string();
                         });

}  // namespace
