#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/QZMInit.h"

// What QZ::Init hands to its two start steps.
struct QZInitArgs {
    bool bStartMessaging = true;
    QZMInitSettings messaging;
    std::string appName;
    std::vector<std::string> exchangeFilter;
};

namespace QZ {

// The core library for the life of a scope, as a program starts it: the constructor brings it
// up (Init with the application name and one empty text) and throws std::runtime_error
// "QZ::Context failed in QZ::Init" when it cannot, typically because no messaging daemon
// answers; the destructor takes it down (Shutdown), also on exception unwind.
class Context {
public:
    explicit Context(const std::string& appName);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Brings the core library up (reference-counted: only the first call does the work).
bool Init(const std::string& appName, const char* const* texts, uint16_t count);
bool InitCore(const QZInitArgs& args);
bool InitMessaging(const QZInitArgs& args);
// Takes the core library down when the last user leaves.
void Shutdown();

// The memory diagnostics' interval asked for on the command line (-diag, /diag:500 and the like).
std::optional<int32_t> DiagIntervalFromCommandLine(const std::string& commandLine);

// Counts, for tests and diagnostics.
int32_t CoreUsers();
int32_t MessagingUsers();

}  // namespace QZ
