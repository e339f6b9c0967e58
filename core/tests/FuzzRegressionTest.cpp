// The seed corpus of the core fuzz target and every input it found a fault with, run through
// the same entry as the fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/tests/CoreFuzzEntry.h"

namespace {

TEST(CoreFuzzRegressions, InputsRunCleanly) {
    size_t count = 0;
    for (const char* dir : {"/core/tests/fuzz/corpus", "/core/tests/fuzz/regressions"}) {
        const std::filesystem::path folder(QZ_TEST_SOURCE_DIR + std::string(dir));
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            qz_core_test::RunCoreInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    EXPECT_GT(count, 5u);
}

}  // namespace
