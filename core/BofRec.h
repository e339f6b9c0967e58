#pragma once
#include <cstdint>
#include <vector>

#include "core/BlindCarrier.h"
#include "core/Header.h"
#include "core/RecordFields.h"
#include "stream/DoesNotSupportFaster.h"
#include "stream/SAR_Array.h"

namespace qz_core_ns {

// The carrier of one order-like record in downloads (class code 61): the payload with the
// peer's record type and the two sequence numbers. No fast form.
class BofRec : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<BlindCarrier> {
public:
    BofRec() = default;
    // The attachments, an empty record of the source payload's class with its contents copied
    // when the class is one of the copied ones (Order, FillModificationUserData, Fill, Giveup,
    // Position), and the three numbers.
    BofRec(const BofRec& other);
    BofRec& operator=(const BofRec& other);
    ~BofRec() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void PayloadHook() override { m_pTypedPayload = Payload(); }

    qz_stream_ns::Streamable* TypedPayload() const { return m_pTypedPayload; }

    int32_t m_recordType = 0;
    int32_t m_sinkSequenceNumber = 0;
    int32_t m_sourceSequenceNumber = 0;

private:
    void CopyFrom(const BofRec& other);
    qz_stream_ns::Streamable* m_pTypedPayload = nullptr;
};

// The payload classes whose contents a BofRec copy carries over; the library that defines
// each installs its copy-assignment at start-up. False for any other code.
using BofRecPayloadCopy = void (*)(qz_stream_ns::Streamable& target, const qz_stream_ns::Streamable& source);
bool InstallBofRecPayloadCopy(uint16_t code, BofRecPayloadCopy copy);

// An array of BofRec (class code 147); 2 when new.
class SAR_BofRec : public SAR_Array<BofRec> {
public:
    explicit SAR_BofRec(uint32_t count = 2) : SAR_Array<BofRec>(count) {}
    ~SAR_BofRec() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// A batch of a download: the header, then "m_batch". No fast form.
template <class T>
class DownloadBlock : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<Header> {
public:
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override {
        Header::Stream(ctx, mode);
        if (mode == qz_stream_ns::kStreamWrite) {
            ctx.WriteRecordVector("m_batch", m_batch);
        } else {
            // One element at a time after the count is held against the bytes left, so a
            // count alone sizes nothing.
            ReadRecordList(ctx, m_batch);
        }
        return ctx;
    }
    qz_stream_ns::VerClsId GetVerClsId() const override;

    std::vector<T> m_batch;
};

// Registered as "DownloadBofRecBlock" (class code 317).
template <>
qz_stream_ns::VerClsId DownloadBlock<BofRec>::GetVerClsId() const;

}  // namespace qz_core_ns
