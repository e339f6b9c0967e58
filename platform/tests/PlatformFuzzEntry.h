#pragma once
// One input of the platform's fuzz target and of its regression fixtures. The first byte
// chooses the reader; the rest is what another process wrote:
//   even: a registry key's file, read and rewritten through an open key;
//   odd:  lines of the service manager's socket protocol, through the line reader, split into
//         tokens and read as status reports.
// Every failure must be a refusal, never a crash.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/ServiceProtocol.h"

namespace platform_fuzz {

// A registry of its own with one key, and the file that holds the key's values.
class FuzzRegistry {
public:
    FuzzRegistry() {
        char pattern[] = "/tmp/platform_fuzz_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        m_root = made;
        ::setenv("QZ_REGISTRY_ROOT", m_root.c_str(), 1);
        qz_platform::RegKey key;
        if (key.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Fuzz", qz_platform::kKeyAllAccess) !=
                0 ||
            key.SetDword("seed", 1) != 0)
            std::abort();
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_root))
            if (e.path().filename() == "#values" && e.path().parent_path().filename() == "fuzz") m_file = e.path();
        if (m_file.empty()) std::abort();
    }
    ~FuzzRegistry() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    const std::filesystem::path& File() const { return m_file; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_file;
};

inline void RunRegistryFile(const uint8_t* data, size_t size) {
    static FuzzRegistry registry;
    std::ofstream(registry.File(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    qz_platform::RegKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Fuzz", qz_platform::kKeyAllAccess) != 0)
        return;
    std::vector<qz_platform::RegistryValue> values;
    if (key.ListValues(&values) != 0) return;
    for (const auto& v : values) {
        qz_platform::RegistryValue again;
        key.GetValue(v.name, &again);
        uint32_t type = 0, length = 4;
        uint8_t small[4];
        key.QueryValue(v.name, &type, small, &length);
        (void)qz_platform::RegistryValueText(v);
    }
    key.SetDword("written", 7);  // rewritten whole from what was read
}

inline void RunServiceLines(const uint8_t* data, size_t size) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The pipe holds 64 KiB; longer inputs are cut, as the line reader bounds a line anyway.
    const size_t n = std::min<size_t>(size, 60000);
    (void)!::write(fds[1], data, n);
    ::close(fds[1]);
    qz_platform::scm_protocol::LineReader reader(fds[0]);
    std::string line;
    while (reader.ReadLine(&line, 100)) {
        std::vector<std::string> tokens;
        if (!qz_platform::scm_protocol::SplitLine(line, &tokens)) continue;
        qz_platform::ServiceStatus status{};
        for (size_t first = 0; first < tokens.size(); ++first)
            qz_platform::scm_protocol::ParseStatus(tokens, first, &status);
        uint32_t value = 0;
        for (const std::string& t : tokens) qz_platform::scm_protocol::ParseUnsigned(t, &value);
        (void)qz_platform::scm_protocol::JoinLine(tokens);
    }
    ::close(fds[0]);
}

inline void RunPlatformInput(const uint8_t* data, size_t size) {
    if (size < 1) return;
    if (data[0] % 2 == 0)
        RunRegistryFile(data + 1, size - 1);
    else
        RunServiceLines(data + 1, size - 1);
}

}  // namespace platform_fuzz
