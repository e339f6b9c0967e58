#include "api_TestRecord.h"

#include "stream/ClassRegistration.h"

namespace api_testing {

std::atomic<int> ApiRecord::live{0};

QZ_DEFINE_VERCLSID(ApiRecord, kApiRecordCode, "ApiRecord")

qz_stream_ns::StreamContext& ApiRecord::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteInt("number", number);
        ctx.WriteString("text", text);
    } else {
        ctx.ReadInt(number);
        ctx.ReadString(text);
    }
    return ctx;
}

}  // namespace api_testing

QZ_REGISTER_RECORD_CLASS(ApiRecord, api_testing::kApiRecordCode, "ApiRecord",
                         qz_stream_ns::DOVFactory<api_testing::ApiRecord>);
