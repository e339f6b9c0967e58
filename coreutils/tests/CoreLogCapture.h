#pragma once
// The core logger's lines for tests: a stream attached once, read synchronously.
#include <mutex>
#include <string>
#include <vector>

#include "coreutils/log/LogStream.h"
#include "coreutils/log/QZLogger.h"

class CoreLogCapture {
public:
    struct Line {
        int32_t severity;
        uint32_t id;
        std::string text;
    };

    static CoreLogCapture& Instance() {
        static CoreLogCapture* capture = new CoreLogCapture();  // the logger keeps its stream until exit
        return *capture;
    }
    std::vector<Line> Take() {
        qz_log::GetCoreLogger()->WriteOut(true);
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Line> out;
        out.swap(m_lines);
        return out;
    }
    static size_t Count(const std::vector<Line>& lines, uint32_t id) {
        size_t n = 0;
        for (const auto& l : lines) n += l.id == id ? 1 : 0;
        return n;
    }

private:
    class Stream : public qz_log::LogStream {
    public:
        explicit Stream(CoreLogCapture& owner) : qz_log::LogStream(qz_log::kFormatCustom), m_owner(owner) {}
        void WriteMessage(const qz_log::LogBatch& batch, const std::string&, const std::string&) override {
            std::lock_guard<std::mutex> guard(m_owner.m_lock);
            for (const qz_log::LogItem* item : batch) {
                if (item != nullptr) m_owner.m_lines.push_back(Line{item->severity, item->messageId, item->text});
            }
        }

    private:
        CoreLogCapture& m_owner;
    };
    CoreLogCapture() { qz_log::GetCoreLogger()->AttachStream(std::make_shared<Stream>(*this)); }

    std::mutex m_lock;
    std::vector<Line> m_lines;
};
