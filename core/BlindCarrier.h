#pragma once
#include "core/Header.h"
#include "core/PayloadCopy.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

namespace qz_core_ns {

// The envelope base (class code 5): carries one payload record of any class, owned or
// borrowed. Envelopes travel in the named form only.
class BlindCarrier : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    BlindCarrier() = default;
    // The attachments; with fresh set the payload is a new empty object of the other's payload
    // class, else a clone of it; the copy owns it.
    BlindCarrier(const BlindCarrier& other, bool fresh);
    BlindCarrier(const BlindCarrier&) = delete;
    BlindCarrier& operator=(const BlindCarrier&) = delete;
    ~BlindCarrier() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    // Called whenever the payload has been replaced or read.
    virtual void PayloadHook() {}

    // The payload, or a process-wide empty record when there is none.
    qz_stream_ns::Streamable& GetPayload() const;
    qz_stream_ns::Streamable* Payload() const { return m_payload; }
    bool OwnsPayload() const { return m_bOwnsPayload; }
    // Releases an owned payload, then keeps a clone of p (copy set, owned) or p itself
    // (borrowed).
    void SetPayload(qz_stream_ns::Streamable* p, bool copy);
    // Assignment: the attachments and, when the other carrier has a payload, its class (fresh)
    // or a clone of it; a source without payload leaves this carrier's payload as it is.
    void Assign(const BlindCarrier& other, bool fresh);

protected:
    // The "payload" field: a tunnelled record; reading first releases an owned payload.
    void StreamPayload(qz_stream_ns::StreamContext& ctx, int mode);
    // The payload replacement of an assignment.
    void ReplacePayload(qz_stream_ns::Streamable* p, bool copy, bool fresh);

private:
    void ReleasePayload();
    qz_stream_ns::Streamable* m_payload = nullptr;
    bool m_bOwnsPayload = true;
};

// An envelope with a header (class code 9).
class BlindCarrierMessage : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<BlindCarrier> {
public:
    BlindCarrierMessage() = default;
    // Around a record the caller keeps alive (borrowed).
    explicit BlindCarrierMessage(qz_stream_ns::Streamable* p);
    BlindCarrierMessage(const BlindCarrierMessage& other, bool fresh);
    ~BlindCarrierMessage() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void Assign(const BlindCarrierMessage& other, bool fresh);

    Header header;
};

// An envelope of a header and a payload that is copied deeply: a copy gets a fresh payload
// of the source's class whose contents are copied by class code from the given table.
template <PayloadTable Table>
class PayloadCopyingEnvelope : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<BlindCarrierMessage> {
public:
    PayloadCopyingEnvelope() = default;
    explicit PayloadCopyingEnvelope(qz_stream_ns::Streamable* p) : DoesNotSupportFasterNoQZLinkDLL(p) { payloadView = p; }
    PayloadCopyingEnvelope(const PayloadCopyingEnvelope& other) : DoesNotSupportFasterNoQZLinkDLL(other, true) {
        CopyPayloadByClassId(other);
    }
    PayloadCopyingEnvelope& operator=(const PayloadCopyingEnvelope& other) {
        if (this == &other) return *this;
        Assign(other, true);
        CopyPayloadByClassId(other);
        return *this;
    }

    void PayloadHook() override { payloadView = Payload(); }
    // The target's payload takes the source payload's contents when the table holds its class;
    // a missing source payload is never read.
    void CopyPayloadByClassId(const PayloadCopyingEnvelope& source) {
        payloadView = Payload();
        if (Payload() == nullptr || source.Payload() == nullptr) return;
        CopyPayloadByClassCode(Table, *Payload(), *source.Payload());
    }

    qz_stream_ns::Streamable* payloadView = nullptr;
};

// The request envelope (class code 11): copy assignment copies by the request table.
class Request : public PayloadCopyingEnvelope<PayloadTable::Request> {
public:
    using PayloadCopyingEnvelope::PayloadCopyingEnvelope;
    Request() = default;
    Request(const Request&) = default;
    Request& operator=(const Request&) = default;
    ~Request() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// The reply envelope (class code 13): copy construction copies by the reply table.
class Reply : public PayloadCopyingEnvelope<PayloadTable::Reply> {
public:
    using PayloadCopyingEnvelope::PayloadCopyingEnvelope;
    Reply() = default;
    Reply(const Reply&) = default;
    Reply& operator=(const Reply&) = default;
    ~Reply() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

}  // namespace qz_core_ns
