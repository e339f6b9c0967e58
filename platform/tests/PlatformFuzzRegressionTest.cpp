// The seed corpus of the platform's fuzz target and every input it found a fault with, run
// through the same entry as the fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/tests/PlatformFuzzEntry.h"
#include "platform/testing/TestEnvironment.h"

namespace {

TEST(PlatformFuzzRegressions, InputsRunCleanly) {
    qz_platform_testing::TestEnvironment env;
    size_t count = 0;
    for (const char* dir : {"corpus", "regressions"}) {
        const std::filesystem::path folder = std::filesystem::path(QZ_TEST_SOURCE_DIR) / "platform/tests/fuzz" / dir;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            platform_fuzz::RunPlatformInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    EXPECT_GE(count, 4u);
}

}  // namespace
