#include "core/DiagnosticsMsg.h"

#include <iterator>

#include "core/RecordSupport.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

extern const bool g_coreDiagRegistered;
const bool g_coreDiagRegistered = qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<CoreDiag>>(195, "CoreDiag");

namespace {

const detail::ValueName kLoginTypes[] = {
    {999, "QZ_LOGIN_MIN"}, {1000, "QZ_LOGIN_APP"}, {1001, "QZ_LOGIN_API"},
    {1002, "QZ_LOGIN_SRV"}, {1003, "QZ_LOGIN_AUTH"},
};

const detail::ValueName kAccounts[] = {
    {0, ""},    {1, "A1"},  {2, "A2"},  {3, "A3"},  {4, "G1"},  {5, "G2"},  {6, "G3"},  {7, "M1"},
    {8, "M2"},  {9, "M3"},  {10, "P1"}, {11, "P2"}, {12, "P3"}, {13, "U1"}, {14, "U2"}, {15, "U3"},
    {16, "A4"}, {17, "A5"}, {18, "A6"}, {19, "A7"}, {20, "A8"}, {21, "A9"},
};

}  // namespace

std::string AEnum_LoginTypes::AsString(int32_t v) {
    return detail::LookupValueName(kLoginTypes, std::size(kLoginTypes), v);
}

std::string AEnum_Account::AsString(int32_t v) { return detail::LookupValueName(kAccounts, std::size(kAccounts), v); }

CoreDiag::~CoreDiag() = default;

QZ_DEFINE_VERCLSID(CoreDiag, 195, "CoreDiag")

qz_stream_ns::StreamContext& CoreDiag::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteString("msg", msg);
    } else {
        ctx.ReadString(msg);
    }
    return ctx;
}

}  // namespace qz_core_ns
