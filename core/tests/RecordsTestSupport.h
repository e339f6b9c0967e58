#pragma once
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "config/tests/ConfigTestSupport.h"
#include "coreutils/osabstraction/ConfigLookup.h"
#include "stream/FastStreamBuffer.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "core/tests/CoreTestSupport.h"

namespace core_test {

using qz_core_test::Fast;
using qz_core_test::Hex;
using qz_core_test::Named;
using qz_core_test::ReadFast;
using qz_core_test::ReadNamed;
using qz_core_test::ToHex;
using qz_core_test::Zeros;

// Configuration values of a test: installed as the process's configuration look-up while
// the object lives.
class TestSettings : public qz_coreutils_ns::ConfigLookup {
public:
    TestSettings() { qz_coreutils_ns::InstallConfigLookup(this); }
    ~TestSettings() override { qz_coreutils_ns::InstallConfigLookup(nullptr); }
    void Set(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values[key] = value;
    }
    bool IsLoaded() const override { return true; }
    bool GetBool(const char* key, bool* value) const override {
        std::string text;
        if (!GetString(key, &text)) return false;
        *value = text == "1" || text == "true";
        return true;
    }
    bool GetInt(const char* key, int* value) const override {
        std::string text;
        if (!GetString(key, &text)) return false;
        *value = std::stoi(text);
        return true;
    }
    bool GetString(const char* key, std::string* value) const override {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_values.find(key);
        if (it == m_values.end()) return false;
        *value = it->second;
        return true;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values;
};

// The header of a root record's named form: tag, class code, version 700.
inline std::string NamedHeader(const char* codeHex) { return Hex(std::string("44 4F 56 01 ") + codeHex + " 85 3C"); }
// The header of the fast form: tag, class code, version 8.0.
inline std::string FastHeader(const char* codeHex) { return Hex(std::string("44 4F 56 01 ") + codeHex + " 08 00"); }

}  // namespace core_test
