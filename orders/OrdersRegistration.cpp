// The record classes of this library register themselves at start-up, and the copies that the
// envelopes and the BofRec carrier make of them by class code are installed. A program that
// links the library may name none of them (it receives them by class code only), so the
// linker is told to keep this module.
#include "core/BofRec.h"
#include "core/PayloadCopy.h"
#include "orders/DownloadControl.h"
#include "orders/Fill.h"
#include "orders/Order.h"
#include "orders/OrderClassCodes.h"
#include "orders/OrderRequests.h"
#include "orders/OrderStatus.h"
#include "orders/Quotes.h"
#include "orders/RequestForQuote.h"
#include "orders/RoutingIdentity.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

using qz_orders_and_fills_ns::DownloadRoutingIdentity;
using qz_orders_and_fills_ns::IdentityRoutingTable;
using qz_stream_ns::DOVFactory;
using OrderBatch = DownloadBlock<Order>;

QZ_REGISTER_RECORD_CLASS(OrderReq, OrderReq_cc, "OrderReq", DOVFactory<OrderReq>)
QZ_REGISTER_RECORD_CLASS(FillSeqReqWithKey, FillSeqReqWithKey_cc, "FillSeqReqWithKey", DOVFactory<FillSeqReqWithKey>)
QZ_REGISTER_RECORD_CLASS(BofPosInquiryReq, BofPosInquiryReq_cc, "BofPosInquiryReq", DOVFactory<BofPosInquiryReq>)
QZ_REGISTER_RECORD_CLASS(FillStart, FillStart_cc, "FillStart", DOVFactory<FillStart>)
QZ_REGISTER_RECORD_CLASS(OrderStart, OrderStart_cc, "OrderStart", DOVFactory<OrderStart>)
QZ_REGISTER_RECORD_CLASS(QReply, QReply_cc, "QReply", DOVFactory<QReply>)
QZ_REGISTER_RECORD_CLASS(SAR_Position, SAR_Position_cc, "SAR_Position", DOVFactory<SAR_Position>)
QZ_REGISTER_RECORD_CLASS(SAR_Order, SAR_Order_cc, "SAR_Order", DOVFactory<SAR_Order>)
QZ_REGISTER_RECORD_CLASS(Order, Order_cc, "Order", DOVFactory<Order>)
QZ_REGISTER_RECORD_CLASS(CrossOrder, CrossOrder_cc, "CrossOrder", DOVFactory<CrossOrder>)
QZ_REGISTER_RECORD_CLASS(SnglQuote, SnglQuote_cc, "SnglQuote", DOVFactory<SnglQuote>)
QZ_REGISTER_RECORD_CLASS(MassQuote, MassQuote_cc, "MassQuote", DOVFactory<MassQuote>)
QZ_REGISTER_RECORD_CLASS(Quote, Quote_cc, "Quote", DOVFactory<Quote>)
QZ_REGISTER_RECORD_CLASS(RFQC, RFQC_cc, "RFQC", DOVFactory<RFQC>)
QZ_REGISTER_RECORD_CLASS(FillModificationUserData, FillModificationUserData_cc, "FillModificationUserData",
                         DOVFactory<FillModificationUserData>)
QZ_REGISTER_RECORD_CLASS(Fill, Fill_cc, "Fill", DOVFactory<Fill>)
QZ_REGISTER_RECORD_CLASS(OrderStatus, OrderStatus_cc, "OrderStatus", DOVFactory<OrderStatus>)
QZ_REGISTER_RECORD_CLASS(Giveup, Giveup_cc, "Giveup", DOVFactory<Giveup>)
QZ_REGISTER_RECORD_CLASS(Position, Position_cc, "Position", DOVFactory<Position>)
QZ_REGISTER_RECORD_CLASS(RFQCRes, RFQCRes_cc, "RFQCRes", DOVFactory<RFQCRes>)
QZ_REGISTER_RECORD_CLASS(DownloadOrderBlock, DownloadOrderBlock_cc, "DownloadOrderBlock", DOVFactory<OrderBatch>)
QZ_REGISTER_RECORD_CLASS(FillStatus, FillStatus_cc, "FillStatus", DOVFactory<FillStatus>)
QZ_REGISTER_RECORD_CLASS(SessionId, SessionId_cc, "SessionId", DOVFactory<SessionId>)
QZ_REGISTER_RECORD_CLASS(IdentityRoutingTable, IdentityRoutingTable_cc, "IdentityRoutingTable",
                         DOVFactory<IdentityRoutingTable>)
QZ_REGISTER_RECORD_CLASS(DownloadRoutingIdentity, DownloadRoutingIdentity_cc, "DownloadRoutingIdentity",
                         DOVFactory<DownloadRoutingIdentity>)
QZ_REGISTER_RECORD_CLASS(RoutingDataAsADataMember, RoutingDataAsADataMember_cc, "RoutingDataAsADataMember",
                         DOVFactory<RoutingDataAsADataMember>)
QZ_REGISTER_RECORD_CLASS(FillSyncComplete, FillSyncComplete_cc, "FillSyncComplete", DOVFactory<FillSyncComplete>)

namespace {

bool InstallCopies() {
    struct Row {
        PayloadTable table;
        uint16_t code;
        PayloadCopyFunction copy;
    };
    const Row rows[] = {
        {PayloadTable::Request, OrderReq_cc, &CopyRecordAs<OrderReq>},
        {PayloadTable::Request, FillSeqReqWithKey_cc, &CopyRecordAs<FillSeqReqWithKey>},
        {PayloadTable::Request, BofPosInquiryReq_cc, &CopyRecordAs<BofPosInquiryReq>},
        {PayloadTable::Request, Order_cc, &CopyRecordAs<Order>},
        {PayloadTable::Request, CrossOrder_cc, &CopyRecordAs<CrossOrder>},
        {PayloadTable::Request, MassQuote_cc, &CopyRecordAs<MassQuote>},
        {PayloadTable::Request, Quote_cc, &CopyRecordAs<Quote>},
        {PayloadTable::Request, RFQC_cc, &CopyRecordAs<RFQC>},
        {PayloadTable::Request, FillModificationUserData_cc, &CopyRecordAs<FillModificationUserData>},
        {PayloadTable::Reply, FillStart_cc, &CopyRecordAs<FillStart>},
        {PayloadTable::Reply, OrderStart_cc, &CopyRecordAs<OrderStart>},
        {PayloadTable::Reply, QReply_cc, &CopyRecordAs<QReply>},
        {PayloadTable::Reply, SAR_Position_cc, &CopyRecordAs<SAR_Position>},
        {PayloadTable::Reply, SAR_Order_cc, &CopyRecordAs<SAR_Order>},
        {PayloadTable::Reply, Order_cc, &CopyRecordAs<Order>},
        {PayloadTable::Reply, MassQuote_cc, &CopyRecordAs<MassQuote>},
        {PayloadTable::Reply, Quote_cc, &CopyRecordAs<Quote>},
        {PayloadTable::Reply, RFQC_cc, &CopyRecordAs<RFQC>},
        {PayloadTable::Reply, Fill_cc, &CopyRecordAs<Fill>},
        {PayloadTable::Reply, OrderStatus_cc, &CopyRecordAs<OrderStatus>},
        {PayloadTable::Reply, RFQCRes_cc, &CopyRecordAs<RFQCRes>},
        {PayloadTable::Reply, FillStatus_cc, &CopyRecordAs<FillStatus>},
        {PayloadTable::Reply, SessionId_cc, &CopyRecordAs<SessionId>},
    };
    bool all = true;
    for (const Row& row : rows) all = InstallPayloadCopy(row.table, row.code, row.copy) && all;
    // The payloads whose contents a copy of the BofRec carrier carries over.
    all = InstallBofRecPayloadCopy(Order_cc, &CopyRecordAs<Order>) && all;
    all = InstallBofRecPayloadCopy(FillModificationUserData_cc, &CopyRecordAs<FillModificationUserData>) && all;
    all = InstallBofRecPayloadCopy(Fill_cc, &CopyRecordAs<Fill>) && all;
    all = InstallBofRecPayloadCopy(Giveup_cc, &CopyRecordAs<Giveup>) && all;
    all = InstallBofRecPayloadCopy(Position_cc, &CopyRecordAs<Position>) && all;
    return all;
}

[[maybe_unused]] const bool g_orderCopiesInstalled = InstallCopies();

}  // namespace

}  // namespace qz_core_ns

extern "C" {
extern const bool qz_orders_records_registration;
const bool qz_orders_records_registration = true;
}
