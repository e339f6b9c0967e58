#include "core/CatalogueReplies.h"

#include "core/CoreRegistration.h"
#include "core/RecordFields.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::StreamContext;

namespace {
constexpr int kWrite = qz_stream_ns::kStreamWrite;

void StreamTime(StreamContext& ctx, int mode, const char* prefix, TimeUpdate::BrokenDownTime& t) {
    int32_t* fields[] = {&t.tm_sec, &t.tm_min, &t.tm_hour, &t.tm_mday, &t.tm_mon,
                         &t.tm_year, &t.tm_wday, &t.tm_yday, &t.tm_isdst};
    static const char* const names[] = {"tm_sec", "tm_min", "tm_hour", "tm_mday", "tm_mon",
                                        "tm_year", "tm_wday", "tm_yday", "tm_isdst"};
    for (size_t i = 0; i < 9; ++i) {
        if (mode == kWrite) {
            const std::string key = std::string(prefix) + "." + names[i];
            ctx.WriteInt(key.c_str(), *fields[i]);
        } else {
            ctx.ReadInt(*fields[i]);
        }
    }
}
}  // namespace

ProdPriceStart::ProdPriceStart() = default;
ProdPriceStart::~ProdPriceStart() = default;
QZ_CORE_VERCLSID(ProdPriceStart, 71, "ProdPriceStart")
StreamContext& ProdPriceStart::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("nContracts", nContracts);
        ctx.WriteInt("nPackets", nPackets);
        ctx.WriteCoreClass("prod", prod);
    } else {
        ctx.ReadInt(nContracts);
        ctx.ReadInt(nPackets);
        ctx.ReadRecord(prod);
    }
    return ctx;
}

ProdStatusTRN::ProdStatusTRN() = default;
ProdStatusTRN::~ProdStatusTRN() = default;
QZ_CORE_VERCLSID(ProdStatusTRN, 73, "ProdStatusTRN")
StreamContext& ProdStatusTRN::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCoreClass("prod", prod);
        ctx.WriteEnum("status", status);
    } else {
        ctx.ReadRecord(prod);
        ctx.ReadEnum(status);
    }
    return ctx;
}

CurrTblReply::CurrTblReply() = default;
CurrTblReply::~CurrTblReply() = default;
QZ_CORE_VERCLSID(CurrTblReply, 85, "CurrTblReply")
StreamContext& CurrTblReply::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("iFirst", iFirst);
        ctx.WriteInt("iSecond", iSecond);
        ctx.WriteInt("iRate", iRate);
    } else {
        ctx.ReadInt(iFirst);
        ctx.ReadInt(iSecond);
        ctx.ReadInt(iRate);
    }
    return ctx;
}

LogFileReply::LogFileReply() = default;
LogFileReply::~LogFileReply() = default;
QZ_CORE_VERCLSID(LogFileReply, 87, "LogFileReply")
StreamContext& LogFileReply::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCharArray("szLogfileEntry", szLogfileEntry);
    } else {
        ctx.ReadCharArray(szLogfileEntry);
    }
    return ctx;
}

ExchangeStatus::ExchangeStatus() : bService(kServiceCount, 0) {}
ExchangeStatus::~ExchangeStatus() = default;
QZ_CORE_VERCLSID(ExchangeStatus, 89, "ExchangeStatus")
StreamContext& ExchangeStatus::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("bIsLoggedIn", bIsLoggedIn);
        ctx.WriteIntVector("bService", bService);
        return ctx;
    }
    ctx.ReadInt(bIsLoggedIn);
    // Its users index the flags by service id 0 to 53: any other count is refused before
    // anything is read into the record.
    uint32_t count = 0;
    ctx.ReadUIntCompressed(count);
    if (count != kServiceCount)
        throw qz_stream_ns::StreamUnderflow("ExchangeStatus carries " + qz_stream_ns::FormatInteger(count) +
                                            " service flags instead of 54");
    std::vector<int32_t> flags(kServiceCount, 0);
    for (int32_t& f : flags) ctx.ReadInt(f);
    bService.swap(flags);
    return ctx;
}

WanStatusReply::WanStatusReply() = default;
WanStatusReply::~WanStatusReply() = default;
QZ_CORE_VERCLSID(WanStatusReply, 91, "WanStatusReply")
StreamContext& WanStatusReply::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("iStatus", iStatus);
        ctx.WriteInt("iBandwidth", iBandwidth);
        ctx.WriteInAddr("stPrimary", stPrimary);
        ctx.WriteInAddr("stSecondary", stSecondary);
        ctx.WriteInAddr("stTertiary", stTertiary);
        ctx.WriteInAddr("stInnerProxy", stInnerProxy);
        ctx.WriteInAddr("stOuterProxy", stOuterProxy);
        ctx.WriteInAddr("stWanRouterIP", stWanRouterIP);
    } else {
        ctx.ReadInt(iStatus);
        ctx.ReadInt(iBandwidth);
        ctx.ReadInAddr(stPrimary);
        ctx.ReadInAddr(stSecondary);
        ctx.ReadInAddr(stTertiary);
        ctx.ReadInAddr(stInnerProxy);
        ctx.ReadInAddr(stOuterProxy);
        ctx.ReadInAddr(stWanRouterIP);
    }
    return ctx;
}

LegDownload::LegDownload() = default;
LegDownload::~LegDownload() = default;
QZ_CORE_VERCLSID(LegDownload, 93, "LegDownload")
StreamContext& LegDownload::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCoreClass("prod", prod);
        ctx.WriteCharArray("seriesKey", seriesKey);
        ctx.WriteCoreClass("theLegList", theLegList);
    } else {
        ctx.ReadRecord(prod);
        ctx.ReadCharArray(seriesKey);
        ctx.ReadRecord(theLegList);
    }
    return ctx;
}

Account::Account() = default;
Account::~Account() = default;
QZ_CORE_VERCLSID(Account, 103, "Account")
StreamContext& Account::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("iExchange", iExchange);
        ctx.WriteCharArray("szMemberId", szMemberId);
        ctx.WriteCharArray("szGroupId", szGroupId);
        ctx.WriteCharArray("szTraderId", szTraderId);
        ctx.WriteInt("iIPAddr", iIPAddr);
    } else {
        ctx.ReadInt(iExchange);
        ctx.ReadCharArray(szMemberId);
        ctx.ReadCharArray(szGroupId);
        ctx.ReadCharArray(szTraderId);
        ctx.ReadInt(iIPAddr);
    }
    return ctx;
}

Tick::Tick() = default;
Tick::~Tick() = default;
QZ_CORE_VERCLSID(Tick, 225, "Tick")
StreamContext& Tick::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("iPrice", iPrice);
        ctx.WriteInt("iTicks", iTicks);
    } else {
        ctx.ReadInt(iPrice);
        ctx.ReadInt(iTicks);
    }
    return ctx;
}

TickTable::TickTable() = default;
TickTable::~TickTable() = default;
QZ_CORE_VERCLSID(TickTable, 227, "TickTable")
StreamContext& TickTable::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteCharArray("szName", szName);
        ctx.WriteInt("iNumEntries", iNumEntries);
        ctx.WriteRecordArray("pTickItem", pTickItem, kEntries);
    } else {
        ctx.ReadCharArray(szName);
        ctx.ReadInt(iNumEntries);
        ctx.ReadRecordArray(pTickItem, kEntries);
    }
    return ctx;
}

TimeUpdate::TimeUpdate() = default;
TimeUpdate::~TimeUpdate() = default;
QZ_CORE_VERCLSID(TimeUpdate, 257, "TimeUpdate")
StreamContext& TimeUpdate::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("mExchId", mExchId);
    } else {
        ctx.ReadInt(mExchId);
    }
    StreamTime(ctx, mode, "mExTime", mExTime);
    StreamTime(ctx, mode, "mGWTime", mGWTime);
    return ctx;
}

NetPositionReply::NetPositionReply() = default;
NetPositionReply::~NetPositionReply() = default;
QZ_CORE_VERCLSID(NetPositionReply, 271, "NetPositionReply")
StreamContext& NetPositionReply::Stream(StreamContext& ctx, int mode) {
    Header::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("m_SeqNo", m_SeqNo);
        ctx.WriteCoreClass("m_netPosList", m_netPosList);
    } else {
        ctx.ReadInt(m_SeqNo);
        ctx.ReadRecord(m_netPosList);
    }
    return ctx;
}

SpreadType::SpreadType() = default;
SpreadType::~SpreadType() = default;
QZ_CORE_VERCLSID(SpreadType, 333, "SpreadType")
StreamContext& SpreadType::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteInt("mExchId", mExchId);
        ctx.WriteUIntSet("mSpreads", mSpreads);
    } else {
        ctx.ReadInt(mExchId);
        ctx.ReadUIntSet(mSpreads);
    }
    return ctx;
}

OrderFileType::OrderFileType() = default;
OrderFileType::~OrderFileType() = default;
QZ_CORE_VERCLSID(OrderFileType, 335, "OrderFileType")
StreamContext& OrderFileType::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteQZDate("stDate", stDate);
        ctx.WriteQZTime("stTime", stTime);
        ctx.WriteInAddr("stIP", stIP);
        ctx.WriteString("szTrader", szTrader);
        ctx.WriteInt("trnCode", trnCode);
    } else {
        ctx.ReadQZDate(stDate);
        ctx.ReadQZTime(stTime);
        ctx.ReadInAddr(stIP);
        ctx.ReadString(szTrader);
        ctx.ReadInt(trnCode);
    }
    return ctx;
}

OrderFileTypes::OrderFileTypes() = default;
OrderFileTypes::~OrderFileTypes() = default;
QZ_CORE_VERCLSID(OrderFileTypes, 337, "OrderFileTypes")
StreamContext& OrderFileTypes::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteRecordVector("files", files);
    } else {
        ReadRecordList(ctx, files);
    }
    return ctx;
}

SeriesPriceMsg::SeriesPriceMsg() = default;
SeriesPriceMsg::~SeriesPriceMsg() = default;
QZ_CORE_VERCLSID(SeriesPriceMsg, 345, "SeriesPriceMsg")
StreamContext& SeriesPriceMsg::Stream(StreamContext& ctx, int mode) {
    SeriesPrice::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteIntAsInt64Compressed("mRequestId", mRequestId);
    } else {
        ctx.ReadInt64CompressedIntoInt(mRequestId);
    }
    return ctx;
}

EmailAlert::EmailAlert() = default;
EmailAlert::~EmailAlert() = default;
QZ_CORE_VERCLSID(EmailAlert, 347, "EmailAlert")
StreamContext& EmailAlert::Stream(StreamContext& ctx, int mode) {
    Header::Stream(ctx, mode);
    if (mode == kWrite) {
        ctx.WriteStringVector("m_emailAlertAddrVec", m_emailAlertAddrVec);
        ctx.WriteInAddr("m_smtpServerIP", m_smtpServerIP);
        ctx.WriteInAddr("m_ownIP", m_ownIP);
    } else {
        ctx.ReadStringVector(m_emailAlertAddrVec);
        ctx.ReadInAddr(m_smtpServerIP);
        ctx.ReadInAddr(m_ownIP);
    }
    return ctx;
}

}  // namespace qz_core_ns
