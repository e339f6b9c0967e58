#include "core/RPCMessages.h"

#include "core/RecordSupport.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

extern const bool g_rpcMessagesRegistered;
const bool g_rpcMessagesRegistered = [] {
    using qz_stream_ns::DOVFactory;
    using qz_stream_ns::RegisterRecordClass;
    RegisterRecordClass<DOVFactory<qz_ruz_ns::_Sbl_RUZ_Message>>(0, "_Sbl_RUZ_Message");
    RegisterRecordClass<DOVFactory<qz_ruz_ns::RPCMethodCall>>(0, "RPCMethodCall");
    RegisterRecordClass<DOVFactory<qz_ruz_ns::RPCReturn>>(0, "RPCReturn");
    RegisterRecordClass<DOVFactory<_EAHelperMessage>>(0, "_EAHelperMessage");
    return true;
}();

}  // namespace qz_core_ns

namespace qz_ruz_ns {

using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

void Message::StreamAttributes(StreamContext& ctx, int mode) {
    const bool text = qz_core_ns::detail::IsTextDump(ctx);
    if (mode == kStreamWrite) {
        if (text) ctx.Annotate("map: _attrlist");
        ctx.WriteUIntCompressed("size", static_cast<uint32_t>(_attrlist.size()));
        for (const auto& [key, value] : _attrlist) {
            if (text) ctx.Annotate("pair: (assoc entry)");
            ctx.WriteString("(first)", key);
            ctx.WriteString("(second)", value);
        }
        return;
    }
    _attrlist.clear();
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    // An entry takes at least its two lengths: a count the input cannot hold is refused.
    if (static_cast<uint64_t>(count) * 2 > ctx.RemainingInput())
        throw qz_stream_ns::StreamUnderflow(qz_stream_ns::kReadDataFailed);
    std::string key;
    for (uint32_t i = 0; i < count; ++i) {
        ctx.ReadString(key);
        // A key read before keeps its entry, whose value the later one replaces.
        ctx.ReadString(_attrlist[key]);
    }
}

_Sbl_RUZ_Message::~_Sbl_RUZ_Message() = default;

QZ_DEFINE_VERCLSID(_Sbl_RUZ_Message, 0, "_Sbl_RUZ_Message")

StreamContext& _Sbl_RUZ_Message::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    StreamAttributes(ctx, mode);
    return ctx;
}

RPCMessage::~RPCMessage() = default;

StreamContext& RPCMessage::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteString("arg", arg);
        ctx.WriteString("sndr_inst", sndr_inst);
    } else {
        ctx.ReadString(arg);
        ctx.ReadString(sndr_inst);
    }
    return ctx;
}

RPCMethodCall::~RPCMethodCall() = default;

QZ_DEFINE_VERCLSID(RPCMethodCall, 0, "RPCMethodCall")

StreamContext& RPCMethodCall::Stream(StreamContext& ctx, int mode) {
    RPCMessage::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteUInt("reqid", reqid);
        ctx.WriteString("mid", mid);
    } else {
        ctx.ReadUInt(reqid);
        ctx.ReadString(mid);
    }
    return ctx;
}

RPCReturn::~RPCReturn() = default;

QZ_DEFINE_VERCLSID(RPCReturn, 0, "RPCReturn")

StreamContext& RPCReturn::Stream(StreamContext& ctx, int mode) {
    RPCMessage::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteUInt("reqid", reqid);
    } else {
        ctx.ReadUInt(reqid);
    }
    return ctx;
}

}  // namespace qz_ruz_ns

_EAHelperMessage::~_EAHelperMessage() = default;

QZ_DEFINE_VERCLSID(_EAHelperMessage, 0, "_EAHelperMessage")

qz_stream_ns::StreamContext& _EAHelperMessage::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteEnum("type", type);
        ctx.WriteString("uuid", uuid);
    } else {
        ctx.ReadEnum(type);
        ctx.ReadString(uuid);
    }
    return ctx;
}
