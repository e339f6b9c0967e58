#include "core/BofRec.h"

#include <atomic>

#include "core/CoreRegistration.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

extern const bool g_bofRecRegistered;
const bool g_bofRecRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<BofRec>>(61, "BofRec");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<SAR_BofRec>>(147, "SAR_BofRec");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<DownloadBlock<BofRec>>>(317, "DownloadBofRecBlock");
    InstallPayloadCopy(PayloadTable::Reply, 147, &CopyRecordAs<SAR_BofRec>);
    return true;
}();

namespace {

struct CopyRow {
    uint16_t code;
    std::atomic<BofRecPayloadCopy> copy;
};

// Order 159, FillModificationUserData 175, Fill 177, Giveup 181, Position 183.
CopyRow g_copies[] = {{159, {nullptr}}, {175, {nullptr}}, {177, {nullptr}}, {181, {nullptr}}, {183, {nullptr}}};

CopyRow* FindCopy(uint16_t code) {
    for (CopyRow& row : g_copies) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

}  // namespace

bool InstallBofRecPayloadCopy(uint16_t code, BofRecPayloadCopy copy) {
    CopyRow* row = FindCopy(code);
    if (row == nullptr) return false;
    row->copy.store(copy, std::memory_order_release);
    return true;
}

BofRec::BofRec(const BofRec& other) : DoesNotSupportFasterNoQZLinkDLL(other, true) { CopyFrom(other); }

BofRec& BofRec::operator=(const BofRec& other) {
    if (this == &other) return *this;
    Assign(other, true);
    CopyFrom(other);
    return *this;
}

void BofRec::CopyFrom(const BofRec& other) {
    m_recordType = other.m_recordType;
    m_sinkSequenceNumber = other.m_sinkSequenceNumber;
    m_sourceSequenceNumber = other.m_sourceSequenceNumber;
    m_pTypedPayload = Payload();
    if (Payload() == nullptr || other.Payload() == nullptr) return;
    CopyRow* row = FindCopy(other.Payload()->GetVerClsId().GetClassCode());
    if (row == nullptr) return;
    BofRecPayloadCopy copy = row->copy.load(std::memory_order_acquire);
    if (copy != nullptr) copy(*Payload(), *other.Payload());
}

BofRec::~BofRec() = default;

QZ_CORE_VERCLSID(BofRec, 61, "BofRec")

qz_stream_ns::StreamContext& BofRec::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    BlindCarrier::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteInt("m_recordType", m_recordType);
        ctx.WriteInt("m_sinkSequenceNumber", m_sinkSequenceNumber);
        ctx.WriteInt("m_sourceSequenceNumber", m_sourceSequenceNumber);
    } else {
        ctx.ReadInt(m_recordType);
        ctx.ReadInt(m_sinkSequenceNumber);
        ctx.ReadInt(m_sourceSequenceNumber);
    }
    return ctx;
}

SAR_BofRec::~SAR_BofRec() = default;

QZ_CORE_VERCLSID(SAR_BofRec, 147, "SAR_BofRec")

template <>
QZ_CORE_VERCLSID(DownloadBlock<BofRec>, 317, "DownloadBofRecBlock")

}  // namespace qz_core_ns
