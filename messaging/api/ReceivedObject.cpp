#include "messaging/api/ReceivedObject.h"

#include <exception>
#include <typeinfo>
#include <string>

#include "messaging/api/CallbackErrors.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns::detail {

namespace {
constexpr int kRebuildFailedLine = 834;
}

bool StartsWithRecordTag(std::string_view firstBytes) {
    return firstBytes.size() >= 3 && firstBytes[0] == 'D' && firstBytes[1] == 'O' && firstBytes[2] == 'V';
}

ReceivedObject::~ReceivedObject() { Dispose(); }

void ReceivedObject::Dispose() {
    m_record.Release();
    m_opaque.reset();
    m_secret = false;
    m_creationThrew = false;
    m_creationFailure.clear();
    m_kept = nullptr;
}

bool ReceivedObject::Build(ReceivedPayload& payload, const std::function<std::string()>& origin,
                           KeptOpaque* kept) {
    Dispose();
    const std::string_view first = payload.FirstBufferBytes();
    if (StartsWithRecordTag(first)) {
        // A payload wholly in its first buffer is read where it lies; should that fail, the
        // reader below reads it again and reports why.
        if (first.size() == payload.Remaining()) {
            if (kept != nullptr && ReadKeptInPlace(first, kept)) return true;
            if (BuildInPlace(first)) return true;
        }
        try {
            StreamContext ctx(payload);
            try {
                m_record = DOVFactoryRegistry::CreateFromStream(ctx);
            } catch (...) {
                // A record cut short still had its secret in the message.
                m_secret = ctx.CarriesSecret();
                throw;
            }
            m_secret = ctx.CarriesSecret();
        } catch (const std::exception& error) {
            m_record.Release();  // the secret mark stays
            m_creationThrew = true;
            m_creationFailure = error.what();
            ReportDOVMessagingLine(kRebuildFailedLine, error.what(), origin ? origin() : std::string());
            return false;
        }
        return m_record.Object() != nullptr;
    }
    std::string bytes(static_cast<size_t>(payload.Remaining()), '\0');
    bytes.resize(payload.Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    m_opaque = std::make_unique<DOVmOpaque>();
    m_opaque->Payload() = std::move(bytes);
    return true;
}

bool ReceivedObject::BuildInPlace(std::string_view bytes) {
    FastStreamBuffer view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    try {
        StreamContext ctx(view, false);
        m_record = DOVFactoryRegistry::CreateFromStream(ctx);
        m_secret = ctx.CarriesSecret();
    } catch (const std::exception&) {
        m_record.Release();
        return false;
    }
    return m_record.Object() != nullptr;
}

bool ReceivedObject::ReadKeptInPlace(std::string_view bytes, KeptOpaque* kept) {
    FastStreamBuffer view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext ctx(view, false);
    uint16_t code = 0;
    if (!ctx.ReadClassHeaderBytes(code)) return false;
    if (code != kept->code) {
        VerClsId id;
        id.SetCodeFromWire(code);
        const DOVFactoryBase* factory = DOVFactoryRegistry::Find(id);
        if (factory == nullptr || typeid(*factory) != typeid(DOVFactory<DOVmOpaque>)) return false;
        kept->code = code;
    }
    if (!kept->record) kept->record = std::make_unique<DOVmOpaque>();
    ctx.SetHeaderDone(true);
    try {
        kept->record->Stream(ctx, kStreamRead);
        m_secret = ctx.CarriesSecret();
    } catch (const std::exception&) {
        return false;  // read again the usual way, which reports it
    }
    m_kept = kept->record.get();
    return true;
}

Streamable* ReceivedObject::Get() const {
    if (m_record.Object() != nullptr) return m_record.Object();
    if (m_kept != nullptr) return m_kept;
    return m_opaque.get();
}

}  // namespace qz_stream_ns::detail
