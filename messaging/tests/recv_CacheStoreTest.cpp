// The receiver cache's block store: what the reader sees of what the writer published; blocks
// released after their manager is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"
#include "messaging/client/SMQRollingStore.h"

using namespace qzm::message;

namespace {

constexpr uint32_t kOrphanBlockLine = 10004810;
constexpr const char* kOrphanBlockText =
    "ManagedBufferBase::DestroyIntrusivePointer failed to return buffer! Manager is null!";

// The test binary started again with QZ_ORPHAN_BLOCK_CHILD set to a folder: the application
// logger writes to a file there, a block is released after its manager is gone, the loggers are
// stopped as at the end of the process, and a second block is released after its manager.
const char kOrphanChild[] = "QZ_ORPHAN_BLOCK_CHILD";

void ReleaseAfterItsManager() {
    std::shared_ptr<BufferManager> manager = BufferManager::Create();
    ChainedBufferPtr block = manager->Take();
    manager.reset();
    block.reset();
}

const bool kOrphanChildRun = [] {
    const char* folder = std::getenv(kOrphanChild);
    if (folder == nullptr) return false;
    auto file = std::make_shared<qz_log::NotDatedFileLogStream<0>>(folder, "orphan", qz_log::kFormatFile);
    if (GetAppLogger()->StartWithStream(file, "orphan", "") == 0) std::_Exit(3);
    ReleaseAfterItsManager();
    qz_log::StopLoggers();
    ReleaseAfterItsManager();
    std::exit(0);
}();

constexpr uint32_t kBlock = BufferManager::kBlockSize;

// Writes one record of the given payload length (its first byte tagged) as a batch of one.
bool WriteOne(CacheBlockStore& store, uint32_t length, uint8_t tag) {
    CacheBlockCursor cursor;
    store.BeginWrite(&cursor);
    uint8_t* frame = store.Reserve(&cursor, length);
    if (frame == nullptr) return false;
    frame[16] = tag;
    store.CommitWrite(&cursor);
    return true;
}

TEST(RecvCacheStore, FrameSizesAreTheHeaderAndThePayloadRoundedToEight) {
    struct Case {
        uint32_t payload, frame;
    } cases[] = {{0, 48}, {1, 56}, {8, 56}, {9, 64}, {100, 152}};
    for (const Case& c : cases) EXPECT_EQ(FrameSize(c.payload), c.frame) << c.payload;
}

TEST(RecvCacheStore, AJustStartedStoreHasNothingToRead) {
    CacheBlockStore store;
    store.Init(kBlock);
    CacheBlockCursor cursor;
    store.BeginRead(&cursor);
    uint8_t* frame;
    uint32_t length;
    EXPECT_FALSE(store.NextRecord(&cursor, &frame, &length));
    EXPECT_EQ(store.ByteCount(), kBlock);
}

TEST(RecvCacheStore, ABatchBecomesReadableOnlyWhenPublished) {
    CacheBlockStore store;
    store.Init(kBlock);
    CacheBlockCursor writer;
    store.BeginWrite(&writer);
    for (uint8_t tag = 1; tag <= 3; ++tag) store.Reserve(&writer, 4)[16] = tag;
    CacheBlockCursor reader;
    uint8_t* frame;
    uint32_t length;
    store.BeginRead(&reader);
    EXPECT_FALSE(store.NextRecord(&reader, &frame, &length));
    store.CommitWrite(&writer);
    store.BeginRead(&reader);
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_TRUE(store.NextRecord(&reader, &frame, &length));
        EXPECT_EQ(frame[16], tag);
        EXPECT_EQ(length, 4u);
    }
    EXPECT_FALSE(store.NextRecord(&reader, &frame, &length));
}

TEST(RecvCacheStore, ReadingWithoutCommitGivesTheSameRecordAgain) {
    CacheBlockStore store;
    store.Init(kBlock);
    ASSERT_TRUE(WriteOne(store, 0, 7));
    ASSERT_TRUE(WriteOne(store, 0, 8));
    CacheBlockCursor reader;
    uint8_t* frame;
    uint32_t length;
    store.BeginRead(&reader);
    ASSERT_TRUE(store.NextRecord(&reader, &frame, &length));
    EXPECT_EQ(frame[16], 7);
    store.BeginRead(&reader);
    ASSERT_TRUE(store.NextRecord(&reader, &frame, &length));
    EXPECT_EQ(frame[16], 7);
    store.CommitRead(&reader);
    store.BeginRead(&reader);
    ASSERT_TRUE(store.NextRecord(&reader, &frame, &length));
    EXPECT_EQ(frame[16], 8);
}

TEST(RecvCacheStore, ARecordThatDoesNotFitStartsTheNextBlockAndCommitsGiveBlocksBack) {
    CacheBlockStore store;
    store.Init(4 * kBlock);
    // Two records of 16000 bytes fill most of a block: the third goes to offset 0 of the next.
    const uint32_t big = 16000;
    int written = 0;
    for (uint8_t tag = 1; tag <= 5; ++tag) written += WriteOne(store, big, tag) ? 1 : 0;
    ASSERT_EQ(written, 5);
    EXPECT_EQ(store.ByteCount(), 3 * kBlock);
    CacheBlockCursor reader;
    uint8_t* frame;
    uint32_t length;
    store.BeginRead(&reader);
    for (uint8_t tag = 1; tag <= 5; ++tag) {
        ASSERT_TRUE(store.NextRecord(&reader, &frame, &length));
        EXPECT_EQ(frame[16], tag);
        EXPECT_EQ(length, big);
    }
    // The cursor passed two blocks: committing gives back both of them.
    store.CommitRead(&reader);
    EXPECT_EQ(store.ByteCount(), kBlock);
}

TEST(RecvCacheStore, AFullStoreRefusesTheRecordThatNeedsANewBlock) {
    CacheBlockStore store;
    store.Init(kBlock);  // no block beyond the first
    EXPECT_TRUE(WriteOne(store, 16000, 1));
    EXPECT_TRUE(WriteOne(store, 16000, 2));
    EXPECT_FALSE(WriteOne(store, 16000, 3));
    EXPECT_EQ(store.ByteCount(), kBlock);
}

TEST(RecvCacheStore, AfterResetAReadFindsNoBlock) {
    CacheBlockStore store;
    store.Init(kBlock);
    ASSERT_TRUE(WriteOne(store, 0, 1));
    store.Reset();
    CacheBlockCursor reader;
    uint8_t* frame;
    uint32_t length;
    store.BeginRead(&reader);
    EXPECT_FALSE(store.NextRecord(&reader, &frame, &length));
    EXPECT_EQ(store.ByteCount(), 0u);
}

TEST(RecvCacheStore, ABlockReleasedWhileItsManagerLivesGoesBackWithoutALine) {
    LogCapture log;
    std::shared_ptr<BufferManager> manager = BufferManager::Create();
    ChainedBufferPtr block = manager->Take();
    block.reset();
    EXPECT_EQ(manager->FreeCount(), 1u);
    EXPECT_EQ(LogCapture::Count(log.Take(), kOrphanBlockLine), 0u);
}

TEST(RecvCacheStore, ABlockReleasedAfterItsManagerIsGoneIsFreedWithAnErrorLine) {
    LogCapture log;
    ReleaseAfterItsManager();
    const auto lines = log.Take();
    ASSERT_EQ(LogCapture::Count(lines, kOrphanBlockLine), 1u);
    for (const auto& l : lines) {
        if (l.id != kOrphanBlockLine) continue;
        EXPECT_EQ(l.severity, -1);
        EXPECT_EQ(l.text, kOrphanBlockText);
    }
}

// In the application's log file while the logger runs; once the loggers are stopped for the end
// of the process, freed without a word (the log keeps its one line, standard error stays empty).
TEST(RecvCacheStore, TheLineIsInTheLogWhileTheLoggerRunsAndNotOnceTheLoggersAreStoppedAtExit) {
    qz_platform_testing::TestEnvironment env;
    ::setenv(kOrphanChild, env.Dir().c_str(), 1);
    int status = 0;
    bool ended;
    {
        qz_platform_testing::ChildProcess child({"/proc/self/exe"}, env.Dir() + "/child.out", env.Dir() + "/child.err");
        ended = child.Wait(20000, &status);
    }
    ::unsetenv(kOrphanChild);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = qz_platform_testing::Slurp(env.Dir() + "/orphan.log");
    // The whole line, as the file form ends it.
    const std::string line = "| ERROR | " + std::to_string(kOrphanBlockLine) + " | " + kOrphanBlockText + "\r\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.rfind(line), first) << log;  // once
    EXPECT_EQ(qz_platform_testing::Slurp(env.Dir() + "/child.err"), "");
}

}  // namespace
