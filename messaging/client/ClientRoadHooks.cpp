#include "messaging/client/ClientRoadHooks.h"

#include "messaging/client/PublisherManager.h"

namespace qzm::client {

ClientRoadHooks& GetClientRoadHooks() {
    static ClientRoadHooks hooks = PublishingRoadHooks();
    return hooks;
}

bool RunRoadStep(const std::function<bool()>& step) { return !step || step(); }

}  // namespace qzm::client
