#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/CatalogueRequests.h"
#include "core/CoreEnums.h"
#include "core/Header.h"
#include "core/Leg.h"
#include "core/NetPositions.h"
#include "core/Price.h"
#include "core/ProdID.h"
#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"

namespace qz_core_ns {

// Start of the price download of a product (class code 71).
class ProdPriceStart : public CatalogueBase {
    QZ_CATALOGUE_RECORD(ProdPriceStart)
    int32_t nContracts = 0;
    int32_t nPackets = 0;
    ProdID prod;
};

// Status of a product (class code 73).
class ProdStatusTRN : public CatalogueBase {
    QZ_CATALOGUE_RECORD(ProdStatusTRN)
    ProdID prod;
    AEnum_ProdStatusIDs status{};
};

// One row of the currency table (class code 85).
class CurrTblReply : public CatalogueBase {
    QZ_CATALOGUE_RECORD(CurrTblReply)
    int32_t iFirst = 0;
    int32_t iSecond = 0;
    int32_t iRate = 0;
};

// One log-file entry (class code 87).
class LogFileReply : public CatalogueBase {
    QZ_CATALOGUE_RECORD(LogFileReply)
    char szLogfileEntry[1248] = {};
};

// Login and service state of an exchange (class code 89): one flag per service id 0 to 53.
class ExchangeStatus : public CatalogueBase {
    QZ_CATALOGUE_RECORD(ExchangeStatus)
    static constexpr uint32_t kServiceCount = 54;
    int32_t bIsLoggedIn = 0;
    std::vector<int32_t> bService;
};

// State of the WAN router daemon (class code 91).
class WanStatusReply : public CatalogueBase {
    QZ_CATALOGUE_RECORD(WanStatusReply)
    int32_t iStatus = 0;
    int32_t iBandwidth = 0;
    in_addr stPrimary{};
    in_addr stSecondary{};
    in_addr stTertiary{};
    in_addr stInnerProxy{};
    in_addr stOuterProxy{};
    in_addr stWanRouterIP{};
};

// The legs of one series of a product (class code 93).
class LegDownload : public CatalogueBase {
    QZ_CATALOGUE_RECORD(LegDownload)
    ProdID prod;
    char seriesKey[40] = {};
    FullLegList theLegList;
};

// An exchange account (class code 103).
class Account : public CatalogueBase {
    QZ_CATALOGUE_RECORD(Account)
    int32_t iExchange = 0;
    char szMemberId[12] = {};
    char szGroupId[4] = {};
    char szTraderId[12] = {};
    int32_t iIPAddr = 0;  // a plain integer, not the address form
};

// One entry of a tick table (class code 225).
class Tick : public CatalogueBase {
    QZ_CATALOGUE_RECORD(Tick)
    int32_t iPrice = 0;
    int32_t iTicks = 0;
};

// A named tick table of 20 entries, always sent whole (class code 227).
class TickTable : public CatalogueBase {
    QZ_CATALOGUE_RECORD(TickTable)
    static constexpr uint32_t kEntries = 20;
    char szName[16] = {};
    int32_t iNumEntries = 0;
    Tick pTickItem[kEntries];
};

// The time at an exchange and at its gateway (class code 257).
class TimeUpdate : public CatalogueBase {
    QZ_CATALOGUE_RECORD(TimeUpdate)
    struct BrokenDownTime {
        int32_t tm_sec = 0, tm_min = 0, tm_hour = 0, tm_mday = 0, tm_mon = 0, tm_year = 0, tm_wday = 0, tm_yday = 0,
                tm_isdst = 0;
    };
    int32_t mExchId = 0;
    BrokenDownTime mExTime;
    BrokenDownTime mGWTime;
};

// A header with a list of net positions (class code 271).
class NetPositionReply : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<Header> {
    QZ_CATALOGUE_RECORD(NetPositionReply)
    int32_t m_SeqNo = -1;
    NetPositionList m_netPosList;
};

// The spread types an exchange supports (class code 333).
class SpreadType : public CatalogueBase {
    QZ_CATALOGUE_RECORD(SpreadType)
    int32_t mExchId = 0;
    std::set<int16_t> mSpreads;
};

// Description of one order file (class code 335).
class OrderFileType : public CatalogueBase {
    QZ_CATALOGUE_RECORD(OrderFileType)
    qz_coreutils_ns::QZDate stDate;
    qz_coreutils_ns::QZTime stTime;
    in_addr stIP{};
    std::string szTrader;
    int32_t trnCode = 0;
};

// A list of order files (class code 337).
class OrderFileTypes : public CatalogueBase {
    QZ_CATALOGUE_RECORD(OrderFileTypes)
    std::vector<OrderFileType> files;
};

// A series price with a request id (class code 345).
class SeriesPriceMsg : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<SeriesPrice> {
    QZ_CATALOGUE_RECORD(SeriesPriceMsg)
    int32_t mRequestId = -1;
};

// A header with the e-mail alert settings (class code 347).
class EmailAlert : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<Header> {
    QZ_CATALOGUE_RECORD(EmailAlert)
    std::vector<std::string> m_emailAlertAddrVec;
    in_addr m_smtpServerIP{};
    in_addr m_ownIP{};
};

}  // namespace qz_core_ns
