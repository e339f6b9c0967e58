#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/QZ_UUID.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

namespace detail {
// The routing identity of an order-like record: 88 bytes, sent raw in the fast form.
struct RoutingDataBlockCopyableBase {
    char m_ownTrader[12];
    char m_exchangeTrader[12];
    QZ_UUID m_applicationID;
    char m_ownMember[12];
    char m_ownGroup[4];
    char m_exchangeMember[12];
    char m_exchangeGroup[4];
    uint16_t m_brokerIdentifier;
    uint16_t m_companyIdentifier;
    uint32_t m_caretakerIdentifier;
    uint32_t m_previousCaretakerIdentifier;
    uint32_t m_originalCaretakerIdentifier;
};
static_assert(sizeof(RoutingDataBlockCopyableBase) == 88);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_exchangeTrader) == 12);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_applicationID) == 24);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_ownMember) == 40);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_ownGroup) == 52);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_exchangeMember) == 56);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_exchangeGroup) == 68);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_brokerIdentifier) == 72);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_companyIdentifier) == 74);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_caretakerIdentifier) == 76);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_previousCaretakerIdentifier) == 80);
static_assert(offsetof(RoutingDataBlockCopyableBase, m_originalCaretakerIdentifier) == 84);
}  // namespace detail

// Attachment keys of the routing data in the named forms of the records that carry it.
inline constexpr int16_t kExchangeMemberAttachment = 138;
inline constexpr int16_t kExchangeGroupAttachment = 139;
inline constexpr int16_t kExchangeTraderAttachment = 140;
inline constexpr int16_t kApplicationIdAttachment = 180;
inline constexpr int16_t kDeprecatedRoutingKeyAttachment = 204;
inline constexpr int16_t kBrokerIdAttachment = 205;
inline constexpr int16_t kCompanyIdAttachment = 206;
inline constexpr int16_t kCaretakerAttachment = 252;
inline constexpr int16_t kPreviousCaretakerAttachment = 253;
inline constexpr int16_t kOriginalCaretakerAttachment = 257;

// Who entered an order-like record (own member, group and trader), as whom it goes to the
// exchange, which application sent it, the broker, company and caretaker identifiers and a
// deprecated routing key. A base of the order, fill, position and request-for-quote records,
// which carry parts of it as attachments of their own list.
class RoutingData : public qz_stream_ns::BlockCopyableExtension<detail::RoutingDataBlockCopyableBase> {
public:
    using RoutingBlock = qz_stream_ns::BlockCopyableExtension<detail::RoutingDataBlockCopyableBase>;

    RoutingData() = default;
    // The block and the key; the copy's tail is empty.
    RoutingData(const RoutingData& other) = default;
    // The block, its tail and the key.
    RoutingData& operator=(const RoutingData& other);

    detail::RoutingDataBlockCopyableBase& Routing() { return RoutingBlock::BlockData(); }
    const detail::RoutingDataBlockCopyableBase& Routing() const { return RoutingBlock::BlockData(); }
    const std::vector<char>& RoutingTail() const { return RoutingBlock::Tail(); }

    // Member (at most 11 characters), group (3) and trader (11); a null argument changes
    // nothing and is logged.
    void SetQZDetailsMGT(const char* member, const char* group, const char* trader);
    void SetExchangeDetailsMGT(const char* member, const char* group, const char* trader);

    std::string GetOwnMember() const;
    std::string GetOwnGroup() const;
    std::string GetOwnTrader() const;
    std::string GetExchangeMember() const;
    std::string GetExchangeGroup() const;
    std::string GetExchangeTrader() const;

    // The member, group and trader as three named fields, each under the key "field".
    void WriteOwnFields(qz_stream_ns::StreamContext& ctx);
    void ReadOwnFields(qz_stream_ns::StreamContext& ctx);
    void WriteExchangeFields(qz_stream_ns::StreamContext& ctx);
    void ReadExchangeFields(qz_stream_ns::StreamContext& ctx);

    // Exchange member, group and trader as keys 138, 139, 140 (raw bytes).
    void PutExchangeTraderAttachments(qz_stream_ns::CoreClass& record) const;
    // 180 (when the identifier is not zero), 205 and 206 (when not 0), 252, 253, 257. A
    // conditional key whose member is zero is taken off the list, so a record that keeps its
    // attachments between writes never sends a value it no longer holds.
    void PutIdentifierAttachments(qz_stream_ns::CoreClass& record) const;
    // 204: the bytes of the deprecated routing key.
    void PutDeprecatedKeyAttachment(qz_stream_ns::CoreClass& record) const;
    void PutRoutingAttachments(qz_stream_ns::CoreClass& record) const;
    // Clears each member and takes its key when present.
    void TakeExchangeTraderAttachments(qz_stream_ns::CoreClass& record);
    // A key absent, empty or undecodable makes its member zero.
    void TakeIdentifierAttachments(qz_stream_ns::CoreClass& record);
    void TakeRoutingAttachments(qz_stream_ns::CoreClass& record);
    void DropDeprecatedKeyAttachment(qz_stream_ns::CoreClass& record);
    void DropAllRoutingAttachments(qz_stream_ns::CoreClass& record);
    // The own member, group and trader as the exchange ones when any of those is empty.
    void DefaultExchangeTrader();

    void SetDeprecatedRoutingKey(const std::string& key) { m_deprecatedRoutingKey = key; }
    const std::string& DeprecatedRoutingKey() const { return m_deprecatedRoutingKey; }

    // The block with its tail, then the key as a 16-bit length and its bytes; reading drops
    // the key it finds.
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) const;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx);

protected:
    ~RoutingData() = default;

    std::string m_deprecatedRoutingKey;
};

}  // namespace qz_core_ns
