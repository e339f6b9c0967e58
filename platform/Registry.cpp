#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/CreationMode.h"
#include "platform/LastError.h"
#include "platform/ObjectName.h"
#include "platform/TextEscape.h"

namespace qz_platform {
namespace {

constexpr const char* kValuesFile = "#values";
constexpr const char* kLockFile = "#lock";
constexpr const char* kHeader = "QZREG 1";
constexpr size_t kMaxFileSize = 64u << 20;

struct HiveEntry {
    RegistryHive hive;
    const char* name;
    const char* shortName;
};
constexpr HiveEntry kHives[] = {
    {RegistryHive::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {RegistryHive::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {RegistryHive::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {RegistryHive::Users, "HKEY_USERS", "HKU"},
    {RegistryHive::CurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

struct TypeEntry {
    uint32_t type;
    const char* name;
};
constexpr TypeEntry kTypes[] = {
    {kRegNone, "REG_NONE"},     {kRegSz, "REG_SZ"},       {kRegExpandSz, "REG_EXPAND_SZ"},
    {kRegBinary, "REG_BINARY"}, {kRegDword, "REG_DWORD"},
};
constexpr uint32_t kMaxStoredType = 11;  // the system's highest value type (REG_QWORD)

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendEscape(std::string* out, unsigned char c) {
    out->push_back('%');
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
}

std::string EncodeHex(const std::vector<uint8_t>& data) {
    if (data.empty()) return "-";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool DecodeHex(const std::string& field, std::vector<uint8_t>* data) {
    data->clear();
    if (field == "-") return true;
    if (field.empty() || field.size() % 2 != 0) return false;
    data->reserve(field.size() / 2);
    for (size_t i = 0; i < field.size(); i += 2) {
        int hi = HexDigit(field[i]), lo = HexDigit(field[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The folder name of one key level: lower case, with every byte a file name may not safely
// hold escaped; names whose escaped form would be too long for a file name are cut and end in
// '~' and a hash of the whole name (the true name stays in the key's file).
std::string FolderName(const std::string& level) {
    std::string out;
    for (size_t i = 0; i < level.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(Lower(level[i]));
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i > 0);
        if (plain)
            out.push_back(static_cast<char>(c));
        else
            AppendEscape(&out, c);
    }
    if (out.size() > 200) {
        std::string lowered;
        for (char c : level) lowered.push_back(Lower(c));
        size_t cut = 180;
        while (cut > 0 && (out[cut - 1] == '%' || (cut > 1 && out[cut - 2] == '%'))) --cut;
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(lowered)));
        out = out.substr(0, cut) + hash;
    }
    return out;
}

// Splits a key path at '\\' (runs of separators count as one) and checks the limits.
uint32_t SplitKeyPath(const std::string& path, std::vector<std::string>* levels) {
    levels->clear();
    if (path.size() > kMaxKeyPathLength) return kErrorInvalidParameter;
    std::string current;
    for (char c : path) {
        if (c == '\\') {
            if (!current.empty()) levels->push_back(current);
            current.clear();
        } else if (c == '\0') {
            return kErrorInvalidParameter;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) levels->push_back(current);
    for (const auto& level : *levels)
        if (level.size() > kMaxKeyNameLength) return kErrorInvalidParameter;
    return kErrorSuccess;
}

struct KeyFile {
    std::string path;
    std::vector<RegistryValue> values;

    RegistryValue* Find(const std::string& name) {
        for (auto& v : values)
            if (EqualNoCase(v.name, name)) return &v;
        return nullptr;
    }
};

std::string Serialize(const KeyFile& key) {
    std::string out = kHeader;
    out += "\nkey ";
    out += EscapeToken(key.path);
    out += '\n';
    for (const auto& v : key.values) {
        out += "value ";
        out += std::to_string(v.type);
        out += ' ';
        out += EscapeToken(v.name);
        out += ' ';
        out += EncodeHex(v.data);
        out += '\n';
    }
    return out;
}

bool SplitFields(const std::string& line, std::vector<std::string>* fields) {
    fields->clear();
    size_t start = 0;
    while (true) {
        size_t sp = line.find(' ', start);
        std::string f = line.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        if (f.empty()) return false;
        fields->push_back(f);
        if (sp == std::string::npos) return true;
        start = sp + 1;
    }
}

bool Parse(const std::string& text, KeyFile* key) {
    key->path.clear();
    key->values.clear();
    if (text.empty() || text.back() != '\n') return false;
    std::vector<std::string> fields;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (lineNo == 0) {
            if (line != kHeader) return false;
        } else if (lineNo == 1) {
            if (!SplitFields(line, &fields) || fields.size() != 2 || fields[0] != "key") return false;
            if (!UnescapeToken(fields[1], &key->path)) return false;
        } else {
            if (!SplitFields(line, &fields) || fields.size() != 4 || fields[0] != "value") return false;
            RegistryValue v;
            char* end = nullptr;
            errno = 0;
            unsigned long type = std::strtoul(fields[1].c_str(), &end, 10);
            if (errno != 0 || end == fields[1].c_str() || *end != '\0' || type > kMaxStoredType) return false;
            v.type = static_cast<uint32_t>(type);
            if (!UnescapeToken(fields[2], &v.name) || v.name.size() > kMaxValueNameLength) return false;
            if (!DecodeHex(fields[3], &v.data) || v.data.size() > kMaxValueDataSize) return false;
            if (key->Find(v.name) != nullptr) return false;
            key->values.push_back(std::move(v));
        }
        ++lineNo;
    }
    return lineNo >= 2;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the key's file; a key folder without a file is a key without values.
uint32_t ReadKeyFile(const std::string& dir, KeyFile* key) {
    key->values.clear();
    Fd fd(::open((dir + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return IsDirectory(dir) ? kErrorSuccess : kErrorKeyDeleted;
        return kErrorRegistryIoFailed;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return kErrorRegistryIoFailed;
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) return kErrorRegistryCorrupt;
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kErrorRegistryIoFailed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) return kErrorRegistryCorrupt;
    }
    std::string path = key->path;
    if (!Parse(text, key)) return kErrorRegistryCorrupt;
    if (key->path.empty()) key->path = path;
    return kErrorSuccess;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t WriteKeyFile(const std::string& dir, const KeyFile& key) {
    std::string tmp = dir + "/#tmp." + std::to_string(::getpid()) + "." +
                      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    {
        Fd fd(OpenCreating(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd.get() < 0) return ErrorFromErrno(errno) == kErrorAccessDenied ? kErrorAccessDenied : kErrorRegistryIoFailed;
        if (!WriteAll(fd.get(), Serialize(key)) || ::fsync(fd.get()) != 0) {
            ::unlink(tmp.c_str());
            return kErrorRegistryIoFailed;
        }
    }
    if (::rename(tmp.c_str(), (dir + "/" + kValuesFile).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kErrorRegistryIoFailed;
    }
    return kErrorSuccess;
}

// Runs a read-modify-write of one key under its exclusive advisory lock.
uint32_t UpdateKey(const std::string& dir, const std::function<uint32_t(KeyFile*)>& change) {
    Fd lock(OpenCreating((dir + "/" + kLockFile).c_str(), O_RDWR | O_CLOEXEC));
    if (lock.get() < 0) return errno == ENOENT ? kErrorKeyDeleted : kErrorRegistryIoFailed;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return kErrorRegistryIoFailed;
    }
    KeyFile key;
    uint32_t rc = ReadKeyFile(dir, &key);
    if (rc != kErrorSuccess) return rc;
    rc = change(&key);
    if (rc != kErrorSuccess) return rc;
    return WriteKeyFile(dir, key);  // the lock goes with the descriptor
}

uint32_t EnsureDirectory(const std::string& dir, bool* created) {
    *created = false;
    if (MakeFolder(dir.c_str()) == 0) {
        *created = true;
        return kErrorSuccess;
    }
    if (errno == EEXIST) return IsDirectory(dir) ? kErrorSuccess : kErrorRegistryCorrupt;
    return errno == EACCES ? kErrorAccessDenied : kErrorRegistryIoFailed;
}

uint32_t EnsureRoot(const std::string& root) {
    // Creates the root folder and its parents as needed.
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = root.find('/', pos + 1);
        partial = root.substr(0, pos);
        if (partial.empty()) continue;
        bool created = false;
        uint32_t rc = EnsureDirectory(partial, &created);
        if (rc != kErrorSuccess) return rc;
    }
    return kErrorSuccess;
}

}  // namespace

std::string RegistryRoot() {
    const char* root = std::getenv("QZ_REGISTRY_ROOT");
    if (root != nullptr && *root != '\0') return root;
    if (::geteuid() == 0) return "/var/lib/quenmark/registry";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/state/quenmark/registry";
}

const char* RegistryHiveName(RegistryHive hive) {
    for (const auto& h : kHives)
        if (h.hive == hive) return h.name;
    return "";
}

bool ParseRegistryHive(const std::string& text, RegistryHive* hive) {
    for (const auto& h : kHives) {
        if (EqualNoCase(text, h.name) || EqualNoCase(text, h.shortName)) {
            *hive = h.hive;
            return true;
        }
    }
    return false;
}

const char* RegistryTypeName(uint32_t type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.name;
    return "REG_UNKNOWN";
}

bool ParseRegistryType(const std::string& text, uint32_t* type) {
    for (const auto& t : kTypes) {
        if (EqualNoCase(text, t.name)) {
            *type = t.type;
            return true;
        }
    }
    return false;
}

std::string RegistryValueText(const RegistryValue& value) {
    std::string text(value.data.begin(), value.data.end());
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

uint32_t RegKey::Open(RegistryHive hive, const std::string& subKey, uint32_t access) {
    const char* hiveName = RegistryHiveName(hive);
    if (*hiveName == '\0') return kErrorInvalidHandle;
    std::vector<std::string> levels;
    uint32_t rc = SplitKeyPath(subKey, &levels);
    if (rc != kErrorSuccess) return rc;
    std::string dir = RegistryRoot() + "/" + hiveName;
    std::string path = hiveName;
    for (const auto& level : levels) {
        dir += '/';
        dir += FolderName(level);
        path += "\\" + level;
    }
    if (levels.empty()) {
        rc = EnsureRoot(dir);
        if (rc != kErrorSuccess) return rc;
    } else if (!IsDirectory(dir)) {
        return kErrorFileNotFound;
    }
    KeyFile key;
    key.path = path;
    rc = ReadKeyFile(dir, &key);
    if (rc == kErrorKeyDeleted) return kErrorFileNotFound;
    // A corrupt file still lets the key be opened; its value calls report the corruption.
    m_dir = dir;
    m_path = rc == kErrorSuccess ? key.path : path;
    m_access = access;
    m_open = true;
    return kErrorSuccess;
}

uint32_t RegKey::Create(RegistryHive hive, const std::string& subKey, uint32_t access, bool* created) {
    if (created != nullptr) *created = false;
    const char* hiveName = RegistryHiveName(hive);
    if (*hiveName == '\0') return kErrorInvalidHandle;
    std::vector<std::string> levels;
    uint32_t rc = SplitKeyPath(subKey, &levels);
    if (rc != kErrorSuccess) return rc;
    std::string dir = RegistryRoot() + "/" + hiveName;
    rc = EnsureRoot(dir);
    if (rc != kErrorSuccess) return rc;
    std::string path = hiveName;
    bool made = false;
    for (const auto& level : levels) {
        dir += '/';
        dir += FolderName(level);
        path += "\\" + level;
        rc = EnsureDirectory(dir, &made);
        if (rc != kErrorSuccess) return rc;
        if (made) {
            const std::string levelPath = path;
            rc = UpdateKey(dir, [&levelPath](KeyFile* key) {
                if (key->path.empty()) key->path = levelPath;
                return kErrorSuccess;
            });
            if (rc != kErrorSuccess) return rc;
        }
    }
    if (created != nullptr) *created = made;
    return Open(hive, subKey, access);
}

void RegKey::Close() {
    m_dir.clear();
    m_path.clear();
    m_access = 0;
    m_open = false;
}

uint32_t RegKey::GetValue(const std::string& name, RegistryValue* value) const {
    if (!m_open) return kErrorInvalidHandle;
    if ((m_access & kKeyQueryValue) == 0) return kErrorAccessDenied;
    if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
    KeyFile key;
    uint32_t rc = ReadKeyFile(m_dir, &key);
    if (rc != kErrorSuccess) return rc;
    RegistryValue* found = key.Find(name);
    if (found == nullptr) return kErrorFileNotFound;
    *value = std::move(*found);
    return kErrorSuccess;
}

uint32_t RegKey::QueryValue(const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size) const {
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    RegistryValue value;
    uint32_t rc = GetValue(name, &value);
    if (rc != kErrorSuccess) return rc;
    if (type != nullptr) *type = value.type;
    uint32_t needed = static_cast<uint32_t>(value.data.size());
    if (data != nullptr && *size < needed) {
        *size = needed;
        return kErrorMoreData;
    }
    if (data != nullptr && needed > 0) std::memcpy(data, value.data.data(), needed);
    if (size != nullptr) *size = needed;
    return kErrorSuccess;
}

uint32_t RegKey::SetValue(const std::string& name, uint32_t type, const void* data, size_t size) {
    if (!m_open) return kErrorInvalidHandle;
    if ((m_access & kKeySetValue) == 0) return kErrorAccessDenied;
    if (name.size() > kMaxValueNameLength || size > kMaxValueDataSize || type > kMaxStoredType ||
        (data == nullptr && size > 0))
        return kErrorInvalidParameter;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return UpdateKey(m_dir, [&](KeyFile* key) {
        RegistryValue* v = key->Find(name);
        if (v == nullptr) {
            key->values.push_back(RegistryValue{name, type, {}});
            v = &key->values.back();
        }
        v->type = type;
        v->data.assign(bytes, bytes + size);
        return kErrorSuccess;
    });
}

uint32_t RegKey::SetString(const std::string& name, const std::string& text, uint32_t type) {
    return SetValue(name, type, text.c_str(), text.size() + 1);
}

uint32_t RegKey::SetDword(const std::string& name, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(name, kRegDword, bytes, sizeof bytes);
}

uint32_t RegKey::DeleteValue(const std::string& name) {
    if (!m_open) return kErrorInvalidHandle;
    if ((m_access & kKeySetValue) == 0) return kErrorAccessDenied;
    if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
    return UpdateKey(m_dir, [&](KeyFile* key) {
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (EqualNoCase(it->name, name)) {
                key->values.erase(it);
                return kErrorSuccess;
            }
        }
        return kErrorFileNotFound;
    });
}

uint32_t RegKey::ListValues(std::vector<RegistryValue>* values) const {
    values->clear();
    if (!m_open) return kErrorInvalidHandle;
    if ((m_access & kKeyQueryValue) == 0) return kErrorAccessDenied;
    KeyFile key;
    uint32_t rc = ReadKeyFile(m_dir, &key);
    if (rc != kErrorSuccess) return rc;
    *values = std::move(key.values);
    return kErrorSuccess;
}

uint32_t RegKey::ListSubKeys(std::vector<std::string>* names) const {
    names->clear();
    if (!m_open) return kErrorInvalidHandle;
    if ((m_access & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
    DIR* d = ::opendir(m_dir.c_str());
    if (d == nullptr) return errno == ENOENT ? kErrorKeyDeleted : kErrorRegistryIoFailed;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == ".." || entry[0] == '#') continue;
        std::string child = m_dir + "/" + entry;
        if (!IsDirectory(child)) continue;
        KeyFile key;
        std::string name;
        if (ReadKeyFile(child, &key) == kErrorSuccess && !key.path.empty()) {
            size_t cut = key.path.rfind('\\');
            name = cut == std::string::npos ? key.path : key.path.substr(cut + 1);
        } else {
            UnescapeToken(entry, &name);  // a folder made by hand: its name as it stands
            if (name.empty()) name = entry;
        }
        names->push_back(name);
    }
    ::closedir(d);
    return kErrorSuccess;
}

}  // namespace qz_platform
