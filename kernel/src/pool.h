// Records of one size that a translation makes and releases by the thousand: a released
// record is kept for the next one, and new ones are taken from the allocator in chunks, so
// that they cost a few allocations at most and none once earlier blocks have made enough.
#pragma once

#include <cstddef>
#include <cstdlib>

template <size_t SIZE, size_t ALIGNMENT>
class SlotPool {
public:
    SlotPool() = default;
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;
    // The chunks are freed with the pool; every record must have been released by then.
    ~SlotPool() {
        while (m_chunks != nullptr) {
            Chunk* next = m_chunks->next;
            std::free(m_chunks);
            m_chunks = next;
        }
    }

    // Room for one record, or null when memory runs out.
    void* Take() {
        if (m_free == nullptr) {
            auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
            if (chunk == nullptr) {
                return nullptr;
            }
            chunk->next = m_chunks;
            m_chunks = chunk;
            for (Slot& slot : chunk->slots) {
                slot.next = m_free;
                m_free = &slot;
            }
        }
        Slot* slot = m_free;
        m_free = slot->next;
        return slot;
    }

    void Give(void* record) {
        auto* slot = static_cast<Slot*>(record);
        slot->next = m_free;
        m_free = slot;
    }

private:
    union Slot {
        Slot* next;  // while free
        alignas(ALIGNMENT) unsigned char record[SIZE];
    };
    struct Chunk {
        static constexpr size_t SLOTS = 256;
        Chunk* next;
        Slot slots[SLOTS];
    };
    Slot* m_free = nullptr;
    Chunk* m_chunks = nullptr;
};
