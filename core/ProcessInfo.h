#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/SAR_Array.h"

namespace qz_core_ns {

namespace detail {
struct ProcessBlockCopyableBase {
    int32_t iService;  // AEnum_Services
    int32_t iPid;
    uint32_t stAddr;  // network byte order
};
static_assert(sizeof(ProcessBlockCopyableBase) == 12);

struct ProcessInfoBlockCopyableBase {
    int32_t iInfoCode;  // AEnum_ProcessInfoCodes
    char szProcInfo[256];
};
static_assert(sizeof(ProcessInfoBlockCopyableBase) == 260);
}  // namespace detail

// What the text of a ProcessInfo holds.
inline constexpr int32_t QZ_PROCESS_NAME = 0;
inline constexpr int32_t QZ_PROCESS_STATUS = 1;

// One process of the site: its kind of service, process id and host address (class code 47).
class Process : public qz_stream_ns::CoreClass,
                public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ProcessBlockCopyableBase> {
public:
    Process() = default;
    Process(const Process& other) = default;
    Process& operator=(const Process& other);
    ~Process() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;
};

// A piece of text information about a process (class code 99).
class ProcessInfo : public qz_stream_ns::CoreClass,
                    public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::ProcessInfoBlockCopyableBase> {
public:
    ProcessInfo() = default;
    ProcessInfo(const ProcessInfo& other) = default;
    ProcessInfo& operator=(const ProcessInfo& other);
    ~ProcessInfo() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    Process stProcess;
};

// An array of process informations (class code 141); 4 when made by the class registry.
class SAR_ProcessInfo : public SAR_Array<ProcessInfo> {
public:
    explicit SAR_ProcessInfo(uint32_t count = 4) : SAR_Array<ProcessInfo>(count) {}
    ~SAR_ProcessInfo() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// "QZ_PROCESS_NAME", "QZ_PROCESS_STATUS"; empty for any other value.
std::string ProcessInfoCodeName(int32_t code);

}  // namespace qz_core_ns
