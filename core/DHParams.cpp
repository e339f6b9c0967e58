#include "core/DHParams.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "core/BlockTail.h"
#include "core/RecordFields.h"
#include "core/RecordSupport.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

extern const bool g_dhParamRegistered;
const bool g_dhParamRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<DHParam>>(105, "DHParam");
    InstallPayloadCopy(PayloadTable::Reply, 105, &CopyRecordAs<DHParam>);
    return true;
}();

namespace {

// 0 not read yet, 1 being read, 2 off, 3 on.
std::atomic<int> g_enhancedState{0};

}  // namespace

bool UseEnhancedDHParam() {
    for (;;) {
        int state = g_enhancedState.load(std::memory_order_acquire);
        if (state >= 2) return state == 3;
        if (state == 0 && g_enhancedState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
            bool value = false;
            if (!qz_coreutils_ns::ConfigGetBool(kUseEnhancedDHParamKey, &value)) value = false;
            g_enhancedState.store(value ? 3 : 2, std::memory_order_release);
            return value;
        }
        std::this_thread::yield();
    }
}

void SetUseEnhancedDHParam(bool enhanced) { g_enhancedState.store(enhanced ? 3 : 2, std::memory_order_release); }

DHParam::DHParam(const DHParam& other) : CoreClass(other), BlockCopyableExtension(), domainName(other.domainName) {
    AssignBlockWithTail<detail::DHParamBlockCopyableBase>(*this, other);
}

DHParam& DHParam::operator=(const DHParam& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::DHParamBlockCopyableBase>(*this, other);
    domainName = other.domainName;
    return *this;
}

DHParam::~DHParam() = default;

QZ_DEFINE_VERCLSID(DHParam, 105, "DHParam")

bool DHParam::HasUsableLengths() const {
    const auto& b = BlockData();
    return b.iPGParamsLen >= 0 && static_cast<uint32_t>(b.iPGParamsLen) <= kDHParamTextCapacity && b.iPubKeyLen >= 0 &&
           static_cast<uint32_t>(b.iPubKeyLen) <= kDHPublicKeyCapacity;
}

bool UsablePeerParams(const DHParam& params, std::string& why) {
    if (!params.HasUsableLengths()) {
        why = "lengths beyond their fields";
        return false;
    }
    const auto& b = params.BlockData();
    if (b.iPubKeyLen == 0 && AllowClearLoginData()) return true;
    return DHCanEncipherFor(b.szPGParams, static_cast<uint32_t>(b.iPGParamsLen), b.szPubKey,
                            static_cast<uint32_t>(b.iPubKeyLen), why);
}

qz_stream_ns::StreamContext& DHParam::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    const bool enhanced = UseEnhancedDHParam();
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteIntCompressed("iExchange", b.iExchange);
        ctx.WriteUInt("iIPAddr", b.iIPAddr);
        if (enhanced) {
            WriteCountedBytes(ctx, "szPGParams", b.szPGParams, sizeof b.szPGParams);
        } else {
            char tmpBuf[256];
            std::memcpy(tmpBuf, b.szPGParams, sizeof tmpBuf);
            ctx.WriteCharArray("tmpBuf", tmpBuf);
        }
        ctx.WriteInt("iPGParamsLen", b.iPGParamsLen);
        WriteCountedBytes(ctx, "szPubKey", b.szPubKey, sizeof b.szPubKey);
        ctx.WriteInt("iPubKeyLen", b.iPubKeyLen);
        ctx.WriteString("domainName", domainName);
    } else {
        ctx.ReadIntCompressed(b.iExchange);
        ctx.ReadUInt(b.iIPAddr);
        if (enhanced) {
            ReadCountedBytes(ctx, b.szPGParams, sizeof b.szPGParams, "char");
        } else {
            char tmpBuf[256];
            ctx.ReadCharArray(tmpBuf);
            std::memcpy(b.szPGParams, tmpBuf, sizeof tmpBuf);
        }
        ctx.ReadInt(b.iPGParamsLen);
        ReadCountedBytes(ctx, b.szPubKey, sizeof b.szPubKey, "unsigned char");
        ctx.ReadInt(b.iPubKeyLen);
        ctx.ReadString(domainName);
    }
    return ctx;
}

void DHParam::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, domainName);
}

void DHParam::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, domainName);
}

}  // namespace qz_core_ns
