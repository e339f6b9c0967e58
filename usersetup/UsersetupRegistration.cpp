// The record classes of this library register themselves at start-up. A program that links
// the library may name none of them (it receives them by class code only), so the linker is
// told to keep this module.
#include "stream/ClassRegistration.h"
#include "usersetup/DataTableMsg.h"

namespace qz_datatable_ns {

using qz_stream_ns::DOVFactory;

QZ_REGISTER_RECORD_CLASS(StringPart, StringPart_cc, "StringPart", DOVFactory<StringPart>)
QZ_REGISTER_RECORD_CLASS(DataTableMsg, DataTableMsg_cc, "DataTableMsg", DOVFactory<DataTableMsg>)

}  // namespace qz_datatable_ns

extern "C" {
extern const bool qz_usersetup_records_registration;
const bool qz_usersetup_records_registration = true;
}
