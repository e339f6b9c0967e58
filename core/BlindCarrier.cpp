#include "core/BlindCarrier.h"

#include "core/CoreRegistration.h"
#include "core/PayloadCopy.h"
#include "stream/DOVFactoryRegistry.h"
#include "stream/StreamContext.h"
#include "stream/StreamTunnelledObject.h"

namespace qz_core_ns {

using qz_stream_ns::DOVFactoryRegistry;
using qz_stream_ns::Streamable;
using qz_stream_ns::StreamContext;

// ---- BlindCarrier ----

BlindCarrier::BlindCarrier(const BlindCarrier& other, bool fresh) : DoesNotSupportFasterNoQZLinkDLL() {
    CoreClass::operator=(other);
    if (other.m_payload != nullptr)
        m_payload = fresh ? DOVFactoryRegistry::CreateObject(other.m_payload->GetVerClsId()) : other.m_payload->Clone();
    m_bOwnsPayload = true;
}

BlindCarrier::~BlindCarrier() { ReleasePayload(); }

QZ_CORE_VERCLSID(BlindCarrier, 5, "BlindCarrier")

void BlindCarrier::ReleasePayload() {
    if (m_bOwnsPayload && m_payload != nullptr) DOVFactoryRegistry::DestroyObject(m_payload);
    m_payload = nullptr;
}

Streamable& BlindCarrier::GetPayload() const {
    static Streamable empty;
    return m_payload != nullptr ? *m_payload : empty;
}

void BlindCarrier::SetPayload(Streamable* p, bool copy) {
    Streamable* kept = copy && p != nullptr ? p->Clone() : p;
    ReleasePayload();
    m_payload = kept;
    m_bOwnsPayload = copy;
    PayloadHook();
}

void BlindCarrier::ReplacePayload(Streamable* p, bool copy, bool fresh) {
    if (!copy) {
        ReleasePayload();
        m_payload = p;
        m_bOwnsPayload = false;
    } else if (fresh) {
        const bool reuse = m_bOwnsPayload && m_payload != nullptr && p != nullptr &&
                           m_payload->GetVerClsId().Equals(p->GetVerClsId());
        if (!reuse) {
            Streamable* created = p != nullptr ? DOVFactoryRegistry::CreateObject(p->GetVerClsId()) : nullptr;
            ReleasePayload();
            m_payload = created;
            m_bOwnsPayload = true;
        }
    } else {
        Streamable* clone = p != nullptr ? p->Clone() : nullptr;
        ReleasePayload();
        m_payload = clone;
        m_bOwnsPayload = true;
    }
    PayloadHook();
}

void BlindCarrier::Assign(const BlindCarrier& other, bool fresh) {
    if (this == &other) return;
    CoreClass::operator=(other);
    if (other.m_payload != nullptr) ReplacePayload(other.m_payload, true, fresh);
}

void BlindCarrier::StreamPayload(StreamContext& ctx, int mode) {
    if (mode != qz_stream_ns::kStreamWrite && m_bOwnsPayload) ReleasePayload();
    qz_stream_ns::StreamTunnelledObject(ctx, mode, "payload", m_payload, m_bOwnsPayload);
}

StreamContext& BlindCarrier::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamPayload(ctx, mode);
    if (mode != qz_stream_ns::kStreamWrite) PayloadHook();
    return ctx;
}

// ---- BlindCarrierMessage ----

BlindCarrierMessage::BlindCarrierMessage(Streamable* p) { SetPayload(p, false); }

BlindCarrierMessage::BlindCarrierMessage(const BlindCarrierMessage& other, bool fresh)
    : DoesNotSupportFasterNoQZLinkDLL(other, fresh), header(other.header) {}

BlindCarrierMessage::~BlindCarrierMessage() = default;

QZ_CORE_VERCLSID(BlindCarrierMessage, 9, "BlindCarrierMessage")

void BlindCarrierMessage::Assign(const BlindCarrierMessage& other, bool fresh) {
    if (this == &other) return;
    BlindCarrier::Assign(other, fresh);
    header = other.header;
}

StreamContext& BlindCarrierMessage::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamPayload(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteCoreClass("header", header);
        return ctx;
    }
    PayloadHook();
    ctx.ReadRecord(header);
    return ctx;
}

// ---- Request and Reply ----

Request::~Request() = default;
QZ_CORE_VERCLSID(Request, 11, "Request")

Reply::~Reply() = default;
QZ_CORE_VERCLSID(Reply, 13, "Reply")

}  // namespace qz_core_ns
