#include "limits/LimitEnums.h"

#include <iterator>

#include "core/RecordSupport.h"

namespace qz_deprecated_core_ns {

namespace {
using qz_core_ns::detail::LookupValueName;
using qz_core_ns::detail::ValueName;

constexpr ValueName kPermitted[] = {{LC_PERMITTED_NO, "LC_PERMITTED_NO"}, {LC_PERMITTED_YES, "LC_PERMITTED_YES"}};
constexpr ValueName kIgnorePL[] = {{LC_IGNOREPL_NO, "LC_IGNOREPL_NO"}, {LC_IGNOREPL_YES, "LC_IGNOREPL_YES"}};
constexpr ValueName kRiskCheck[] = {{LC_RISKCHECK_ON, "LC_RISKCHECK_ON"}, {LC_RISKCHECK_OFF, "LC_RISKCHECK_OFF"}};
constexpr ValueName kTradeout[] = {{LC_TRADEOUT_NO, "LC_TRADEOUT_NO"}, {LC_TRADEOUT_YES, "LC_TRADEOUT_YES"}};
}  // namespace

std::string AEnum_LCPermitted::AsString(int32_t v) { return LookupValueName(kPermitted, std::size(kPermitted), v); }
std::string AEnum_LCIgnorePL::AsString(int32_t v) { return LookupValueName(kIgnorePL, std::size(kIgnorePL), v); }
std::string AEnum_LCRiskCheck::AsString(int32_t v) { return LookupValueName(kRiskCheck, std::size(kRiskCheck), v); }
std::string AEnum_LCTradeout::AsString(int32_t v) { return LookupValueName(kTradeout, std::size(kTradeout), v); }

}  // namespace qz_deprecated_core_ns
