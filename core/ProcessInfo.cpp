#include "core/ProcessInfo.h"

#include "config/agile/Enumerations.h"
#include "core/BlockTail.h"
#include "core/RecordSupport.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"

namespace qz_core_ns {

extern const bool g_processInfoRegistered;
const bool g_processInfoRegistered = [] {
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<Process>>(47, "Process");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<ProcessInfo>>(99, "ProcessInfo");
    qz_stream_ns::RegisterRecordClass<qz_stream_ns::DOVFactory<SAR_ProcessInfo>>(141, "SAR_ProcessInfo");
    InstallPayloadCopy(PayloadTable::Request, 47, &CopyRecordAs<Process>);
    InstallPayloadCopy(PayloadTable::Reply, 47, &CopyRecordAs<Process>);
    InstallPayloadCopy(PayloadTable::Reply, 141, &CopyRecordAs<SAR_ProcessInfo>);
    return true;
}();

namespace {
const detail::ValueName kProcessInfoCodes[] = {{QZ_PROCESS_NAME, "QZ_PROCESS_NAME"},
                                               {QZ_PROCESS_STATUS, "QZ_PROCESS_STATUS"}};
}  // namespace

std::string ProcessInfoCodeName(int32_t code) {
    return detail::LookupValueName(kProcessInfoCodes, std::size(kProcessInfoCodes), code);
}

// ---- Process ----

Process& Process::operator=(const Process& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ProcessBlockCopyableBase>(*this, other);
    return *this;
}

Process::~Process() = default;

QZ_DEFINE_VERCLSID(Process, 47, "Process")

qz_stream_ns::StreamContext& Process::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        detail::WriteNamedEnumField(ctx, "iService", "Services", b.iService,
                                    [](int32_t v) { return AEnum_Services::AsString(v); });
        ctx.WriteInt("iPid", b.iPid);
        ctx.WriteInAddr("stAddr", in_addr{b.stAddr});
    } else {
        detail::ReadEnumField(ctx, b.iService);
        ctx.ReadInt(b.iPid);
        in_addr address{};
        ctx.ReadInAddr(address);
        b.stAddr = address.s_addr;
    }
    return ctx;
}

void Process::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
}

void Process::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
}

// ---- ProcessInfo ----

ProcessInfo& ProcessInfo::operator=(const ProcessInfo& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::ProcessInfoBlockCopyableBase>(*this, other);
    stProcess = other.stProcess;
    return *this;
}

ProcessInfo::~ProcessInfo() = default;

QZ_DEFINE_VERCLSID(ProcessInfo, 99, "ProcessInfo")

qz_stream_ns::StreamContext& ProcessInfo::Stream(qz_stream_ns::StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    auto& b = BlockData();
    if (mode == qz_stream_ns::kStreamWrite) {
        ctx.WriteCoreClass("stProcess", stProcess);
        detail::WriteNamedEnumField(ctx, "iInfoCode", "ProcessInfoCodes", b.iInfoCode, ProcessInfoCodeName);
        ctx.WriteCharArray("szProcInfo", b.szProcInfo);
    } else {
        ctx.ReadRecord(stProcess);
        detail::ReadEnumField(ctx, b.iInfoCode);
        ctx.ReadCharArray(b.szProcInfo);
    }
    return ctx;
}

void ProcessInfo::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    FasterWriteBlock(ctx);
    stProcess.FasterWrite(ctx);
}

void ProcessInfo::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    FasterReadBlock(ctx);
    stProcess.FasterRead(ctx);
}

SAR_ProcessInfo::~SAR_ProcessInfo() = default;

QZ_DEFINE_VERCLSID(SAR_ProcessInfo, 141, "SAR_ProcessInfo")

}  // namespace qz_core_ns
