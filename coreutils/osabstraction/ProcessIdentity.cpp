#include "coreutils/osabstraction/ProcessIdentity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "coreutils/log/QZLogger.h"
#include "coreutils/log/RepeatThrottle.h"
#include "coreutils/osabstraction/ConfigLookup.h"

namespace qz_coreutils_ns {

std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

namespace {

int g_processId = 0;
int g_applicationKind = 0;
std::atomic<int32_t> g_requestCounter{1000};
std::once_flag g_requestSeed;
uint32_t g_localAddress = 0;
std::atomic<bool> g_priceSeparator{false};

std::mutex g_adapterLock;
AdapterSource g_adapterSource;

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

int SystemAdapters(std::vector<NetworkAdapter>* adapters) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return errno;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        auto known = std::find_if(adapters->begin(), adapters->end(),
                                  [&](const NetworkAdapter& a) { return a.name == entry->ifa_name; });
        if (known != adapters->end()) continue;  // only each adapter's first address counts
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name;
        adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        adapter.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        adapters->push_back(adapter);
    }
    ::freeifaddrs(list);
    return adapters->empty() ? kAdapterNoData : 0;
}

bool IsUsable(uint32_t address) {
    return address != 0 && address != kLoopback && AddressText(address).rfind("169.254", 0) != 0;
}

bool SysGetIPAddressByAdapters(uint32_t* out, const std::string& wanted) {
    *out = 0;
    std::vector<NetworkAdapter> adapters;
    int error = 0;
    try {
        AdapterSource source;
        {
            std::lock_guard<std::mutex> guard(g_adapterLock);
            source = g_adapterSource;
        }
        error = source ? source(&adapters) : SystemAdapters(&adapters);
    } catch (const std::bad_alloc&) {
        GetAppLogger()->LogText("Memory allocation failed for IP_ADAPTER_ADDRESSES struct in SysGetIPAddress",
                                qz_log::kSeverityError, 10000357);
        return false;
    }
    if (error != 0) {
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10000360,
                              "Call to GetAdaptersAddresses failed with error: %d\n", error);
        if (error == kAdapterNoData) {
            GetAppLogger()->LogText("No addresses were found for the requested parameters in SysGetIPAddress",
                                    qz_log::kSeverityError, 10000358);
            return true;
        }
        const char* text = ::strerrordesc_np(error);
        if (text == nullptr) return true;
        qz_log::QZLogger::Log(GetAppLogger(), qz_log::kSeverityError, 10000359,
                              "No addresses were found for the requested parameters in SysGetIPAddress with error %s",
                              text);
        return false;
    }
    // Loopback and link-local addresses are chosen only where no other address is up, also
    // when nothing is wanted.
    uint32_t fallback = 0;
    uint32_t firstUp = 0;
    for (const NetworkAdapter& adapter : adapters) {
        if (!adapter.up || adapter.address == 0) continue;
        if (firstUp == 0) firstUp = adapter.address;
        if (fallback == 0 && IsUsable(adapter.address)) fallback = adapter.address;
        if (!wanted.empty() && AddressText(adapter.address) == wanted) {
            *out = adapter.address;
            return true;
        }
    }
    *out = fallback != 0 ? fallback : firstUp;
    return true;
}

// Pages of 256 decimal texts, installed once each and kept until exit.
struct IdTextCache {
    static constexpr int kPages = 128;
    std::atomic<std::string*> pages[kPages] = {};
    ~IdTextCache() {
        for (auto& page : pages) delete[] page.load();
    }
};
IdTextCache g_idTexts;

struct StatusName {
    int code;
    const char* name;
};

constexpr StatusName kClientStatus[] = {
    {0, "QZ_CLIENT_UNKOWN"}, {1, "QZ_CLIENT_INIT"},   {2, "QZ_CLIENT_INIT1"},
    {3, "QZ_CLIENT_INIT2"},  {4, "QZ_CLIENT_LOGIN"},  {5, "QZ_CLIENT_LOAD"},
    {6, "QZ_CLIENT_ACTIVE"}, {7, "QZ_CLIENT_DOWN"},   {99, "QZ_CLIENT_SHUTDOWN"},
};

constexpr StatusName kServerStatus[] = {
    {0, "QZ_SERVER_UNKNOWN"},       {1, "QZ_SERVER_INIT"},         {2, "QZ_SERVER_LOAD"},
    {3, "QZ_SERVER_READY"},         {4, "QZ_SERVER_ACTIVE"},       {5, "QZ_SERVER_PRIMARY"},
    {6, "QZ_SERVER_STANDBY"},       {7, "QZ_SERVER_BUSY"},         {8, "QZ_SERVER_SHUTDOWN"},
    {9, "QZ_SERVER_SYNCH"},         {10, "QZ_SERVER_EXIT"},        {11, "QZ_SERVER_IDLE"},
    {12, "QZ_SERVER_LOCKED"},       {13, "QZ_SERVER_FEED_DOWN"},   {14, "QZ_SERVER_STATE_DOWN"},
    {17, "QZ_PALVSERVER_UNKOWN"},   {18, "QZ_PALVSERVER_INIT"},    {19, "QZ_PALVSERVER_ACTIVE"},
    {22, "QZ_PALVSERVER_TRANSACTION"},
};

template <size_t N>
std::string LookupStatusName(const StatusName (&table)[N], int code) {
    auto range = std::equal_range(std::begin(table), std::end(table), StatusName{code, nullptr},
                                  [](const StatusName& a, const StatusName& b) { return a.code < b.code; });
    for (auto it = range.first; it != range.second; ++it)
        if (it->name != nullptr && it->name[0] != '\0') return it->name;
    return {};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int GetCachedProcessId() {
    if (g_processId == 0) g_processId = static_cast<int>(::getpid());
    return g_processId;
}

int* GetApplicationKind() { return &g_applicationKind; }
void SetApplicationKind(const int* kind) { g_applicationKind = *kind; }

int32_t NextRequestId() {
    // Seeded once even when the first callers race, so no number is handed out twice.
    std::call_once(g_requestSeed, [] {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        g_requestCounter.fetch_add(std::rand() % 1000);
    });
    return g_requestCounter.fetch_add(1) + 1;
}

int InitWinsock() { return 0; }  // sockets need no start-up here

void SetAdapterSource(AdapterSource source) {
    std::lock_guard<std::mutex> guard(g_adapterLock);
    g_adapterSource = std::move(source);
}

bool SysGetIPAddress(uint32_t* address, const std::string& wanted) {
    std::string interfaceText = wanted;
    if (interfaceText.empty())
        ConfigGetString("AConfig.Core.Messaging.Proximity-Specific.Local.Interface", &interfaceText);
    return SysGetIPAddressByAdapters(address, interfaceText);
}

uint32_t* GetCachedLocalIPAddress(bool refresh) {
    if (!refresh && g_localAddress != 0 && g_localAddress != kLoopback) return &g_localAddress;
    SysGetIPAddress(&g_localAddress, std::string());
    // A host with only its loopback interface gets that answer on every call (the status timers
    // ask every few seconds): the first 20 are logged, then every 1000th with its count; an
    // address that is not loopback starts the count afresh.
    static qz_log::RepeatThrottle& loopbackReports = *new qz_log::RepeatThrottle;
    if (g_localAddress != kLoopback) {
        loopbackReports.Reset();
    } else if (const uint64_t n = loopbackReports.Admit(10002556)) {
        const std::string text = "Received the loopback address" + qz_log::RepeatThrottle::CountNote(n);
        qz_log::GetCoreLogger()->LogText(text.c_str(), qz_log::kSeverityWarning, 10002556);
    }
    return &g_localAddress;
}

const char* IdToCachedText(int id) {
    if (static_cast<unsigned>(id) > 0x7FFFu) return "";
    const int page = id / 256;
    std::string* texts = g_idTexts.pages[page].load(std::memory_order_acquire);
    if (texts == nullptr) {
        auto* fresh = new std::string[256];
        for (int i = 0; i < 256; ++i) fresh[i] = std::to_string(page * 256 + i);
        std::string* expected = nullptr;
        if (g_idTexts.pages[page].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
            texts = fresh;
        } else {
            delete[] fresh;
            texts = expected;
        }
    }
    return texts[id % 256].c_str();
}

uint64_t ParseDecimalUInt64(const char* text, const char** end) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint64_t>(*text - '0');
    if (end != nullptr) *end = text;
    return value;
}

uint64_t ParseHexText(const char* text, const char** end) {
    uint64_t value = 0;
    for (int digit; (digit = HexDigit(*text)) >= 0; ++text) value = value * 16 + static_cast<uint64_t>(digit);
    if (end != nullptr) *end = text;
    return value;
}

int64_t ParseHexInt64(int64_t* value, const char* text, const char** end) {
    const bool negative = *text == '-';
    uint64_t magnitude = ParseHexText(negative ? text + 1 : text, end);
    *value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return *value;
}

int64_t ParseInt64(const char* text, int base, const char** end) {
    if (base == 16) {
        int64_t value = 0;
        return ParseHexInt64(&value, text, end);
    }
    if (base != 10) return 0;
    const bool negative = *text == '-';
    uint64_t magnitude = ParseDecimalUInt64(negative ? text + 1 : text, end);
    return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

bool IsPriceSeparatorEnabled(bool flag) { return flag && g_priceSeparator.load(std::memory_order_relaxed); }
void SetPriceSeparatorSwitch(bool on) { g_priceSeparator.store(on, std::memory_order_relaxed); }

std::string LookupClientStatusName(int code) { return LookupStatusName(kClientStatus, code); }
std::string LookupServerStatusName(int code) { return LookupStatusName(kServerStatus, code); }

}  // namespace qz_coreutils_ns
