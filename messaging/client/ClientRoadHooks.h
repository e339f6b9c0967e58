#pragma once
#include <functional>

namespace qzm::client {

// Start and restart steps of the publishing road (local publisher manager, publisher manager)
// and the statistics manager. The components that own them install these; an empty step
// succeeds, so the client comes up before those components exist.
struct ClientRoadHooks {
    std::function<bool()> startLocalPublisherManager;
    std::function<bool()> restartLocalPublisherManager;
    std::function<bool()> reinitializeAllPublishers;
    std::function<void()> cleanupPublishers;
};

ClientRoadHooks& GetClientRoadHooks();

// Runs a step: true when it is not installed.
bool RunRoadStep(const std::function<bool()>& step);

}  // namespace qzm::client
