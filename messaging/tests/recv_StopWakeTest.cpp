// The receive loop ends on a stop while it waits on an empty queue, however long its wait is.
#include <gtest/gtest.h>

#include <thread>

#include "client_ClientPoolSupport.h"
#include "messaging/client/QZMReceiver.h"
#include "platform/testing/TestEnvironment.h"
#include "recv_Support.h"

namespace {

using qzm::api::cQZMReceiver;
using qzm::client::cReceiver;

class RecvStop : public ClientPoolTest {
protected:
    RecvStop() : ClientPoolTest("RS") {}
};

TEST_F(RecvStop, AStopEndsAWaitOnAnEmptyQueue) {
    auto receiver = cQZMReceiver::Create(false, 1, cReceiver::kDefaultCacheSwitch, cReceiver::kDefaultCacheCutoff);
    receiver->SetReceiveTimeoutMs(600000);
    std::thread loop([receiver] { cReceiver::ReceiveData(receiver); });
    ASSERT_TRUE(qz_platform_testing::WaitUntil([&] { return receiver->IsReaderAlive(); }, 3000));
    // Let the loop reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver->Stop();
    const bool ended = qz_platform_testing::WaitUntil([&] { return !receiver->IsReaderAlive(); }, 20000);
    EXPECT_TRUE(ended) << "the loop still waits after the stop";
    if (!ended) receiver->Stop();
    loop.join();
}

}  // namespace
