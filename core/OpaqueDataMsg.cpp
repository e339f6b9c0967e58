#include "core/OpaqueDataMsg.h"

#include "core/BlockTail.h"
#include "core/CoreRegistration.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

using DataBlock = qz_stream_ns::EmptyBlockCopyableExtension;

extern const bool g_opaqueDataRegistered;
const bool g_opaqueDataRegistered =
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<OpaqueDataMessage>>(513, "OpaqueDataMessage");

OpaqueDataMessage::OpaqueDataMessage(const OpaqueDataMessage& other) : Header(other), DataBlock() {
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
}

OpaqueDataMessage& OpaqueDataMessage::operator=(const OpaqueDataMessage& other) {
    if (this == &other) return *this;
    Header::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    return *this;
}

OpaqueDataMessage::~OpaqueDataMessage() = default;

QZ_CORE_VERCLSID(OpaqueDataMessage, 513, "OpaqueDataMessage")

bool OpaqueDataMessage::SetData(const void* bytes, uint32_t length) {
    if (length > kMaxData || (bytes == nullptr && length != 0)) return false;
    qz_stream_ns::FastStreamBuffer image(length + 2, true);
    qz_stream_ns::FasterStreamContext out(image);
    out.WriteValue(static_cast<uint16_t>(length));
    out.WriteBytes(bytes, length);
    DataBlock::ZeroInit();
    qz_stream_ns::FasterStreamContext in(image);
    DataBlock::FasterReadBlock(in);
    return true;
}

qz_stream_ns::StreamContext& OpaqueDataMessage::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    return Header::Stream(ctx, mode);
}

void OpaqueDataMessage::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    Header::FasterWrite(ctx);
    DataBlock::FasterWriteBlock(ctx);
}

void OpaqueDataMessage::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    Header::FasterRead(ctx);
    DataBlock::FasterReadBlock(ctx);
}

}  // namespace qz_core_ns
