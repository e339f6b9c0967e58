#pragma once
// The rows of the payload copy tables, in code order: (code, class name, copy of a class of
// this library, or nullptr where the class is defined elsewhere and installs its copy).
#include "core/PayloadCopy.h"
#include "core/CatalogueReplies.h"
#include "core/CatalogueRequests.h"
#include "core/Leg.h"
#include "core/SAR_Arrays.h"
#include "stream/SAR_Array.h"

#define QZ_REQUEST_COPY_ROWS(ROW)                                        \
    ROW(15, "ProdPriceReq", &CopyRecordAs<ProdPriceReq>)                                     \
    ROW(17, "SrsPriceReq", &CopyRecordAs<SrsPriceReq>)                                      \
    ROW(19, "ConnReq", nullptr)                                          \
    ROW(21, "LoginData", nullptr)                                        \
    ROW(25, "OrderReq", nullptr)                                         \
    ROW(31, "LogFileReq", &CopyRecordAs<LogFileReq>)                                       \
    ROW(35, "FillSeqReq", &CopyRecordAs<FillSeqReq>)                                       \
    ROW(37, "FillSeqReqWithKey", nullptr)                                \
    ROW(39, "OrderSrvSyncReq", &CopyRecordAs<OrderSrvSyncReq>)                                  \
    ROW(41, "SeriesCreateReq", nullptr)                                  \
    ROW(43, "Integer", &CopyRecordAs<Integer>)                                          \
    ROW(45, "BofPosInquiryReq", nullptr)                                 \
    ROW(47, "Process", nullptr)                                          \
    ROW(49, "TrdLimitDel", nullptr)                                      \
    ROW(57, "TrnACK", nullptr)                                           \
    ROW(59, "Key", &CopyRecordAs<Key>)                                              \
    ROW(111, "SAR_char", &CopyRecordAs<SAR_char>)                        \
    ROW(159, "Order", nullptr)                                           \
    ROW(161, "CrossOrder", nullptr)                                      \
    ROW(165, "MassQuote", nullptr)                                       \
    ROW(167, "Quote", nullptr)                                           \
    ROW(169, "RFQC", nullptr)                                            \
    ROW(173, "FullLegList", &CopyRecordAs<FullLegList>)                                     \
    ROW(175, "FillModificationUserData", nullptr)                        \
    ROW(259, "QZQAPMessage", nullptr)                                    \
    ROW(355, "ServerStatusUpdate", nullptr)                              \
    ROW(519, "FileDownloadRequest", nullptr)

#define QZ_REPLY_COPY_ROWS(ROW)                                          \
    ROW(15, "ProdPriceReq", &CopyRecordAs<ProdPriceReq>)                                     \
    ROW(21, "LoginData", nullptr)                                        \
    ROW(47, "Process", nullptr)                                          \
    ROW(65, "ConnectReply", nullptr)                                     \
    ROW(67, "FillStart", nullptr)                                        \
    ROW(69, "OrderStart", nullptr)                                       \
    ROW(71, "ProdPriceStart", &CopyRecordAs<ProdPriceStart>)                                   \
    ROW(73, "ProdStatusTRN", &CopyRecordAs<ProdStatusTRN>)                                    \
    ROW(87, "LogFileReply", &CopyRecordAs<LogFileReply>)                                     \
    ROW(89, "ExchangeStatus", &CopyRecordAs<ExchangeStatus>)                                   \
    ROW(93, "LegDownload", &CopyRecordAs<LegDownload>)                                      \
    ROW(97, "TraderLimit", nullptr)                                      \
    ROW(105, "DHParam", nullptr)                                         \
    ROW(107, "QReply", nullptr)                                          \
    ROW(111, "SAR_char", &CopyRecordAs<SAR_char>)                        \
    ROW(113, "SAR_SeriesPricePSS", &CopyRecordAs<SAR_SeriesPricePSS>)                              \
    ROW(115, "SAR_ProdID", &CopyRecordAs<SAR_ProdID>)                                      \
    ROW(117, "SAR_LoginReq", nullptr)                                    \
    ROW(119, "SAR_StatusPKT", nullptr)                                   \
    ROW(127, "SAR_ProdTblReply", nullptr)                                \
    ROW(129, "SAR_CurrTblReply", &CopyRecordAs<SAR_CurrTblReply>)                                \
    ROW(131, "SAR_WanStatusReply", &CopyRecordAs<SAR_WanStatusReply>)                              \
    ROW(135, "SAR_LCExchTrader", nullptr)                                \
    ROW(137, "SAR_LCProductLimit", nullptr)                              \
    ROW(139, "SAR_Position", nullptr)                                    \
    ROW(141, "SAR_ProcessInfo", nullptr)                                 \
    ROW(145, "SAR_Account", &CopyRecordAs<SAR_Account>)                                     \
    ROW(147, "SAR_BofRec", nullptr)                                      \
    ROW(151, "SAR_Order", nullptr)                                       \
    ROW(159, "Order", nullptr)                                           \
    ROW(165, "MassQuote", nullptr)                                       \
    ROW(167, "Quote", nullptr)                                           \
    ROW(169, "RFQC", nullptr)                                            \
    ROW(177, "Fill", nullptr)                                            \
    ROW(179, "OrderStatus", nullptr)                                     \
    ROW(189, "RFQCRes", nullptr)                                         \
    ROW(193, "LoginAcceptReply", nullptr)                                \
    ROW(227, "TickTable", &CopyRecordAs<TickTable>)                                       \
    ROW(355, "ServerStatusUpdate", nullptr)                              \
    ROW(489, "FillStatus", nullptr)                                      \
    ROW(495, "SessionId", nullptr)                                       \
    ROW(521, "FileDownloadStartReply", nullptr)                          \
    ROW(523, "FileDownloadDataReply", nullptr)                           \
    ROW(525, "FileDownloadEndReply", nullptr)                            \
    ROW(527, "FileDownloadRejectReply", nullptr)
