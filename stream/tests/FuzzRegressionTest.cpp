// Every input the fuzz target ever found a fault with, and its seed corpus, run through the
// same entry as the fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "stream/tests/FuzzEntry.h"

namespace {

TEST(FuzzRegressions, InputsRunCleanly) {
    size_t count = 0;
    for (const char* dir : {"/stream/tests/fuzz/corpus", "/stream/tests/fuzz/regressions"}) {
        const std::filesystem::path folder = std::filesystem::path(QZ_TEST_SOURCE_DIR + std::string(dir));
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            qz_stream_test::RunStreamInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(qz_stream_test::g_liveRecords.load(), 0);
}

}  // namespace
