// qzreg: reads, sets and lists values of the registry store.
//   qzreg get    <key> <value name>
//   qzreg set    <key> <value name> <REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY> <data>
//   qzreg delete <key> <value name>
//   qzreg list   <key>
// <key> is a full path such as HKEY_LOCAL_MACHINE\SOFTWARE\Quenmark\Services (HKLM\... too);
// an empty value name stands for the key's default value. DWORD data is decimal or 0x hex,
// binary data is hex. Exit status 0 on success, 2 when the key or value is missing, 1 otherwise.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/tools/ToolSwitches.h"

using namespace qz_platform;

namespace {

constexpr const char* kUsage =
    "usage: qzreg get <key> <name>\n"
    "       qzreg set <key> <name> <REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY> <data>\n"
    "       qzreg delete <key> <name>\n"
    "       qzreg list <key>\n"
    "<key> is a full path such as HKLM\\SOFTWARE\\Quenmark\\Services (HKEY_LOCAL_MACHINE\\... too); an\n"
    "empty name stands for the key's default value; DWORD data is decimal or 0x hex, binary data\n"
    "hex. The store is the folder QZ_REGISTRY_ROOT (default /var/lib/quenmark/registry as root, else\n"
    "~/.local/state/quenmark/registry). qzreg --version prints its version. Exit codes: 0 done (and\n"
    "--help, --version), 2 the key or value is missing, 1 any other error (bad usage too).\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

// The reason as the system's own tools word it (strerror), the store's own in the same manner.
std::string ReasonText(uint32_t rc) {
    switch (rc) {
        case kErrorRegistryCorrupt: return "Registry key file is corrupt";
        case kErrorKeyDeleted: return "Key was deleted";
        default: break;
    }
    if (const int err = ErrnoFromError(rc); err != 0) return std::strerror(err);
    return "error " + std::to_string(rc);
}

// Names the key (and the value) it failed on and the registry root it looked in.
int Fail(const char* what, uint32_t rc, const char* key, const char* value = nullptr) {
    std::string target = key;
    if (value != nullptr) target += std::string(" value \"") + value + "\"";
    std::fprintf(stderr, "qzreg: %s %s (registry root %s): %s\n", what, target.c_str(), RegistryRoot().c_str(),
                 ReasonText(rc).c_str());
    return rc == kErrorFileNotFound ? 2 : 1;
}

bool SplitKey(const std::string& full, RegistryHive* hive, std::string* subKey) {
    size_t cut = full.find('\\');
    if (!ParseRegistryHive(full.substr(0, cut), hive)) return false;
    *subKey = cut == std::string::npos ? std::string() : full.substr(cut + 1);
    return true;
}

std::string FormatData(const RegistryValue& v) {
    if (v.type == kRegSz || v.type == kRegExpandSz) return RegistryValueText(v);
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t d = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                     static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
        return std::to_string(d);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : v.data) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool ParseBinary(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        unsigned long b = std::strtoul(pair, &end, 16);
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qz_platform_tools::AnswerQuestion(argc, argv, "qzreg", kUsage)) return 0;
    if (argc < 3) return Usage();
    std::string command = argv[1];
    RegistryHive hive;
    std::string subKey;
    if (!SplitKey(argv[2], &hive, &subKey)) {
        std::fprintf(stderr, "qzreg: unknown hive in %s\n", argv[2]);
        return 1;
    }
    RegKey key;
    if (command == "get" && argc == 4) {
        uint32_t rc = key.Open(hive, subKey, kKeyRead);
        if (rc != 0) return Fail("cannot open", rc, argv[2]);
        RegistryValue v;
        rc = key.GetValue(argv[3], &v);
        if (rc != 0) return Fail("cannot get", rc, argv[2], argv[3]);
        std::printf("%s\n", FormatData(v).c_str());
        return 0;
    }
    if (command == "set" && argc == 6) {
        uint32_t type;
        if (!ParseRegistryType(argv[4], &type) || type == kRegNone) return Usage();
        uint32_t rc = key.Create(hive, subKey, kKeyWrite);
        if (rc != 0) return Fail("cannot create", rc, argv[2]);
        std::string data = argv[5];
        if (type == kRegDword) {
            char* end = nullptr;
            errno = 0;
            unsigned long long d = std::strtoull(data.c_str(), &end, 0);
            if (data.empty() || *end != '\0' || errno != 0 || d > 0xFFFFFFFFull) return Usage();
            rc = key.SetDword(argv[3], static_cast<uint32_t>(d));
        } else if (type == kRegBinary) {
            std::vector<uint8_t> bytes;
            if (!ParseBinary(data, &bytes)) return Usage();
            rc = key.SetValue(argv[3], type, bytes.data(), bytes.size());
        } else {
            rc = key.SetString(argv[3], data, type);
        }
        return rc == 0 ? 0 : Fail("cannot set", rc, argv[2], argv[3]);
    }
    if (command == "delete" && argc == 4) {
        uint32_t rc = key.Open(hive, subKey, kKeyAllAccess);
        if (rc != 0) return Fail("cannot open", rc, argv[2]);
        rc = key.DeleteValue(argv[3]);
        return rc == 0 ? 0 : Fail("cannot delete", rc, argv[2], argv[3]);
    }
    if (command == "list" && argc == 3) {
        uint32_t rc = key.Open(hive, subKey, kKeyRead);
        if (rc != 0) return Fail("cannot open", rc, argv[2]);
        std::vector<std::string> keys;
        rc = key.ListSubKeys(&keys);
        if (rc != 0) return Fail("cannot list", rc, argv[2]);
        for (const auto& k : keys) std::printf("[%s]\n", k.c_str());
        std::vector<RegistryValue> values;
        rc = key.ListValues(&values);
        if (rc != 0) return Fail("cannot list", rc, argv[2]);
        for (const auto& v : values)
            std::printf("%s\t%s\t%s\n", v.name.empty() ? "@" : v.name.c_str(), RegistryTypeName(v.type),
                        FormatData(v).c_str());
        return 0;
    }
    return Usage();
}
