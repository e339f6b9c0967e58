#include "core/NetPositions.h"

#include "core/CoreRegistration.h"
#include "core/RecordFields.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

namespace {
constexpr int kWrite = qz_stream_ns::kStreamWrite;

void StreamAccountTexts(StreamContext& ctx, int mode, std::string& member, std::string& group, std::string& trader,
                        std::string& account) {
    if (mode == kWrite) {
        ctx.WriteString("memberId", member);
        ctx.WriteString("groupId", group);
        ctx.WriteString("traderId", trader);
        ctx.WriteString("accountId", account);
    } else {
        ctx.ReadString(member);
        ctx.ReadString(group);
        ctx.ReadString(trader);
        ctx.ReadString(account);
    }
}
}  // namespace

NetPosition::NetPosition() = default;
NetPosition::~NetPosition() = default;
QZ_CORE_VERCLSID(NetPosition, 267, "NetPosition")
StreamContext& NetPosition::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamAccountTexts(ctx, mode, memberId, groupId, traderId, accountId);
    if (mode == kWrite) {
        ctx.WriteInt("lNetPos", lNetPos);
        ctx.WriteInt("seqNo", seqNo);
    } else {
        ctx.ReadInt(lNetPos);
        ctx.ReadInt(seqNo);
    }
    return ctx;
}

NetPositionList::NetPositionList() = default;
NetPositionList::~NetPositionList() = default;
QZ_CORE_VERCLSID(NetPositionList, 269, "NetPositionList")
StreamContext& NetPositionList::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteRecordVector("list", list);
    } else {
        ReadRecordList(ctx, list);
    }
    return ctx;
}

NetPositionFilter::NetPositionFilter() = default;
NetPositionFilter::~NetPositionFilter() = default;
QZ_CORE_VERCLSID(NetPositionFilter, 263, "NetPositionFilter")
StreamContext& NetPositionFilter::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamAccountTexts(ctx, mode, memberId, groupId, traderId, accountId);
    if (mode == kWrite) {
        ctx.WriteCoreClass("seriesId", seriesId);
        ctx.WriteCoreClass("prodId", prodId);
        ctx.WriteEnum("eFilter", eFilter);
    } else {
        ctx.ReadRecord(seriesId);
        ctx.ReadRecord(prodId);
        ctx.ReadEnum(eFilter);
    }
    return ctx;
}

ProductQuery::ProductQuery() = default;
ProductQuery::~ProductQuery() = default;
QZ_CORE_VERCLSID(ProductQuery, 191, "ProductQuery")
StreamContext& ProductQuery::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("iExchangeID", iExchangeID);
        ctx.WriteEnum("iProdType", iProdType);
        ctx.WriteEnum("iProdGroup", iProdGroup);
        ctx.WriteString("szProdChar", szProdChar);
        ctx.WriteString("szAlias", szAlias);
        ctx.WriteString("szDescription", szDescription);
        ctx.WriteInt("iNumMatches", iNumMatches);
        ctx.WriteString("szSearchKey", szSearchKey);
    } else {
        ctx.ReadInt(iExchangeID);
        ctx.ReadEnum(iProdType);
        ctx.ReadEnum(iProdGroup);
        ctx.ReadString(szProdChar);
        ctx.ReadString(szAlias);
        ctx.ReadString(szDescription);
        ctx.ReadInt(iNumMatches);
        ctx.ReadString(szSearchKey);
    }
    return ctx;
}

DeleteInfo::DeleteInfo() = default;
DeleteInfo::~DeleteInfo() = default;
QZ_CORE_VERCLSID(DeleteInfo, 277, "DeleteInfo")
StreamContext& DeleteInfo::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteEnum("policy", policy);
        ctx.WriteUInt64("orderNo", orderNo);
        ctx.WriteCharArray("SiteOrderKey", SiteOrderKey);
        ctx.WriteString("trans_id", trans_id);
    } else {
        ctx.ReadEnum(policy);
        ctx.ReadUInt64(orderNo);
        ctx.ReadCharArray(SiteOrderKey);
        ctx.ReadString(trans_id);
    }
    return ctx;
}

}  // namespace qz_core_ns
