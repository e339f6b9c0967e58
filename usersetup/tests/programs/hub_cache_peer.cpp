// The second process of the hub cache tests: a hub of the given name whose caching protocol
// holds the row ("peer", "2") writes its cache into the given data-file folder. Its events
// file gets "START" before the write and "DONE <1|0>" with the write's answer after it.
// Usage: hub_cache_peer <data-file folder> <hub name> <events file>
#include <cstdio>
#include <fstream>
#include <string>

#include "usersetup/tests/HubTestSupport.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hub_cache_peer <data-file folder> <hub name> <events file>\n");
        return 2;
    }
    usersetup_test::DataFolderSetting folder(argv[1]);
    qz_coreutils_ns::InstallConfigLookup(&folder);
    const std::string events = argv[3];
    const auto note = [&events](const std::string& line) {
        std::ofstream(events, std::ios::app) << line << "\n" << std::flush;
    };
    bool written = false;
    {
        usersetup_test::CachingHub hub;
        hub.GoOffline(argv[2]);
        hub.users->SetRows({{"peer", "2"}});
        note("START");
        written = hub.WriteCachedDataToDisk();
    }
    note(std::string("DONE ") + (written ? "1" : "0"));
    qz_coreutils_ns::InstallConfigLookup(nullptr);
    return 0;
}
