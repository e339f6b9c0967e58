#pragma once
// The line protocol between the stand-in service manager, service dispatchers and controllers:
// one request or report per line, tokens separated by single spaces, each token escaped
// (TextEscape.h). Shared by the client library and the qzscm program.
//
// controller -> manager, each answered "ok ..." or "error <code>":
//   start <name> <arg>...           ok
//   control <name> <code>           ok <status>
//   query <name>                    ok <status> <pid> <exit status or -1>
//   history <name>                  ok <n>, then n lines <status>
//   enum <filter>                   ok <n>, then n lines <name> <status> <pid>
//   config <name>                   ok <start type> <display name>
//   starttype <name> <start type>   ok
// dispatcher -> manager:
//   dispatch <name>...              answered "ok <service> <arg>..." or "error <code>"
//   status <status>                 not answered
//   ack <id> <error>                the handler of control <id> has run (error 0) or there is none
// manager -> dispatcher:
//   control <id> <code>
// <status> is the seven fields of ServiceStatus in their order, in decimal.
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace qz_platform::scm_protocol {

constexpr size_t kMaxLineLength = 1u << 16;
constexpr size_t kStatusFields = 7;

std::string JoinLine(const std::vector<std::string>& tokens);
// False when the line holds an empty or badly escaped token.
bool SplitLine(const std::string& line, std::vector<std::string>* tokens);

void AppendStatus(const ServiceStatus& status, std::vector<std::string>* tokens);
// Reads the seven fields starting at tokens[first].
bool ParseStatus(const std::vector<std::string>& tokens, size_t first, ServiceStatus* status);
bool ParseUnsigned(const std::string& text, uint32_t* value);

// A connected Unix stream socket to path, or -1 (errno set).
int ConnectUnix(const std::string& path);
bool WriteAll(int fd, const std::string& data);

// Reads whole lines from a blocking descriptor.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // False on end of file, error, an over-long line or time-out (negative: none).
    bool ReadLine(std::string* line, int timeoutMs);
    // True when a whole line is already buffered.
    bool HasLine() const { return m_buffer.find('\n') != std::string::npos; }

private:
    int m_fd;
    std::string m_buffer;
};

}  // namespace qz_platform::scm_protocol
