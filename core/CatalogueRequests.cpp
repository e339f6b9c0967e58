#include "core/CatalogueRequests.h"

#include "core/CoreRegistration.h"
#include "core/RecordFields.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;
constexpr int kWrite = qz_stream_ns::kStreamWrite;

ProdPriceReq::ProdPriceReq() = default;
ProdPriceReq::~ProdPriceReq() = default;
QZ_CORE_VERCLSID(ProdPriceReq, 15, "ProdPriceReq")
StreamContext& ProdPriceReq::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteString("networkId", networkId);
        ctx.WriteInAddr("address", address);
        ctx.WriteCoreClass("prod", prod);
        ctx.WriteCoreClass("srs", srs);
        ctx.WriteInt("m_reserved", m_reserved);
        ctx.WriteInAddr("cltAddr", cltAddr);
        ctx.WriteCharArray("exchMember", exchMember);
        ctx.WriteCharArray("exchGroup", exchGroup);
        ctx.WriteCharArray("exchTrader", exchTrader);
        WritePasswordField(ctx, "exchPasswd", exchPasswd);
        ctx.WriteBool("bSubscribe", bSubscribe);
        ctx.WriteBool("bResubscribe", bResubscribe);
    } else {
        ctx.ReadString(networkId);
        ctx.ReadInAddr(address);
        ctx.ReadRecord(prod);
        ctx.ReadRecord(srs);
        ctx.ReadInt(m_reserved);
        ctx.ReadInAddr(cltAddr);
        ctx.ReadCharArray(exchMember);
        ctx.ReadCharArray(exchGroup);
        ctx.ReadCharArray(exchTrader);
        ctx.ReadCharArray(exchPasswd);
        ctx.ReadBool(bSubscribe);
        ctx.ReadBool(bResubscribe);
    }
    return ctx;
}

SrsPriceReq::SrsPriceReq() = default;
SrsPriceReq::~SrsPriceReq() = default;
QZ_CORE_VERCLSID(SrsPriceReq, 17, "SrsPriceReq")
StreamContext& SrsPriceReq::Stream(StreamContext& ctx, int mode) {
    EncryptedData::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCoreClass("srs", srs);
        ctx.WriteInt("m_reserved", m_reserved);
        ctx.WriteInAddr("srvAddr", srvAddr);
        ctx.WriteInAddr("cltAddr", cltAddr);
        ctx.WriteCharArray("exchMember", exchMember);
        ctx.WriteCharArray("exchGroup", exchGroup);
        ctx.WriteCharArray("exchTrader", exchTrader);
        WritePasswordField(ctx, "exchPasswd", exchPasswd);
        ctx.WriteBool("bSubscribe", bSubscribe);
        ctx.WriteString("networkId", networkId);
    } else {
        ctx.ReadRecord(srs);
        ctx.ReadInt(m_reserved);
        ctx.ReadInAddr(srvAddr);
        ctx.ReadInAddr(cltAddr);
        ctx.ReadCharArray(exchMember);
        ctx.ReadCharArray(exchGroup);
        ctx.ReadCharArray(exchTrader);
        ctx.ReadCharArray(exchPasswd);
        ctx.ReadBool(bSubscribe);
        ctx.ReadString(networkId);
    }
    return ctx;
}

LogFileReq::LogFileReq() = default;
LogFileReq::~LogFileReq() = default;
QZ_CORE_VERCLSID(LogFileReq, 31, "LogFileReq")
StreamContext& LogFileReq::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCharArray("szLastReadLogMsg", szLastReadLogMsg);
        ctx.WriteInt("iQuantity", iQuantity);
        ctx.WriteInAddr("stIPAddress", stIPAddress);
    } else {
        ctx.ReadCharArray(szLastReadLogMsg);
        ctx.ReadInt(iQuantity);
        ctx.ReadInAddr(stIPAddress);
    }
    return ctx;
}

FillSeqReq::FillSeqReq() = default;
FillSeqReq::~FillSeqReq() = default;
QZ_CORE_VERCLSID(FillSeqReq, 35, "FillSeqReq")
StreamContext& FillSeqReq::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("seqNo", seqNo);
        ctx.WriteCharArray("member", member);
    } else {
        ctx.ReadInt(seqNo);
        ctx.ReadCharArray(member);
    }
    return ctx;
}

OrderSrvSyncReq::OrderSrvSyncReq() = default;
OrderSrvSyncReq::~OrderSrvSyncReq() = default;
QZ_CORE_VERCLSID(OrderSrvSyncReq, 39, "OrderSrvSyncReq")
StreamContext& OrderSrvSyncReq::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInAddr("sender", sender);
        ctx.WriteInt("PID", PID);
    } else {
        ctx.ReadInAddr(sender);
        ctx.ReadInt(PID);
    }
    return ctx;
}

Integer::Integer() = default;
Integer::~Integer() = default;
QZ_CORE_VERCLSID(Integer, 43, "Integer")
StreamContext& Integer::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("i", i);
    } else {
        ctx.ReadInt(i);
    }
    return ctx;
}

Key::Key() = default;
Key::~Key() = default;
QZ_CORE_VERCLSID(Key, 59, "Key")
StreamContext& Key::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCharArray("ServerKey", ServerKey);
        ctx.WriteCharArray("LowBound", LowBound);
        ctx.WriteCharArray("HighBound", HighBound);
    } else {
        ctx.ReadCharArray(ServerKey);
        ctx.ReadCharArray(LowBound);
        ctx.ReadCharArray(HighBound);
    }
    return ctx;
}

KeepAlive::KeepAlive() = default;
KeepAlive::~KeepAlive() = default;
QZ_CORE_VERCLSID(KeepAlive, 501, "KeepAlive")
StreamContext& KeepAlive::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("exchange", exchange);
        ctx.WriteInt("service", service);
        ctx.WriteInt("pid", pid);
        ctx.WriteInAddr("ipAddr", ipAddr);
    } else {
        ctx.ReadInt(exchange);
        ctx.ReadInt(service);
        ctx.ReadInt(pid);
        ctx.ReadInAddr(ipAddr);
    }
    return ctx;
}

OrderKeyMessage::OrderKeyMessage() = default;
OrderKeyMessage::OrderKeyMessage(msgtype_t type, bool retailFlag, const std::string& keyText)
    : msgtype(type), retail(retailFlag), key(keyText) {}
OrderKeyMessage::~OrderKeyMessage() = default;
QZ_CORE_VERCLSID(OrderKeyMessage, 325, "OrderKeyMessage")
StreamContext& OrderKeyMessage::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteEnum("msgtype", msgtype);
        if (msgtype == kTypeOnly) return ctx;
        ctx.WriteBool("retail", retail);
        if (msgtype == kWithKey) ctx.WriteString("key", key);
    } else {
        ctx.ReadEnum(msgtype);
        if (msgtype == kTypeOnly) return ctx;
        ctx.ReadBool(retail);
        if (msgtype == kWithKey) ctx.ReadString(key);
    }
    return ctx;
}

}  // namespace qz_core_ns
