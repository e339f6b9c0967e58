#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/sys/QZM_Log_Msg.h"
#include "platform/testing/TestEnvironment.h"

// Collects the library's log lines for the life of the object.
class LogCapture {
public:
    struct Line {
        int32_t severity;
        uint32_t id;
        std::string text;
    };

    LogCapture() {
        std::lock_guard<std::mutex> g(Lock());
        Lines().clear();
        qzm::sys::SetLogWriter(&Write);
    }
    ~LogCapture() { qzm::sys::SetLogWriter(nullptr); }

    std::vector<Line> Take() {
        std::lock_guard<std::mutex> g(Lock());
        std::vector<Line> out;
        out.swap(Lines());
        return out;
    }

    // Takes lines until one of the id has come (for at most timeoutMs): every line taken.
    std::vector<Line> TakeUntil(uint32_t id, int timeoutMs) {
        std::vector<Line> lines;
        qz_platform_testing::WaitUntil(
            [&] {
                for (auto& l : Take()) lines.push_back(std::move(l));
                return Count(lines, id) != 0;
            },
            timeoutMs);
        return lines;
    }

    static std::vector<std::string> Texts(const std::vector<Line>& lines, uint32_t id) {
        std::vector<std::string> texts;
        for (const auto& l : lines)
            if (l.id == id) texts.push_back(l.text);
        return texts;
    }

    static size_t Count(const std::vector<Line>& lines, uint32_t id) {
        size_t n = 0;
        for (const auto& l : lines) n += l.id == id ? 1 : 0;
        return n;
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<Line>& Lines() {
        static std::vector<Line> lines;
        return lines;
    }
    static void Write(int32_t severity, uint32_t id, const char* text) {
        std::lock_guard<std::mutex> g(Lock());
        Lines().push_back(Line{severity, id, text});
    }
};
