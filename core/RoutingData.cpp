#include "core/RoutingData.h"

#include <cstring>

#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "coreutils/log/QZLogger.h"

namespace qz_core_ns {

using qz_stream_ns::CoreClass;
using qz_stream_ns::StreamContext;

namespace {

constexpr uint32_t kMsgOwnDetailsInvalid = 10004205;
constexpr uint32_t kMsgExchangeDetailsInvalid = 10004206;

template <size_t N>
void SetText(char (&field)[N], const char* text) {
    // The argument may be the field itself: then it stays as it is.
    if (text == field) return;
    detail::CopyFieldText(field, N, text, ::strnlen(text, N - 1), N - 1);
}

// Reads a character field into a cleared buffer of its size and keeps at most N - 1
// characters of it.
template <size_t N>
void ReadTextField(StreamContext& ctx, char (&field)[N]) {
    char buffer[N];
    ctx.ReadCharArray(buffer);
    detail::CopyFieldText(field, N, buffer, N, N - 1);
}

template <size_t N>
void PutRaw(CoreClass& record, int16_t key, const char (&field)[N]) {
    record.SetAgileAttachment(key, N, field);
}

template <size_t N>
void TakeText(CoreClass& record, int16_t key, char (&field)[N]) {
    std::memset(field, 0, N);
    std::string bytes;
    if (!record.GetAttachment(key, bytes)) return;
    record.Attachments().Remove(key);
    if (!bytes.empty()) detail::CopyFieldText(field, N, bytes.data(), bytes.size(), N - 1);
}

void PutUInt(CoreClass& record, int16_t key, uint32_t value) {
    detail::SetTypedAttachment(record, key, [&](StreamContext& ctx) { ctx.WriteUInt("value", value); });
}

template <class T>
void TakeOrZero(CoreClass& record, int16_t key, T& member) {
    T value{};
    const bool taken = detail::TakeTypedAttachment(record, key, [&](StreamContext& ctx) {
        if constexpr (sizeof(T) == 2) {
            ctx.ReadUShort(value);
        } else if constexpr (sizeof(T) == 4) {
            ctx.ReadUInt(value);
        } else {
            ReadUUIDField(ctx, value);
        }
    });
    member = taken ? value : T{};
}

}  // namespace

using detail::CopyFieldText;
using detail::FieldText;

RoutingData& RoutingData::operator=(const RoutingData& other) {
    if (this == &other) return *this;
    AssignBlockWithTail<detail::RoutingDataBlockCopyableBase>(*this, other);
    m_deprecatedRoutingKey = other.m_deprecatedRoutingKey;
    return *this;
}

void RoutingData::SetQZDetailsMGT(const char* member, const char* group, const char* trader) {
    if (member == nullptr || group == nullptr || trader == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgOwnDetailsInvalid, "%s",
                              "Routing Data failed to set MGT data for QZ details due to invalid parameters.");
        return;
    }
    detail::RoutingDataBlockCopyableBase& b = Routing();
    SetText(b.m_ownMember, member);
    SetText(b.m_ownGroup, group);
    SetText(b.m_ownTrader, trader);
}

void RoutingData::SetExchangeDetailsMGT(const char* member, const char* group, const char* trader) {
    if (member == nullptr || group == nullptr || trader == nullptr) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kMsgExchangeDetailsInvalid, "%s",
                              "Routing Data failed to set MGT data for Exchange details due to invalid parameters.");
        return;
    }
    detail::RoutingDataBlockCopyableBase& b = Routing();
    SetText(b.m_exchangeMember, member);
    SetText(b.m_exchangeGroup, group);
    SetText(b.m_exchangeTrader, trader);
}

std::string RoutingData::GetOwnMember() const { return FieldText(Routing().m_ownMember); }
std::string RoutingData::GetOwnGroup() const { return FieldText(Routing().m_ownGroup); }
std::string RoutingData::GetOwnTrader() const { return FieldText(Routing().m_ownTrader); }
std::string RoutingData::GetExchangeMember() const { return FieldText(Routing().m_exchangeMember); }
std::string RoutingData::GetExchangeGroup() const { return FieldText(Routing().m_exchangeGroup); }
std::string RoutingData::GetExchangeTrader() const { return FieldText(Routing().m_exchangeTrader); }

void RoutingData::WriteOwnFields(StreamContext& ctx) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    ctx.WriteCharArray("field", b.m_ownMember);
    ctx.WriteCharArray("field", b.m_ownGroup);
    ctx.WriteCharArray("field", b.m_ownTrader);
}

void RoutingData::ReadOwnFields(StreamContext& ctx) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    ReadTextField(ctx, b.m_ownMember);
    ReadTextField(ctx, b.m_ownGroup);
    ReadTextField(ctx, b.m_ownTrader);
}

void RoutingData::WriteExchangeFields(StreamContext& ctx) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    ctx.WriteCharArray("field", b.m_exchangeMember);
    ctx.WriteCharArray("field", b.m_exchangeGroup);
    ctx.WriteCharArray("field", b.m_exchangeTrader);
}

void RoutingData::ReadExchangeFields(StreamContext& ctx) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    ReadTextField(ctx, b.m_exchangeMember);
    ReadTextField(ctx, b.m_exchangeGroup);
    ReadTextField(ctx, b.m_exchangeTrader);
}

void RoutingData::PutExchangeTraderAttachments(CoreClass& record) const {
    const detail::RoutingDataBlockCopyableBase& b = Routing();
    PutRaw(record, kExchangeMemberAttachment, b.m_exchangeMember);
    PutRaw(record, kExchangeGroupAttachment, b.m_exchangeGroup);
    PutRaw(record, kExchangeTraderAttachment, b.m_exchangeTrader);
}

void RoutingData::PutIdentifierAttachments(CoreClass& record) const {
    const detail::RoutingDataBlockCopyableBase& b = Routing();
    if (!b.m_applicationID.IsZero()) {
        detail::SetTypedAttachment(record, kApplicationIdAttachment,
                                   [&](StreamContext& ctx) { WriteUUIDField(ctx, "value", b.m_applicationID); });
    } else {
        record.Attachments().Remove(kApplicationIdAttachment);
    }
    if (b.m_brokerIdentifier != 0) {
        detail::SetUShortAttachment(record, kBrokerIdAttachment, b.m_brokerIdentifier);
    } else {
        record.Attachments().Remove(kBrokerIdAttachment);
    }
    if (b.m_companyIdentifier != 0) {
        detail::SetUShortAttachment(record, kCompanyIdAttachment, b.m_companyIdentifier);
    } else {
        record.Attachments().Remove(kCompanyIdAttachment);
    }
    PutUInt(record, kCaretakerAttachment, b.m_caretakerIdentifier);
    PutUInt(record, kPreviousCaretakerAttachment, b.m_previousCaretakerIdentifier);
    PutUInt(record, kOriginalCaretakerAttachment, b.m_originalCaretakerIdentifier);
}

void RoutingData::PutDeprecatedKeyAttachment(CoreClass& record) const {
    record.SetAttachment(kDeprecatedRoutingKeyAttachment, m_deprecatedRoutingKey);
}

void RoutingData::PutRoutingAttachments(CoreClass& record) const {
    PutExchangeTraderAttachments(record);
    PutIdentifierAttachments(record);
    PutDeprecatedKeyAttachment(record);
}

void RoutingData::TakeExchangeTraderAttachments(CoreClass& record) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    TakeText(record, kExchangeMemberAttachment, b.m_exchangeMember);
    TakeText(record, kExchangeGroupAttachment, b.m_exchangeGroup);
    TakeText(record, kExchangeTraderAttachment, b.m_exchangeTrader);
}

void RoutingData::TakeIdentifierAttachments(CoreClass& record) {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    TakeOrZero(record, kApplicationIdAttachment, b.m_applicationID);
    TakeOrZero(record, kBrokerIdAttachment, b.m_brokerIdentifier);
    TakeOrZero(record, kCompanyIdAttachment, b.m_companyIdentifier);
    TakeOrZero(record, kCaretakerAttachment, b.m_caretakerIdentifier);
    TakeOrZero(record, kPreviousCaretakerAttachment, b.m_previousCaretakerIdentifier);
    TakeOrZero(record, kOriginalCaretakerAttachment, b.m_originalCaretakerIdentifier);
}

void RoutingData::TakeRoutingAttachments(CoreClass& record) {
    TakeExchangeTraderAttachments(record);
    TakeIdentifierAttachments(record);
}

void RoutingData::DropDeprecatedKeyAttachment(CoreClass& record) {
    record.Attachments().Remove(kDeprecatedRoutingKeyAttachment);
    m_deprecatedRoutingKey.clear();
}

void RoutingData::DropAllRoutingAttachments(CoreClass& record) {
    DropDeprecatedKeyAttachment(record);
    for (int16_t key : {kExchangeMemberAttachment, kExchangeGroupAttachment, kExchangeTraderAttachment,
                        kApplicationIdAttachment, kBrokerIdAttachment, kCompanyIdAttachment, kCaretakerAttachment,
                        kPreviousCaretakerAttachment, kOriginalCaretakerAttachment})
        record.Attachments().Remove(key);
}

void RoutingData::DefaultExchangeTrader() {
    detail::RoutingDataBlockCopyableBase& b = Routing();
    if (b.m_exchangeMember[0] != '\0' && b.m_exchangeGroup[0] != '\0' && b.m_exchangeTrader[0] != '\0') return;
    // The own fields may fill their width without a terminator.
    const std::string member = GetOwnMember(), group = GetOwnGroup(), trader = GetOwnTrader();
    SetExchangeDetailsMGT(member.c_str(), group.c_str(), trader.c_str());
}

void RoutingData::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) const {
    FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_deprecatedRoutingKey);
}

void RoutingData::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    FasterReadBlock(ctx);
    const uint16_t n = qz_stream_ns::ReadUShortFromFastBuffer(ctx);
    ctx.SkipBytes(n);
    m_deprecatedRoutingKey.clear();
}

}  // namespace qz_core_ns
