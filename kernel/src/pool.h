// Records of one size that a translation makes and releases by the thousand: a released
// record is kept for the next one, and new ones are taken from the allocator in chunks, so
// that they cost a few allocations at most and none once earlier blocks have made enough.
// Records that all end together can be released at once instead of one by one.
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

    // Room for one record, or null when memory runs out. Released slots go first; then the
    // chunks are filled in the order they were made, and a new one is made after the last.
    void* Take() {
        if (m_free != nullptr) {
            Slot* slot = m_free;
            m_free = slot->next;
            return slot;
        }
        if (m_cursor == m_end && !NextChunk()) {
            return nullptr;
        }
        return m_cursor++;
    }

    void Give(void* record) {
        auto* slot = static_cast<Slot*>(record);
        slot->next = m_free;
        m_free = slot;
    }

    // Releases every record taken so far; the chunks stay for the next ones.
    void GiveAll() {
        m_free = nullptr;
        m_filling = nullptr;
        m_cursor = nullptr;
        m_end = nullptr;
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

    // Moves the filling on to the chunk after the current one, made when there is none.
    bool NextChunk() {
        Chunk* next = m_filling != nullptr ? m_filling->next : m_chunks;
        if (next == nullptr) {
            next = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
            if (next == nullptr) {
                return false;
            }
            next->next = nullptr;
            if (m_filling != nullptr) {
                m_filling->next = next;
            } else {
                m_chunks = next;
            }
        }
        m_filling = next;
        m_cursor = next->slots;
        m_end = next->slots + Chunk::SLOTS;
        return true;
    }

    Slot* m_free = nullptr;
    Chunk* m_chunks = nullptr;   // in the order they were made
    Chunk* m_filling = nullptr;  // the chunk whose slots from m_cursor on were never taken
    Slot* m_cursor = nullptr;
    Slot* m_end = nullptr;
};
