// The record classes of this library register themselves at start-up. A program that links
// the library may name none of them (it receives them by class code only), so the linker is
// told to keep this module.
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"
#include "tables/CurrencyTable.h"
#include "tables/ProdTableRecords.h"
#include "tables/qz_ftp/BinaryData.h"

namespace qz_core_ns {

using qz_stream_ns::DOVFactory;

QZ_REGISTER_RECORD_CLASS(ProdTblReply, ProdTblReply_cc, "ProdTblReply", DOVFactory<ProdTblReply>)
QZ_REGISTER_RECORD_CLASS(SAR_ProdTblReply, SAR_ProdTblReply_cc, "SAR_ProdTblReply", DOVFactory<SAR_ProdTblReply>)
QZ_REGISTER_RECORD_CLASS(BinaryData, BinaryData_cc, "BinaryData", DOVFactory<BinaryData>)
QZ_REGISTER_RECORD_CLASS(CCurrencyTable, CCurrencyTable_cc, "CCurrencyTable", DOVFactory<CCurrencyTable>)
QZ_REGISTER_RECORD_CLASS(ProdTblData, ProdTblData_cc, "ProdTblData", DOVFactory<ProdTblData>)

namespace {
// A QZ_PRODTBL_REPLY carries its rows: a copy of the reply copies them. SAR_TickTablePS never
// travels in an envelope, so it has no row to install.
[[maybe_unused]] const bool g_prodTblReplyCopyInstalled =
    InstallPayloadCopy(PayloadTable::Reply, SAR_ProdTblReply_cc, &CopyRecordAs<SAR_ProdTblReply>);
}  // namespace

}  // namespace qz_core_ns

extern "C" {
extern const bool qz_tables_records_registration;
const bool qz_tables_records_registration = true;
}
