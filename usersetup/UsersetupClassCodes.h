#pragma once
#include <cstdint>

// The class codes of the records of this library.
namespace qz_datatable_ns {

inline constexpr uint16_t StringPart_cc = 4225;
inline constexpr uint16_t DataTableMsg_cc = 4226;

}  // namespace qz_datatable_ns
