#include "core/QZ_UUID.h"

#include <cstring>

#include "coreutils/osabstraction/UuidText.h"
#include "stream/Protocol.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

namespace {

// Stands for the identifier where its class header is written or checked.
class UuidIdentity : public qz_stream_ns::Streamable {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override {
        return qz_stream_ns::VerClsId(qz_stream_ns::VerClsId::StaticName{}, kQZ_UUIDClassCode, "QZ_UUID");
    }
};

constexpr uint32_t kData4Size = sizeof(QZ_UUID::Data4);

}  // namespace

bool QZ_UUID::IsZero() const {
    static const QZ_UUID zero{};
    return std::memcmp(this, &zero, sizeof zero) == 0;
}

void WriteUUIDField(StreamContext& ctx, const char* name, const QZ_UUID& value) {
    qz_stream_ns::Protocol* proto = ctx.GetProtocol();
    if (proto == nullptr) {
        UuidIdentity identity;
        identity.WriteHeader(ctx);
        ctx.WriteUInt("Data 1", value.Data1);
        ctx.WriteUShort("Data 2", value.Data2);
        ctx.WriteUShort("Data 3", value.Data3);
        ctx.WriteUIntCompressed("Data4", kData4Size);
        ctx.PutBytes(value.Data4, kData4Size);
        return;
    }
    if (proto->format() == 1) {
        const int kind = qz_stream_ns::kLengthKindString;
        proto->InsertString(name, qz_coreutils_ns::UuidToText(reinterpret_cast<const uint8_t*>(&value), 0), &kind);
        return;
    }
    const bool named = proto->format() == 2;
    if (named) proto->Annotate(name);
    proto->InsertInteger(named ? "Data 1" : name, "QZ_UUID", false, 4, &value.Data1, true, false);
    proto->InsertInteger(named ? "Data 2" : name, "QZ_UUID", false, 2, &value.Data2, true, false);
    proto->InsertInteger(named ? "Data 3" : name, "QZ_UUID", false, 2, &value.Data3, true, false);
    proto->InsertBlock("Data4", value.Data4, kData4Size);
}

void ReadUUIDField(StreamContext& ctx, QZ_UUID& target) {
    if (qz_stream_ns::Protocol* proto = ctx.GetProtocol()) {
        proto->ExtractInteger(false, 4, &target.Data1, true, false);
        proto->ExtractInteger(false, 2, &target.Data2, true, false);
        proto->ExtractInteger(false, 2, &target.Data3, true, false);
        proto->ExtractRaw(kData4Size, target.Data4);
        return;
    }
    UuidIdentity identity;
    identity.Stream(ctx, qz_stream_ns::kStreamRead);
    ctx.ReadUInt(target.Data1);
    ctx.ReadUShort(target.Data2);
    ctx.ReadUShort(target.Data3);
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (count > kData4Size)
        throw qz_stream_ns::StreamUnderflow("attempt to extract more items than available storage. # in stream=" +
                                            qz_stream_ns::FormatInteger(count) + " type:unsigned char [8]");
    std::memset(target.Data4, 0, kData4Size);
    ctx.GetBytes(target.Data4, count, qz_stream_ns::kReadMultipleDataFailed);
}

}  // namespace qz_core_ns
