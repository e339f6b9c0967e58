#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/CatalogueRequests.h"
#include "core/CoreEnums.h"
#include "core/ProdID.h"
#include "core/SeriesID.h"

namespace qz_core_ns {

using SmallRecordBase = qz_stream_ns::DoesNotSupportFaster<qz_stream_ns::CoreClass>;

// The net position of one trader account (class code 267).
class NetPosition : public SmallRecordBase {
    QZ_CATALOGUE_RECORD(NetPosition)
    std::string memberId, groupId, traderId, accountId;
    int32_t lNetPos = 0;
    int32_t seqNo = 0;
};

// A list of net positions (class code 269).
class NetPositionList : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
    QZ_CATALOGUE_RECORD(NetPositionList)
    std::vector<NetPosition> list;
};

// The selection of a net-position request (class code 263).
class NetPositionFilter : public SmallRecordBase {
    QZ_CATALOGUE_RECORD(NetPositionFilter)
    std::string memberId, groupId, traderId, accountId;
    SeriesID seriesId;
    ProdID prodId;
    AEnum_NetPositionSearch eFilter = INVALID_NET_POS_FILTER;
};

// A product search with wildcards (class code 191).
class ProductQuery : public SmallRecordBase {
    QZ_CATALOGUE_RECORD(ProductQuery)
    int32_t iExchangeID = -1;
    wire::AEnum_ProdIDs iProdType = static_cast<wire::AEnum_ProdIDs>(-1);
    AEnum_ProdGroups iProdGroup = static_cast<AEnum_ProdGroups>(-1);
    std::string szProdChar = "*";
    std::string szAlias = "*";
    std::string szDescription = "*";
    int32_t iNumMatches = 10;
    std::string szSearchKey = "*";
};

// The deletion details of an order (class code 277).
class DeleteInfo : public SmallRecordBase {
    QZ_CATALOGUE_RECORD(DeleteInfo)
    AEnum_DeletePolicies policy = QZ_DELETE_POLICY_USEORDERPOLICY;
    uint64_t orderNo = 0;
    char SiteOrderKey[13] = {};
    std::string trans_id;
};

}  // namespace qz_core_ns
