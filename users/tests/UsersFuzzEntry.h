#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tests/CoreFuzzEntry.h"
#include "users/UserRecords.h"

namespace users_test {

// One input of the user records' fuzz target and of its regression fixtures: everything the
// core target does (a received payload rebuilt by the registry, which knows the user records
// when this library is linked, written again and copied), then the fast forms of the user
// records. Every failure must be an exception, never a crash.
inline void RunUsersInput(const uint8_t* data, size_t size) {
    using qz_core_test::FastReadAndWrite;
    qz_core_test::RunCoreInput(data, size);
    FastReadAndWrite<qz_core_ns::CCoreUser>(data, size);
    FastReadAndWrite<qz_core_ns::CLogin>(data, size);
    FastReadAndWrite<qz_core_ns::CAccount>(data, size);
    FastReadAndWrite<qz_core_ns::CProduct>(data, size);
}

}  // namespace users_test
