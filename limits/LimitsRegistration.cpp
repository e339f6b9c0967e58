// The record classes of this library register themselves at start-up. A program that links
// the library may name none of them (it receives them by class code only), so the linker is
// told to keep this module.
#include "core/PayloadCopy.h"
#include "limits/LimitDbRecords.h"
#include "limits/LimitRecords.h"
#include "limits/TrdLimitRecords.h"
#include "stream/ClassRegistration.h"

namespace qz_deprecated_core_ns {

using qz_stream_ns::DOVFactory;

QZ_REGISTER_RECORD_CLASS(TrdLimitDel, TrdLimitDel_cc, "TrdLimitDel", DOVFactory<TrdLimitDel>)
QZ_REGISTER_RECORD_CLASS(LCTraderLimit, LCTraderLimit_cc, "LCTraderLimit", DOVFactory<LCTraderLimit>)
QZ_REGISTER_RECORD_CLASS(LCExchTraderLimitList, LCExchTraderLimitList_cc, "LCExchTraderLimitList",
                         DOVFactory<LCExchTraderLimitList>)
QZ_REGISTER_RECORD_CLASS(LCProductLimitList, LCProductLimitList_cc, "LCProductLimitList",
                         DOVFactory<LCProductLimitList>)
QZ_REGISTER_RECORD_CLASS(TraderLimit, TraderLimit_cc, "TraderLimit", DOVFactory<TraderLimit>)
QZ_REGISTER_RECORD_CLASS(SAR_LCExchTrader, SAR_LCExchTrader_cc, "SAR_LCExchTrader", DOVFactory<SAR_LCExchTrader>)
QZ_REGISTER_RECORD_CLASS(SAR_LCProductLimit, SAR_LCProductLimit_cc, "SAR_LCProductLimit",
                         DOVFactory<SAR_LCProductLimit>)
QZ_REGISTER_RECORD_CLASS(LCTraderInfo, LCTraderInfo_cc, "LCTraderInfo", DOVFactory<LCTraderInfo>)
QZ_REGISTER_RECORD_CLASS(LCCreditLimit, LCCreditLimit_cc, "LCCreditLimit", DOVFactory<LCCreditLimit>)
QZ_REGISTER_RECORD_CLASS(LCExchTrader, LCExchTrader_cc, "LCExchTrader", DOVFactory<LCExchTrader>)
QZ_REGISTER_RECORD_CLASS(LCProductLimit, LCProductLimit_cc, "LCProductLimit", DOVFactory<LCProductLimit>)
QZ_REGISTER_RECORD_CLASS(LCPrice, LCPrice_cc, "LCPrice", DOVFactory<LCPrice>)
QZ_REGISTER_RECORD_CLASS(TrdLimitHeader, TrdLimitHeader_cc, "TrdLimitHeader", DOVFactory<TrdLimitHeader>)
QZ_REGISTER_RECORD_CLASS(LCExchTraderDb, LCExchTraderDb_cc, "LCExchTraderDb", DOVFactory<LCExchTraderDb>)
QZ_REGISTER_RECORD_CLASS(LCProductLimitDb, LCProductLimitDb_cc, "LCProductLimitDb", DOVFactory<LCProductLimitDb>)
QZ_REGISTER_RECORD_CLASS(LCSodPositionDb, LCSodPositionDb_cc, "LCSodPositionDb", DOVFactory<LCSodPositionDb>)
QZ_REGISTER_RECORD_CLASS(TraderDB, TraderDB_cc, "TraderDB", DOVFactory<TraderDB>)
QZ_REGISTER_RECORD_CLASS(TraderDBStream, TraderDBStream_cc, "TraderDBStream", DOVFactory<TraderDBStream>)

namespace {
// A QZ_TRDLIMIT_DELETE request carries its TrdLimitDel, and replies carry trader limits and
// the arrays of exchange-trader and product limits: a copy of the envelope copies them.
bool InstallCopies() {
    using qz_core_ns::CopyRecordAs;
    using qz_core_ns::InstallPayloadCopy;
    using qz_core_ns::PayloadTable;
    bool all = InstallPayloadCopy(PayloadTable::Request, TrdLimitDel_cc, &CopyRecordAs<TrdLimitDel>);
    all = InstallPayloadCopy(PayloadTable::Reply, TraderLimit_cc, &CopyRecordAs<TraderLimit>) && all;
    all = InstallPayloadCopy(PayloadTable::Reply, SAR_LCExchTrader_cc, &CopyRecordAs<SAR_LCExchTrader>) && all;
    all = InstallPayloadCopy(PayloadTable::Reply, SAR_LCProductLimit_cc, &CopyRecordAs<SAR_LCProductLimit>) && all;
    return all;
}
[[maybe_unused]] const bool g_limitCopiesInstalled = InstallCopies();
}  // namespace

}  // namespace qz_deprecated_core_ns

extern "C" {
extern const bool qz_limits_records_registration;
const bool qz_limits_records_registration = true;
}
