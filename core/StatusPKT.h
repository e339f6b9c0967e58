#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"
#include "stream/SAR_Array.h"

namespace qz_core_ns {

namespace detail {
// Integers in the writer's byte order; addresses in network byte order.
struct StatusPacketBlockCopyableBase {
    int32_t status;        // AEnum_ServerStatusCodes
    int32_t clnt_status;   // AEnum_QZ_CLNT_STATUS
    int32_t appOrService;  // service id of a server, client-application id of a client
    int32_t iCltCode;      // AEnum_Clients
    int32_t updateCounter;
    int32_t exchange;  // AEnum_ExchIds
    int32_t priority;
    int32_t load;
    uint32_t cltAddr;
    int32_t seq;
    int32_t pid;
    int32_t connectionId;
    uint32_t srvAddr;
    int32_t value137;  // attachment 137 in the named form
    uint8_t reserved[8];
};
static_assert(sizeof(StatusPacketBlockCopyableBase) == 64);
static_assert(offsetof(StatusPacketBlockCopyableBase, srvAddr) == 48);
static_assert(offsetof(StatusPacketBlockCopyableBase, value137) == 52);
}  // namespace detail

// Attachment keys of the named form.
inline constexpr int16_t kStatusValue137Key = 137;
inline constexpr int16_t kStatusChildPacketsKey = 250;

// The status packet of a server or client process (class code 75).
class StatusPKT : public qz_stream_ns::CoreClass,
                  public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::StatusPacketBlockCopyableBase> {
public:
    StatusPKT() = default;
    // Block, attachments and child packets; the copy has no surplus bytes.
    StatusPKT(const StatusPKT& other);
    StatusPKT& operator=(const StatusPKT& other);
    ~StatusPKT() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::vector<StatusPKT> childPackets;

private:
    void AttachChildPackets();
    void TakeChildPackets();
};

// An array of status packets (class code 119); 20 when made by the class registry.
class SAR_StatusPKT : public SAR_Array<StatusPKT> {
public:
    explicit SAR_StatusPKT(uint32_t count = 20) : SAR_Array<StatusPKT>(count) {}
    ~SAR_StatusPKT() override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// Names of the server and client states (empty for a value not in the table).
std::string FormatServerStatus(int32_t status);
std::string FormatClientStatus(int32_t status);

}  // namespace qz_core_ns
