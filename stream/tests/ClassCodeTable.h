#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "stream/DOVFactoryRegistry.h"

// Every record class that travels on the wire: class code (0: known by name only), the name
// it is registered under, and the subsystem whose library defines and registers it.
namespace qz_stream_test {

struct ClassCodeEntry {
    uint16_t code;
    const char* name;
    int subsystem;
};

inline constexpr ClassCodeEntry kClassCodeTable[] = {
    {0, "QZQAPAggregant", 5},
    {0, "RPCMethodCall", 5},
    {0, "RPCReturn", 5},
    {0, "_EAHelperMessage", 5},
    {0, "_Sbl_RUZ_Message", 5},
    {2, "DOVmOpaque", 2},
    {5, "BlindCarrier", 5},
    {7, "Header", 5},
    {9, "BlindCarrierMessage", 5},
    {11, "Request", 5},
    {13, "Reply", 5},
    {15, "ProdPriceReq", 5},
    {17, "SrsPriceReq", 5},
    {19, "ConnReq", 5},
    {21, "LoginData", 5},
    {25, "OrderReq", 8},
    {31, "LogFileReq", 5},
    {35, "FillSeqReq", 5},
    {37, "FillSeqReqWithKey", 8},
    {39, "OrderSrvSyncReq", 5},
    {41, "SeriesCreateReq", 5},
    {43, "Integer", 5},
    {45, "BofPosInquiryReq", 8},
    {47, "Process", 5},
    {49, "TrdLimitDel", 9},
    {51, "LCTraderLimit", 9},
    {53, "LCExchTraderLimitList", 9},
    {55, "LCProductLimitList", 9},
    {57, "TrnACK", 5},
    {59, "Key", 5},
    {61, "BofRec", 8},
    {65, "ConnectReply", 5},
    {67, "FillStart", 8},
    {69, "OrderStart", 8},
    {71, "ProdPriceStart", 5},
    {73, "ProdStatusTRN", 5},
    {75, "StatusPKT", 5},
    {83, "ProdTblReply", 10},
    {85, "CurrTblReply", 5},
    {87, "LogFileReply", 5},
    {89, "ExchangeStatus", 5},
    {91, "WanStatusReply", 5},
    {93, "LegDownload", 5},
    {97, "TraderLimit", 9},
    {99, "ProcessInfo", 5},
    {103, "Account", 5},
    {105, "DHParam", 5},
    {107, "QReply", 8},
    {111, "SAR_char", 2},
    {113, "SAR_SeriesPricePSS", 2},
    {115, "SAR_ProdID", 2},
    {117, "SAR_LoginReq", 2},
    {119, "SAR_StatusPKT", 2},
    {127, "SAR_ProdTblReply", 2},
    {129, "SAR_CurrTblReply", 2},
    {131, "SAR_WanStatusReply", 2},
    {135, "SAR_LCExchTrader", 2},
    {137, "SAR_LCProductLimit", 2},
    {139, "SAR_Position", 2},
    {141, "SAR_ProcessInfo", 2},
    {145, "SAR_Account", 2},
    {147, "SAR_BofRec", 2},
    {149, "PriceBurst", 5},
    {151, "SAR_Order", 2},
    {153, "ProdID", 5},
    {155, "TickPrice", 5},
    {157, "SeriesID", 5},
    {159, "Order", 8},
    {161, "CrossOrder", 8},
    {163, "SnglQuote", 8},
    {165, "MassQuote", 8},
    {167, "Quote", 8},
    {169, "RFQC", 8},
    {171, "FullLeg", 5},
    {173, "FullLegList", 5},
    {175, "FillModificationUserData", 8},
    {177, "Fill", 8},
    {179, "OrderStatus", 8},
    {181, "Giveup", 8},
    {183, "Position", 8},
    {185, "Price", 5},
    {187, "SeriesPrice", 5},
    {189, "RFQCRes", 8},
    {191, "ProductQuery", 5},
    {193, "LoginAcceptReply", 5},
    {195, "CoreDiag", 5},
    {201, "LCTraderInfo", 9},
    {203, "LCCreditLimit", 9},
    {205, "LCExchTrader", 9},
    {207, "LCProductLimit", 9},
    {209, "LCPrice", 9},
    {225, "Tick", 5},
    {227, "TickTable", 10},
    {229, "LCExchTraderDb", 9},
    {231, "LCProductLimitDb", 9},
    {233, "LCSodPositionDb", 9},
    {235, "TrdLimitHeader", 9},
    {237, "TraderDB", 9},
    {239, "TraderDBStream", 9},
    {243, "DOVExchangeTraderLogin", 7},
    {245, "DOVExchangeTraderLogins", 7},
    {255, "BinaryData", 10},
    {257, "TimeUpdate", 5},
    {259, "QZQAPMessage", 5},
    {261, "EncryptedData", 5},
    {263, "NetPositionFilter", 5},
    {267, "NetPosition", 5},
    {269, "NetPositionList", 5},
    {271, "NetPositionReply", 5},
    {277, "DeleteInfo", 5},
    {289, "CCurrencyTable", 10},
    {291, "CLogin", 7},
    {293, "CAccount", 7},
    {295, "CProduct", 7},
    {297, "CCoreUser", 7},
    {315, "DownloadOrderBlock", 8},
    {317, "DownloadBofRecBlock", 8},
    {325, "OrderKeyMessage", 5},
    {333, "SpreadType", 5},
    {335, "OrderFileType", 5},
    {337, "OrderFileTypes", 5},
    {345, "SeriesPriceMsg", 5},
    {347, "EmailAlert", 5},
    {355, "ServerStatusUpdate", 5},
    {489, "FillStatus", 8},
    {491, "PalvorenLoginInfo", 5},
    {495, "SessionId", 8},
    {501, "KeepAlive", 5},
    {503, "SeriesEnumsTransfer", 5},
    {509, "ConnectionCapabilities", 5},
    {513, "OpaqueDataMessage", 5},
    {515, "SAR_TickTablePS", 2},
    {517, "ProdTblData", 10},
    {519, "FileDownloadRequest", 5},
    {521, "FileDownloadStartReply", 5},
    {523, "FileDownloadDataReply", 5},
    {525, "FileDownloadEndReply", 5},
    {527, "FileDownloadRejectReply", 5},
    {535, "IdentityRoutingTable", 8},
    {537, "DownloadRoutingIdentity", 8},
    {539, "RoutingDataAsADataMember", 8},
    {545, "FillSyncComplete", 8},
    {4225, "StringPart", 11},
    {4226, "DataTableMsg", 11},
};

// What the class registry holds: the name of every code, and the names registered under code 0.
struct RegisteredClasses {
    std::map<uint16_t, std::string> byCode;
    std::set<std::string> byName;
};

inline RegisteredClasses ReadRegistry() {
    RegisteredClasses registered;
    for (const auto& [code, name] : qz_stream_ns::DOVFactoryRegistry::Entries()) {
        if (code == 0) {
            registered.byName.insert(name);
        } else {
            registered.byCode[code] = name;
        }
    }
    return registered;
}

}  // namespace qz_stream_test
