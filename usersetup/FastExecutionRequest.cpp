#include "usersetup/FastExecutionRequest.h"

#include "messaging/client/QZMReceiver.h"
#include "messaging/ipc/ExecutionRequestManager.h"
#include "messaging/ipc/PoolManager.h"

namespace qz_stream_ns::detail {

namespace {
constexpr uint32_t kItemWaitMs = 1000;
}

bool MakeExecutionRequest(const qzm::ipc::detail::cCallable& callable,
                          const std::shared_ptr<qzm::api::cQZMReceiver>& receiver, qz_smq_ns::PoolSlotHandle* request) {
    if (!receiver) return false;
    std::shared_ptr<qzm::ipc::cExecutionRequestManager> manager =
        qzm::ipc::cPoolManager::Instance()->GetExecutionRequestManager();
    if (!manager || !receiver->Pool() || manager->Pool() != receiver->Pool()) return false;
    qz_smq_ns::PoolSlotHandle item;
    if (!manager->CreateCallable(callable, &item, kItemWaitMs)) return false;
    // The item lives as long as the request holds it.
    qzm::ipc::cCallableItem(item).Arm();
    return manager->MakeExecutionRequest(item, request, kItemWaitMs);
}

}  // namespace qz_stream_ns::detail
