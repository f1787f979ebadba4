// Reference counting shared by the library's objects: one reference from the create
// function, AddRef and Release from any thread, deletion at the last Release.
#pragma once

#include <atomic>
#include <cstdint>

namespace krn {

template <typename Interface>
class RefCounted : public Interface {
public:
    uint32_t AddRef() override { return ++m_references; }
    uint32_t Release() override {
        const uint32_t left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~RefCounted() override = default;

private:
    std::atomic<uint32_t> m_references{1};
};

// Holds one reference to an object for as long as it lives.
template <typename T>
class Ref {
public:
    explicit Ref(T* object) : m_object(object) {
        if (m_object) m_object->AddRef();
    }
    ~Ref() {
        if (m_object) m_object->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

}  // namespace krn
