#pragma once
#include <string>

#include "core/Header.h"
#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"
#include "tables/TableClassCodes.h"

namespace qz_core_ns {

// One binary block of a file transfer (class code 255): its message header and up to 4096
// bytes of any values.
class BinaryData : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    BinaryData() = default;
    BinaryData(const BinaryData&) = default;
    BinaryData& operator=(const BinaryData&) = default;
    ~BinaryData() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    Header m_cHeader;
    std::string m_sData;
};

}  // namespace qz_core_ns
