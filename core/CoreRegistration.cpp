#include "core/CoreRegistration.h"

#include "core/BlindCarrier.h"
#include "core/CatalogueReplies.h"
#include "core/CatalogueRequests.h"
#include "core/Leg.h"
#include "core/NetPositions.h"
#include "core/Price.h"
#include "core/SAR_Arrays.h"
#include "core/Header.h"
#include "core/ProdID.h"
#include "core/SeriesID.h"
#include "core/TickPrice.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

namespace {
using qz_stream_ns::DOVFactory;
using qz_stream_ns::RegisterRecordClass;

bool RegisterAll() {
    RegisterRecordClass<DOVFactory<BlindCarrier>>(5, "BlindCarrier");
    RegisterRecordClass<DOVFactory<Header>>(7, "Header");
    RegisterRecordClass<DOVFactory<BlindCarrierMessage>>(9, "BlindCarrierMessage");
    RegisterRecordClass<DOVFactory<Request>>(11, "Request");
    RegisterRecordClass<DOVFactory<Reply>>(13, "Reply");
    RegisterRecordClass<DOVFactory<ProdPriceReq>>(15, "ProdPriceReq");
    RegisterRecordClass<DOVFactory<SrsPriceReq>>(17, "SrsPriceReq");
    RegisterRecordClass<DOVFactory<LogFileReq>>(31, "LogFileReq");
    RegisterRecordClass<DOVFactory<FillSeqReq>>(35, "FillSeqReq");
    RegisterRecordClass<DOVFactory<OrderSrvSyncReq>>(39, "OrderSrvSyncReq");
    RegisterRecordClass<DOVFactory<Integer>>(43, "Integer");
    RegisterRecordClass<DOVFactory<Key>>(59, "Key");
    RegisterRecordClass<DOVFactory<ProdPriceStart>>(71, "ProdPriceStart");
    RegisterRecordClass<DOVFactory<ProdStatusTRN>>(73, "ProdStatusTRN");
    RegisterRecordClass<DOVFactory<CurrTblReply>>(85, "CurrTblReply");
    RegisterRecordClass<DOVFactory<LogFileReply>>(87, "LogFileReply");
    RegisterRecordClass<DOVFactory<ExchangeStatus>>(89, "ExchangeStatus");
    RegisterRecordClass<DOVFactory<WanStatusReply>>(91, "WanStatusReply");
    RegisterRecordClass<DOVFactory<LegDownload>>(93, "LegDownload");
    RegisterRecordClass<DOVFactory<Account>>(103, "Account");
    RegisterRecordClass<DOVFactory<SAR_SeriesPricePSS>>(113, "SAR_SeriesPricePSS");
    RegisterRecordClass<DOVFactory<SAR_ProdID>>(115, "SAR_ProdID");
    RegisterRecordClass<DOVFactory<SAR_CurrTblReply>>(129, "SAR_CurrTblReply");
    RegisterRecordClass<DOVFactory<SAR_WanStatusReply>>(131, "SAR_WanStatusReply");
    RegisterRecordClass<DOVFactory<SAR_Account>>(145, "SAR_Account");
    RegisterRecordClass<DOVFactory<ProdID>>(153, "ProdID");
    RegisterRecordClass<DOVFactory<TickPrice>>(155, "TickPrice");
    RegisterRecordClass<DOVFactory<SeriesID>>(157, "SeriesID");
    RegisterRecordClass<DOVFactory<FullLeg>>(171, "FullLeg");
    RegisterRecordClass<DOVFactory<FullLegList>>(173, "FullLegList");
    RegisterRecordClass<DOVFactory<Price>>(185, "Price");
    RegisterRecordClass<DOVFactory<SeriesPrice>>(187, "SeriesPrice");
    RegisterRecordClass<DOVFactory<ProductQuery>>(191, "ProductQuery");
    RegisterRecordClass<DOVFactory<Tick>>(225, "Tick");
    RegisterRecordClass<DOVFactory<TickTable>>(227, "TickTable");
    RegisterRecordClass<DOVFactory<TimeUpdate>>(257, "TimeUpdate");
    RegisterRecordClass<DOVFactory<NetPositionFilter>>(263, "NetPositionFilter");
    RegisterRecordClass<DOVFactory<NetPosition>>(267, "NetPosition");
    RegisterRecordClass<DOVFactory<NetPositionList>>(269, "NetPositionList");
    RegisterRecordClass<DOVFactory<NetPositionReply>>(271, "NetPositionReply");
    RegisterRecordClass<DOVFactory<DeleteInfo>>(277, "DeleteInfo");
    RegisterRecordClass<DOVFactory<OrderKeyMessage>>(325, "OrderKeyMessage");
    RegisterRecordClass<DOVFactory<SpreadType>>(333, "SpreadType");
    RegisterRecordClass<DOVFactory<OrderFileType>>(335, "OrderFileType");
    RegisterRecordClass<DOVFactory<OrderFileTypes>>(337, "OrderFileTypes");
    RegisterRecordClass<DOVFactory<SeriesPriceMsg>>(345, "SeriesPriceMsg");
    RegisterRecordClass<DOVFactory<EmailAlert>>(347, "EmailAlert");
    RegisterRecordClass<DOVFactory<KeepAlive>>(501, "KeepAlive");
    RegisterRecordClass<DOVFactory<SeriesEnumsTransfer>>(503, "SeriesEnumsTransfer");
    RegisterRecordClass<DOVFactory<SAR_TickTablePS>>(515, "SAR_TickTablePS");
    return true;
}
}  // namespace

bool RegisterCoreRecordClasses() {
    static const bool done = RegisterAll();
    return done;
}

// Start-up registration of the program.
[[maybe_unused]] const bool g_coreRecordClassesRegistered = RegisterCoreRecordClasses();

}  // namespace qz_core_ns
