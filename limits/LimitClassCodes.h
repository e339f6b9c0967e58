#pragma once
#include <cstdint>

// The class codes of the trader-limit records.
namespace qz_deprecated_core_ns {

inline constexpr uint16_t TrdLimitDel_cc = 49;
inline constexpr uint16_t LCTraderLimit_cc = 51;
inline constexpr uint16_t LCExchTraderLimitList_cc = 53;
inline constexpr uint16_t LCProductLimitList_cc = 55;
inline constexpr uint16_t TraderLimit_cc = 97;
inline constexpr uint16_t SAR_LCExchTrader_cc = 135;
inline constexpr uint16_t SAR_LCProductLimit_cc = 137;
inline constexpr uint16_t LCTraderInfo_cc = 201;
inline constexpr uint16_t LCCreditLimit_cc = 203;
inline constexpr uint16_t LCExchTrader_cc = 205;
inline constexpr uint16_t LCProductLimit_cc = 207;
inline constexpr uint16_t LCPrice_cc = 209;
inline constexpr uint16_t LCExchTraderDb_cc = 229;
inline constexpr uint16_t LCProductLimitDb_cc = 231;
inline constexpr uint16_t LCSodPositionDb_cc = 233;
inline constexpr uint16_t TrdLimitHeader_cc = 235;
inline constexpr uint16_t TraderDB_cc = 237;
inline constexpr uint16_t TraderDBStream_cc = 239;

}  // namespace qz_deprecated_core_ns
