// Fuzz target over the configuration loader: the input is split at its first NUL byte into a
// main file and a local file, both are loaded into a private store, and the store is read.
// Its seed corpus and regression inputs also run in the unit tests.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/agile/ConfigLoader.h"

namespace {

// The folder the inputs are written to, one per process, below TMPDIR (the test run gives
// each run a folder of its own and clears it, since libFuzzer may end without destructors),
// removed when the process ends normally.
class FuzzFolderOwner {
public:
    FuzzFolderOwner() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/config_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        m_path = made;
    }
    ~FuzzFolderOwner() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

const std::filesystem::path& FuzzFolder() {
    static const FuzzFolderOwner folder;
    return folder.Path();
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
