#pragma once
#include <memory>
#include <stdexcept>

#include "stream/DoesNotSupportFaster.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns {

// A record kept together with a buffer for its encoding (attachments and fields, no tag or
// header). The record is encoded afresh into that buffer on every write, so a change made
// through any reference to it is always sent; the buffer's storage is reused between writes.
// Without a record, the bytes it holds (a copy's) are sent as they are.
template <class T>
class StoredStreamable : public DoesNotSupportFasterNoQZLinkDLL<RawStreamable> {
public:
    StoredStreamable() : m_bb(1024, true) {}
    explicit StoredStreamable(T* object) : m_object(object), m_bb(1024, true) {}
    StoredStreamable(const StoredStreamable& other)
        : m_object(other.m_object ? std::make_unique<T>(*other.m_object) : nullptr), m_bb(1024, true) {
        if (other.m_bb.Length() != 0) m_bb.Write(other.m_bb.Data(), other.m_bb.Length());
    }
    StoredStreamable& operator=(const StoredStreamable&) = delete;
    ~StoredStreamable() override = default;

    // The record for changing it: the cached encoding is dropped.
    T& GetObject() {
        if (!m_object) throw std::logic_error("StoredStreamable::GetObject(): pointer not initialized");
        m_bb.Empty();
        return *m_object;
    }
    const T& GetObject() const {
        if (!m_object) throw std::logic_error("StoredStreamable::GetObject(): pointer not initialized");
        return *m_object;
    }
    void SetObject(T* object) {
        m_object.reset(object);
        m_bb.Empty();
    }
    bool HasObject() const { return m_object != nullptr; }
    const FastStreamBuffer& Encoded() const { return m_bb; }

    StreamContext& Stream(StreamContext& ctx, int mode) override {
        if (mode == kStreamWrite) {
            if (m_object) {
                if (ctx.GetProtocol() != nullptr) {
                    ctx.WriteStreamable("StoredStreamable", *m_object);
                    return ctx;
                }
                StreamContext inner(m_bb, true);
                inner.MarkBodyOnly();
                inner.WriteStreamable("obj", *m_object);
            }
            ctx.WriteBlock("m_bb", m_bb.Data(), m_bb.Length());
        } else {
            m_bb.Empty();
            if (!m_object) m_object = std::make_unique<T>();
            m_object->Stream(ctx, kStreamRead);
        }
        return ctx;
    }
    void Clear() override {
        if (m_object) m_object->Clear();
        m_bb.Empty();
    }

private:
    std::unique_ptr<T> m_object;
    FastStreamBuffer m_bb;
};

}  // namespace qz_stream_ns
