// Configuration store speed: a typed read of a loaded key from 1 and 8 threads, and the load of
// a main file of 500 keys.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/AConfig.h"

namespace {

std::string FolderWith500Keys() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/config_bench_XXXXXX";
        std::string dir = mkdtemp(pattern);
        std::string specs;
        std::string values;
        for (int i = 0; i < 500; ++i) {
            std::string dn = "AConfig.Bench.Key" + std::to_string(i);
            specs += "<value-spec dn_spec=\"" + dn + "\"><description>d</description><scope><global-scope/></scope>"
                     "<value-type><int-type min_limit=\"0\" max_limit=\"1000000\"/></value-type>"
                     "<default-value>1</default-value></value-spec>\n";
            values += "<config-value dn=\"" + dn + "\"><value>" + std::to_string(i) + "</value></config-value>\n";
        }
        std::ofstream(dir + "/aconfig.xml") << "<agile-config><defs><value-specs>" << specs
                                            << "</value-specs><enums/><relations/></defs><config-values>" << values
                                            << "</config-values></agile-config>\n";
        std::ofstream(dir + "/aconfig_local.xml") << "<config-values/>\n";
        return dir;
    }();
    return folder;
}

void PointModuleAtBenchFolder() {
    static const bool done = [] {
        AgileNS::ConfigSources sources = AgileNS::DefaultConfigSources();
        std::string commandLine = "bench -aconfigpath " + FolderWith500Keys();
        sources.commandLine = [commandLine] { return commandLine; };
        AgileNS::GetConfigLoader().SetSources(sources);
        return AConfig().IsLoaded();
    }();
    (void)done;
}

void BM_GetIntOfLoadedKey(benchmark::State& state) {
    PointModuleAtBenchFolder();
    AConfig config(2);
    int32_t value = 0;
    for (auto _ : state) {
        bool ok = config.GetInt("AConfig.Bench.Key250", &value);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetIntOfLoadedKey)->Threads(1)->Threads(8)->UseRealTime();

void BM_Load500Keys(benchmark::State& state) {
    AgileNS::ConfigSources sources = AgileNS::DefaultConfigSources();
    std::string commandLine = "bench -aconfigpath " + FolderWith500Keys();
    sources.commandLine = [commandLine] { return commandLine; };
    for (auto _ : state) {
        AgileNS::DataStore store("ConfigBenchLoad");
        AgileNS::ConfigLoader loader(store, sources);
        bool ok = loader.Load();
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Load500Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
