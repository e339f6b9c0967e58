#include "stream/ClassRegistration.h"
#include "stream/SAR_Array.h"

namespace qz_stream_ns {
extern const bool g_sarCharRegistered;
const bool g_sarCharRegistered = RegisterRecordClass<DOVFactory<qz_core_ns::SAR_char>>(111, "SAR_char");
}  // namespace qz_stream_ns

namespace qz_core_ns {

SAR_char::~SAR_char() = default;

QZ_DEFINE_VERCLSID(SAR_char, 111, "SAR_char")

}  // namespace qz_core_ns
