#include "core/SAR_Arrays.h"

#include "core/CoreRegistration.h"

namespace qz_core_ns {

SAR_SeriesPricePSS::~SAR_SeriesPricePSS() = default;

qz_stream_ns::StreamContext& SAR_SeriesPricePSS::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    if (mode == qz_stream_ns::kStreamWrite) {
        for (uint32_t i = 0; i < Size(); ++i) {
            Element& holder = (*this)[i];
            if (holder.Get() == nullptr) holder.Set(new qz_stream_ns::StoredStreamable<SeriesPrice>(), true);
            if (!holder.Get()->HasObject()) holder.Get()->SetObject(new SeriesPrice());
        }
    }
    return SAR_Array<Element>::Stream(ctx, mode);
}
SAR_ProdID::~SAR_ProdID() = default;
SAR_CurrTblReply::~SAR_CurrTblReply() = default;
SAR_WanStatusReply::~SAR_WanStatusReply() = default;
SAR_Account::~SAR_Account() = default;
SAR_TickTablePS::~SAR_TickTablePS() = default;

QZ_CORE_VERCLSID(SAR_SeriesPricePSS, 113, "SAR_SeriesPricePSS")
QZ_CORE_VERCLSID(SAR_ProdID, 115, "SAR_ProdID")
QZ_CORE_VERCLSID(SAR_CurrTblReply, 129, "SAR_CurrTblReply")
QZ_CORE_VERCLSID(SAR_WanStatusReply, 131, "SAR_WanStatusReply")
QZ_CORE_VERCLSID(SAR_Account, 145, "SAR_Account")
QZ_CORE_VERCLSID(SAR_TickTablePS, 515, "SAR_TickTablePS")

}  // namespace qz_core_ns
