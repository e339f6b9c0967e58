#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tests/CoreFuzzEntry.h"
#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"

namespace limits_test {

// One input of the limit records' fuzz target and of its regression fixtures: everything the
// core target does (a received payload rebuilt by the registry, which knows the limit records
// when this library is linked, written again and copied), then the fast forms of the limit
// records. Every failure must be an exception, never a crash.
inline void RunLimitsInput(const uint8_t* data, size_t size) {
    using qz_core_test::FastReadAndWrite;
    qz_core_test::RunCoreInput(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::TrdLimitHeader>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::TrdLimitDel>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::TraderLimit>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCTraderLimit>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCExchTraderLimitList>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCProductLimitList>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCTraderInfo>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCCreditLimit>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCExchTrader>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCProductLimit>(data, size);
    FastReadAndWrite<qz_deprecated_core_ns::LCPrice>(data, size);
}

}  // namespace limits_test
