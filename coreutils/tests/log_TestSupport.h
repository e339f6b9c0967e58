#pragma once
// Helpers of the logging tests: a capturing stream, a settable clock, a fake configuration store
// and a fresh working folder per test.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "coreutils/log/LogStream.h"
#include "coreutils/osabstraction/ConfigLookup.h"

namespace logtest {

// Keeps every written chunk in memory.
class CaptureStream : public qz_log::LogStreamImplBaseWithMutexType<0> {
public:
    explicit CaptureStream(int32_t mode = qz_log::kFormatFile) : LogStreamImplBaseWithMutexType<0>(mode) {}
    void WriteToSink() override {
        std::lock_guard<std::mutex> g(m);
        if (m_buffer.written_size() == 0) return;
        chunks.emplace_back(m_buffer.written_data(), m_buffer.written_size());
    }
    void Flush() override {
        std::lock_guard<std::mutex> g(m);
        ++flushes;
    }
    std::string All() {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        for (auto& c : chunks) s += c;
        return s;
    }
    std::vector<std::string> Lines() { return SplitLines(All()); }
    static std::vector<std::string> SplitLines(const std::string& all) {
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t end = all.find("\r\n", pos);
            if (end == std::string::npos) {
                lines.push_back(all.substr(pos));
                break;
            }
            lines.push_back(all.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }
    std::mutex m;
    std::vector<std::string> chunks;
    int flushes = 0;
};

// The text of a line after its prefix (after the last " | " of the prefix fields).
inline std::string TextOf(const std::string& line, int fields) {
    std::size_t pos = 0;
    for (int i = 0; i < fields; ++i) pos = line.find(" | ", pos) + 3;
    return line.substr(pos);
}

// A clock the test sets.
inline qz_log::LogDateTime g_now;
inline void TestClock(qz_log::LogDateTime* now) { *now = g_now; }
inline void SetNow(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 12, uint8_t mi = 0, uint8_t s = 0,
                   uint16_t ms = 0) {
    g_now.year = y;
    g_now.month = mo;
    g_now.day = d;
    g_now.hours = h;
    g_now.minutes = mi;
    g_now.seconds = s;
    g_now.milliseconds = ms;
    qz_log::SetLogClock(&TestClock);
}

class FakeConfig : public qz_coreutils_ns::ConfigLookup {
public:
    bool IsLoaded() const override { return true; }
    bool GetBool(const char*, bool*) const override { return false; }
    bool GetInt(const char* key, int* value) const override {
        auto it = values.find(key);
        if (it == values.end()) return false;
        *value = std::atoi(it->second.c_str());
        return true;
    }
    bool GetString(const char* key, std::string* value) const override {
        auto it = values.find(key);
        if (it == values.end()) return false;
        *value = it->second;
        return true;
    }
    bool SetRuntimeString(const char* key, const std::string& value) const override {
        if (refuseSet) return false;
        values[key] = value;
        return true;
    }
    mutable std::map<std::string, std::string> values;
    bool refuseSet = false;
};

// A fresh folder for the test; a child process of a death test reuses its parent's folder.
inline std::string MakeTestDir() {
    if (const char* inherited = std::getenv("LOGTEST_DIR")) return inherited;
    std::string tmpl = (std::filesystem::temp_directory_path() / "qzlogtest.XXXXXX").string();
    std::string dir = ::mkdtemp(tmpl.data());
    ::setenv("LOGTEST_DIR", dir.c_str(), 1);
    std::string ns = "qzlogtest" + std::to_string(::getpid()) + "_";
    ::setenv("QZ_OBJECT_NAMESPACE", ns.c_str(), 0);
    return dir;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void Touch(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace logtest
