#pragma once
#include <string>
#include <vector>

#include "core/tests/CoreTestSupport.h"
#include "stream/CoreClass.h"

namespace orders_test {

using qz_core_test::Fast;
using qz_core_test::Hex;
using qz_core_test::Keys;
using qz_core_test::Named;
using qz_core_test::ReadFast;
using qz_core_test::ReadNamed;
using qz_core_test::ToHex;
using qz_core_test::Zeros;

inline const std::string kTag = "44 4F 56 01 ";



// The body of a record's named or fast form as a member of another record: without the root
// header (tag, class code and version).
inline std::string NamedBody(qz_stream_ns::Streamable& record) { return Named(record).substr(8); }
inline std::string FastBody(qz_stream_ns::Streamable& record) { return Fast(record).substr(8); }

}  // namespace orders_test
