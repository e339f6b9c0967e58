#pragma once
#include <cstdint>

// The class codes of the order, fill, position, quote, request-for-quote and download records.
namespace qz_core_ns {

inline constexpr uint16_t OrderReq_cc = 25;
inline constexpr uint16_t FillSeqReqWithKey_cc = 37;
inline constexpr uint16_t BofPosInquiryReq_cc = 45;
inline constexpr uint16_t FillStart_cc = 67;
inline constexpr uint16_t OrderStart_cc = 69;
inline constexpr uint16_t QReply_cc = 107;
inline constexpr uint16_t SAR_Position_cc = 139;
inline constexpr uint16_t SAR_Order_cc = 151;
inline constexpr uint16_t Order_cc = 159;
inline constexpr uint16_t CrossOrder_cc = 161;
inline constexpr uint16_t SnglQuote_cc = 163;
inline constexpr uint16_t MassQuote_cc = 165;
inline constexpr uint16_t Quote_cc = 167;
inline constexpr uint16_t RFQC_cc = 169;
inline constexpr uint16_t FillModificationUserData_cc = 175;
inline constexpr uint16_t Fill_cc = 177;
inline constexpr uint16_t OrderStatus_cc = 179;
inline constexpr uint16_t Giveup_cc = 181;
inline constexpr uint16_t Position_cc = 183;
inline constexpr uint16_t RFQCRes_cc = 189;
inline constexpr uint16_t DownloadOrderBlock_cc = 315;
inline constexpr uint16_t FillStatus_cc = 489;
inline constexpr uint16_t SessionId_cc = 495;
inline constexpr uint16_t IdentityRoutingTable_cc = 535;
inline constexpr uint16_t DownloadRoutingIdentity_cc = 537;
inline constexpr uint16_t RoutingDataAsADataMember_cc = 539;
inline constexpr uint16_t FillSyncComplete_cc = 545;

}  // namespace qz_core_ns
