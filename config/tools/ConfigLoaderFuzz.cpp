// Fuzz target over the configuration loader: the input is split at its first NUL byte into a
// main file and a local file, both are loaded into a private store, and the store is read.
// Built with libFuzzer (clang -fsanitize=fuzzer) it is a fuzzer; built with
// QZ_FUZZ_STANDALONE_MAIN it replays the files named on its command line.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/agile/ConfigLoader.h"

namespace {

const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/config_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::filesystem::path(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::filesystem::path& folder = FuzzFolder();
    Write(folder / "aconfig.xml", input.substr(0, split));
    std::error_code ec;
    std::filesystem::remove(folder / "aconfig_local.xml", ec);
    if (split != std::string::npos) Write(folder / "aconfig_local.xml", input.substr(split + 1));

    AgileNS::ConfigSources sources;
    const std::string commandLine = "fuzz -aconfigpath " + folder.string();
    sources.commandLine = [commandLine] { return commandLine; };
    sources.openRetries = 0;
    sources.retryDelayMs = 0;
    AgileNS::DataStore store("ConfigLoaderFuzz");
    AgileNS::ConfigLoader loader(store, sources);
    AgileNS::EnumFilter filter;
    if (loader.EnsureLoaded(filter, false)) {
        std::vector<std::string> keys;
        store.FindKeysContaining(".", keys);
        for (const std::string& dn : keys) {
            AgileNS::TaggedValue value;
            int32_t level = 0;
            bool first = false;
            store.GetEffectiveValue(dn.c_str(), value, level, first);
        }
        loader.Load();  // a reload over the filled store
    }
    return 0;
}

#ifdef QZ_FUZZ_STANDALONE_MAIN
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return 0;
}
#endif
