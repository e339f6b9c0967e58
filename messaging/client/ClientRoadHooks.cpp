#include "messaging/client/ClientRoadHooks.h"

namespace qzm::client {

ClientRoadHooks& GetClientRoadHooks() {
    static ClientRoadHooks hooks;
    return hooks;
}

bool RunRoadStep(const std::function<bool()>& step) { return !step || step(); }

}  // namespace qzm::client
