#pragma once

namespace qzm::client {

// Results of publishing a message on a publisher and on each of its parts; a publisher
// returns the worst of its parts' results.
enum PublishResult : int {
    kPublishOk = 0,
    kPublishQueueFull = 2,  // the proxy queue is full and the caller would not wait
    kPublishFailed = 3,
    kPublishTooLarge = 4,
};

}  // namespace qzm::client
