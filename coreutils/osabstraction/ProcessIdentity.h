#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qz_coreutils_ns {

// The process id, asked of the system only while the cache is 0.
int GetCachedProcessId();

// The application kind the entry routine declares (the server sets 4); 0 at start.
int* GetApplicationKind();
void SetApplicationKind(const int* kind);

// Process-wide request numbers: the first lies in 1001..2000, every later one is one higher.
int32_t NextRequestId();

// Starts the socket library: 0, or -1 (after logging) when it cannot be started.
int InitWinsock();

// One network adapter as the address choice sees it: whether it is up and its first unicast
// IPv4 address (network byte order), 0 when it has none.
struct NetworkAdapter {
    std::string name;
    bool up = false;
    uint32_t address = 0;
};
// Fills the adapter list in system order; returns 0, kAdapterNoData when there is no IPv4
// adapter, or an errno value.
using AdapterSource = std::function<int(std::vector<NetworkAdapter>* adapters)>;
constexpr int kAdapterNoData = 232;
// Replaces the system's adapter list (tests); an empty function restores it.
void SetAdapterSource(AdapterSource source);

// The local IPv4 address (network byte order): the up adapter whose address text equals the
// wanted text (or, when that is empty, the configured local interface), else the first up
// address that is neither 169.254.x.x nor 127.0.0.1, else the first up address at all.
bool SysGetIPAddress(uint32_t* address, const std::string& wanted);
// An IPv4 address (network byte order) in dotted form.
std::string AddressText(uint32_t address);
// The cached local address; asks again when told to or while it is 0 or 127.0.0.1.
uint32_t* GetCachedLocalIPAddress(bool refresh);

// The decimal text of an id 0..32767 from a process-wide cache; "" for any other id.
const char* IdToCachedText(int id);

// Number parsing: no white space skipped, no '+', values wrap without an overflow check.
int64_t ParseInt64(const char* text, int base, const char** end = nullptr);
uint64_t ParseDecimalUInt64(const char* text, const char** end = nullptr);
uint64_t ParseHexText(const char* text, const char** end = nullptr);
int64_t ParseHexInt64(int64_t* value, const char* text, const char** end = nullptr);

// True only when the flag is true and the price-separator switch is on. The switch is off at
// start and the program never turns it on; tests of the apostrophe forms do.
bool IsPriceSeparatorEnabled(bool flag);
void SetPriceSeparatorSwitch(bool on);

// The name of a client or server status code, "" for a code not in its table.
std::string LookupClientStatusName(int code);
std::string LookupServerStatusName(int code);

}  // namespace qz_coreutils_ns
