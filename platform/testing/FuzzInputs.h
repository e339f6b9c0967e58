#pragma once
// Runs the seed corpus and the regression inputs of a fuzz target through its entry, as the
// unit tests of every folder with a fuzz target do.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace qz_platform_testing {

// fuzzFolder: below the source tree, e.g. "qzmd/tests/fuzz"; its corpus and regressions
// folders are read. Returns how many inputs ran.
inline size_t RunFuzzInputs(const std::string& fuzzFolder, const std::function<void(const uint8_t*, size_t)>& run) {
    size_t count = 0;
    for (const char* dir : {"corpus", "regressions"}) {
        const std::filesystem::path folder = std::filesystem::path(QZ_TEST_SOURCE_DIR) / fuzzFolder / dir;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    return count;
}

}  // namespace qz_platform_testing
