#pragma once
#include <utility>

#include "stream/DoesNotSupportFaster.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns {

// A record held through a pointer, owned or not. Writing a null pointer writes (and keeps)
// a default object; reading replaces a foreign object with an owned one.
template <class T>
class PointerStreamable : public DoesNotSupportFasterNoQZLinkDLL<RawStreamable> {
public:
    PointerStreamable() = default;
    PointerStreamable(T* object, bool owns) : m_ptr(object), m_bOwns(owns) {}
    PointerStreamable(const PointerStreamable& other)
        : m_ptr(other.m_ptr != nullptr ? new T(*other.m_ptr) : nullptr), m_bOwns(other.m_ptr != nullptr) {}
    PointerStreamable& operator=(const PointerStreamable& other) {
        if (this != &other) {
            PointerStreamable copy(other);
            std::swap(m_ptr, copy.m_ptr);
            std::swap(m_bOwns, copy.m_bOwns);
        }
        return *this;
    }
    ~PointerStreamable() override {
        if (m_bOwns) delete m_ptr;
    }

    T* Get() const { return m_ptr; }
    bool Owns() const { return m_bOwns; }
    void Set(T* object, bool owns) {
        if (m_bOwns) delete m_ptr;
        m_ptr = object;
        m_bOwns = owns;
    }

    StreamContext& Stream(StreamContext& ctx, int mode) override {
        if (mode == kStreamWrite) {
            if (m_ptr == nullptr) Set(new T(), true);
            ctx.WriteStreamable("*m_ptr", *m_ptr);
        } else {
            if (m_ptr == nullptr || !m_bOwns) {
                m_ptr = new T();
                m_bOwns = true;
            }
            ctx.ReadStreamable(*m_ptr);
        }
        return ctx;
    }
    void Clear() override {
        if (m_bOwns && m_ptr != nullptr) m_ptr->Clear();
    }

private:
    T* m_ptr = nullptr;
    bool m_bOwns = false;
};

}  // namespace qz_stream_ns
