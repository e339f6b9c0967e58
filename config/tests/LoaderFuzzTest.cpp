#include <gtest/gtest.h>

#include <random>

#include "ConfigTestSupport.h"
#include "platform/testing/FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

// Seeds and deterministic mutations of them through the fuzz target: every input must load
// or fail cleanly.
TEST(LoaderFuzz, MutatedFilesNeverCrashTheLoader) {
    config_test::ConfigFolder folder;
    const std::string main = config_test::MainFile();
    const std::string local = config_test::LocalFile(config_test::Entry("AConfig.Test.Port", "1"));
    const std::string seeds[] = {main, main + std::string(1, '\0') + local, "", "<agile-config/>"};
    const std::string fragments[] = {"<",  ">",  "</",      "<a>", "&amp;", "[", "]", "\"",
                                     "-1", "\0", "<!--", "value=\"x\"", "<entry/>", "<int-type min_limit=\"9\"/>"};
    std::mt19937 random(12345);
    config_test::Log().Clear();
    for (const std::string& seed : seeds) Feed(seed);
    for (int i = 0; i < 400; ++i) {
        std::string input = seeds[random() % 2];
        for (int m = 0, count = 1 + static_cast<int>(random() % 4); m < count && !input.empty(); ++m) {
            size_t at = random() % input.size();
            switch (random() % 4) {
                case 0: input.erase(at, 1 + random() % 16); break;
                case 1: input.insert(at, fragments[random() % std::size(fragments)]); break;
                case 2: input[at] = static_cast<char>(random() % 256); break;
                default: input.resize(at); break;
            }
        }
        Feed(input);
    }
    config_test::Log().Take();
    SUCCEED();
}

// The seed corpus of the loader's fuzz target and every input it found a fault with.
TEST(LoaderFuzz, CorpusAndRegressionsRunCleanly) {
    config_test::ConfigFolder folder;
    const size_t count = qz_platform_testing::RunFuzzInputs(
        "config/tests/fuzz", [](const uint8_t* data, size_t size) { LLVMFuzzerTestOneInput(data, size); });
    config_test::Log().Take();
    EXPECT_GE(count, 6u);
}
