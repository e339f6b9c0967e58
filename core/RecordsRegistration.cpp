// The record classes of this library register themselves at start-up beside their
// definitions. A program that links the library may name none of them (it receives them by
// class code only), so the linker is told to keep this module, and through it every module
// that registers a class.
#include "core/CoreRegistration.h"

namespace qz_core_ns {
extern const bool g_encryptedDataRegistered;
extern const bool g_dhParamRegistered;
extern const bool g_statusPktRegistered;
extern const bool g_processInfoRegistered;
extern const bool g_loginReqRegistered;
extern const bool g_coreDiagRegistered;
extern const bool g_opaqueDataRegistered;
extern const bool g_bofRecRegistered;
extern const bool g_priceBurstRegistered;
extern const bool g_coreDiagListenInstalled;
extern const bool g_connectionRecordsRegistered;
extern const bool g_loginInfoRegistered;
extern const bool g_rpcMessagesRegistered;
extern const bool g_trnAckRegistered;
extern const bool g_seriesCreateReqRegistered;
extern const bool g_fileDownloadRegistered;
extern const bool g_qzqapRegistered;
}  // namespace qz_core_ns

extern "C" const void* const qz_core_records_registration[] = {
    reinterpret_cast<const void*>(&qz_core_ns::RegisterCoreRecordClasses),
    &qz_core_ns::g_encryptedDataRegistered,
    &qz_core_ns::g_dhParamRegistered,
    &qz_core_ns::g_statusPktRegistered,
    &qz_core_ns::g_processInfoRegistered,
    &qz_core_ns::g_loginReqRegistered,
    &qz_core_ns::g_coreDiagRegistered,
    &qz_core_ns::g_opaqueDataRegistered,
    &qz_core_ns::g_bofRecRegistered,
    &qz_core_ns::g_priceBurstRegistered,
    &qz_core_ns::g_coreDiagListenInstalled,
    &qz_core_ns::g_connectionRecordsRegistered,
    &qz_core_ns::g_loginInfoRegistered,
    &qz_core_ns::g_rpcMessagesRegistered,
    &qz_core_ns::g_trnAckRegistered,
    &qz_core_ns::g_seriesCreateReqRegistered,
    &qz_core_ns::g_fileDownloadRegistered,
    &qz_core_ns::g_qzqapRegistered,
};
