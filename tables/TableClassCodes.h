#pragma once
#include <cstdint>

// The class codes of the records of this library.
namespace qz_core_ns {

inline constexpr uint16_t ProdTblReply_cc = 83;
inline constexpr uint16_t SAR_ProdTblReply_cc = 127;
inline constexpr uint16_t BinaryData_cc = 255;
inline constexpr uint16_t CCurrencyTable_cc = 289;
inline constexpr uint16_t ProdTblData_cc = 517;

}  // namespace qz_core_ns
