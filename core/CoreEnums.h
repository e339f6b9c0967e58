#pragma once
#include <cstdint>

// Enumeration types of the record fields as they travel: 4-byte values whose type name a
// Protocol back end receives with the value. Their names live in the configuration's tables.
namespace qz_core_ns {

namespace wire {
enum AEnum_ExchIds : int32_t {};
enum AEnum_ProdIDs : int32_t {};
}  // namespace wire

enum AEnum_ProdGroups : int32_t {};
enum AEnum_ProdStatusIDs : int32_t {};
enum CallPutCodesEnum : int32_t {};

enum AEnum_NetPositionSearch : int32_t {
    INVALID_NET_POS_FILTER = 0,
    SERIES_ID_FILTER = 1,
    PROD_ID_FILTER = 2,
    MARKET_FILTER = 3,
};

enum AEnum_DeletePolicies : int32_t {
    QZ_DELETE_POLICY_USEORDERPOLICY = 0,
    QZ_DELETE_POLICY_NOPROPAGATE = 1,
    QZ_DELETE_POLICY_PROPAGATE = 2,
};

}  // namespace qz_core_ns
