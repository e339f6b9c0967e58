#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

// The exception of the messaging client: one text. Deliberately not derived from
// std::exception; catch sites catch it by value or reference and log what().
class QZMException {
public:
    QZMException() = default;
    explicit QZMException(std::string text) : m_text(std::move(text)) {}
    QZMException(const QZMException&) = default;
    QZMException& operator=(const QZMException&) = default;
    virtual ~QZMException() = default;

    virtual const std::string& what() const { return m_text; }

private:
    std::string m_text;
};

namespace qz_stream_ns {

// The facade's exception: its message is what what() returns; the base text stays empty.
class DOVmException : public QZMException {
public:
    explicit DOVmException(const char* message) : m_message(message != nullptr ? message : "") {}
    explicit DOVmException(const std::string& message) : m_message(message) {}
    DOVmException(const DOVmException&) = default;
    DOVmException& operator=(const DOVmException&) = default;
    ~DOVmException() override = default;

    const std::string& what() const override { return m_message; }
    virtual std::ostream& Print(std::ostream& out) const;

private:
    std::string m_message;
};

}  // namespace qz_stream_ns

namespace qzm::util {

// The leak-tracing switches of the command line, evaluated once per process: "traceDovLeaks"
// and "traceIntrusivePtrLeaks" after "-" or "/", in any letter case. Returns the DOV switch and
// sets the intrusive-pointer switch as a side effect.
bool EvaluateLeakTraceSwitches();
namespace detail {
// Set once by EvaluateLeakTraceSwitches; read by every pool-pointer copy.
extern std::atomic<uint8_t> g_intrusivePtrLeakSwitch;
}  // namespace detail
inline bool IsIntrusivePtrLeakTraceOn() { return detail::g_intrusivePtrLeakSwitch.load() != 0; }

struct LeakTraceSwitches {
    bool dovLeaks = false;
    bool intrusivePtrLeaks = false;
};
// The matching itself, on a given command line.
LeakTraceSwitches ParseLeakTraceSwitches(const std::string& commandLine);

}  // namespace qzm::util
