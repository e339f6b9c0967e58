// The hub's disk cache: one file per caching protocol and one for the subscription table, in
// "hubdata/<hub name>/" below the data-file folder, each used under a named mutex that the
// processes of the host share. Files are written whole to a temporary file and renamed, so a
// reader never sees half a file; a file that cannot be read back is logged and left unused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <tuple>

#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/NamedMutex.h"
#include "platform/CreationMode.h"
#include "stream/BinaryProto.h"
#include "stream/FastStreamBuffer.h"
#include "stream/StreamContext.h"
#include "usersetup/hub/Hub.h"

namespace qz_usersetup {

using qz_coreutils_ns::QZCriticalSectionLock;
using qz_coreutils_ns::QZDate;
using qz_stream_ns::StreamContext;

namespace {

using SubscriptionTable = std::map<std::string, std::map<std::string, Subscription>>;

constexpr const char* kMutexPrefix = "Global\\QZUSHubData.mutex";
// The cache format version, the first four bytes (little-endian) of the "buffer" field.
constexpr uint32_t kCacheFormat = 1;
constexpr size_t kFormatFieldSize = 36;
constexpr uint32_t kInitialBufferSize = 1024;

__attribute__((format(printf, 1, 2))) void LogFailure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    qz_log::QZLogger::LogV(GetAppLogger(), qz_log::kSeverityError, kHubFailureLogId, format, args);
    va_end(args);
}

// A name that stays one component of a path below the cache folder.
bool NamesOneComponent(const std::string& name) {
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The named mutex of one cache file, held for the object's life. A mutex that cannot be made
// leaves the file to be used without it.
class CacheFileLock {
public:
    explicit CacheFileLock(const std::string& name) {
        if (!m_mutex.CreateWithWorldAccess(name.c_str())) return;
        const uint32_t result = m_mutex.Wait(qz_coreutils_ns::kSysInfinite);
        m_held = result == qz_coreutils_ns::kSysWaitObject0 || result == qz_coreutils_ns::kSysWaitAbandoned0;
    }
    ~CacheFileLock() {
        if (m_held) m_mutex.Release();
    }
    CacheFileLock(const CacheFileLock&) = delete;
    CacheFileLock& operator=(const CacheFileLock&) = delete;

private:
    qz_coreutils_ns::NamedMutex m_mutex;
    bool m_held = false;
};

void WriteFormatField(StreamContext& ctx) {
    char field[kFormatFieldSize] = {};
    for (size_t i = 0; i < 4; ++i) field[i] = static_cast<char>((kCacheFormat >> (8 * i)) & 0xFF);
    ctx.WriteCharArray("buffer", field);
}

bool ReadFormatField(StreamContext& ctx) {
    char field[kFormatFieldSize] = {};
    ctx.ReadCharArray(field);
    uint32_t format = 0;
    for (size_t i = 0; i < 4; ++i) format |= static_cast<uint32_t>(static_cast<uint8_t>(field[i])) << (8 * i);
    return format == kCacheFormat;
}

bool OnOrBefore(const QZDate& a, const QZDate& b) {
    return std::make_tuple(a.year, a.month, a.day) <= std::make_tuple(b.year, b.month, b.day);
}

void WriteSubscriptions(StreamContext& ctx, const SubscriptionTable& table, const QZDate& cutOff) {
    ctx.WriteUIntCompressed("size", static_cast<uint32_t>(table.size()));
    for (const auto& [user, byName] : table) {
        ctx.WriteString("(first)", user);
        const auto kept = static_cast<uint32_t>(std::count_if(
            byName.begin(), byName.end(), [&](const auto& entry) { return !OnOrBefore(entry.second.m_date, cutOff); }));
        ctx.WriteUIntCompressed("size", kept);
        for (const auto& [name, subscription] : byName) {
            if (OnOrBefore(subscription.m_date, cutOff)) continue;
            ctx.WriteString("(first)", name);
            ctx.WriteQZDate("m_date", subscription.m_date);
            ctx.WriteStringVector("m_parameters", subscription.m_parameterList.m_parameters);
        }
    }
}

void ReadSubscriptions(StreamContext& ctx, SubscriptionTable& table) {
    uint32_t users = 0;
    ctx.ReadUIntCompressed(users);
    for (uint32_t i = 0; i < users; ++i) {
        std::string user;
        ctx.ReadString(user);
        auto& byName = table[user];
        uint32_t names = 0;
        ctx.ReadUIntCompressed(names);
        for (uint32_t j = 0; j < names; ++j) {
            std::string name;
            ctx.ReadString(name);
            Subscription subscription;
            ctx.ReadQZDate(subscription.m_date);
            ctx.ReadStringVector(subscription.m_parameterList.m_parameters);
            byName[name] = std::move(subscription);
        }
    }
}

// Replaces the file's content with the bytes: written to a temporary file beside it (mode
// 0660), flushed and renamed over it. On failure the old file stays and the reason is logged.
void WriteFileReplacing(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        LogFailure("Hub cache: could not create a file beside %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    bool written = ::fchmod(fd, qz_platform::kObjectMode) == 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    const int error = written ? 0 : errno;
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temp.c_str(), path.c_str()) == 0) return;
    LogFailure("Hub cache: could not write %s: %s", path.c_str(), std::strerror(error != 0 ? error : errno));
    ::unlink(temp.c_str());
}

// The whole file, or false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string VersionText(AbstractMessageProtocol& protocol) {
    ProtocolVersion version = protocol.GetProtocolVersion();
    return version.GetVRMF();
}

// The file and mutex names of a caching protocol.
struct ProtocolFile {
    std::string path;
    std::string mutex;
};

ProtocolFile ProtocolFileOf(const std::string& folder, const std::string& hubName, AbstractMessageProtocol& protocol) {
    const std::string dataName = protocol.GetInfo().m_dataName;
    const std::string version = VersionText(protocol);
    ProtocolFile file{folder + dataName + "_" + version + ".dat",
                      std::string(kMutexPrefix) + hubName + "protocol" + dataName + "_" + version};
    const size_t prefix = std::strlen("Global\\");
    std::replace(file.mutex.begin() + static_cast<std::ptrdiff_t>(prefix), file.mutex.end(), '\\', '/');
    return file;
}

// The hub's cache folder (with its separator), or false when the name would leave it.
bool CacheFolder(const std::string& hubName, std::string& folder) {
    if (!NamesOneComponent(hubName)) {
        LogFailure("Hub cache: the hub name \"%s\" names no folder of its own; the cache is not used",
                   hubName.c_str());
        return false;
    }
    folder = std::string(qz_coreutils_ns::GetDatfileDirectory()) + "hubdata/" + hubName + "/";
    return true;
}

// Whether the protocol's file may be used in the folder (which is made when missing).
bool PrepareProtocolFile(const std::string& folder, AbstractMessageProtocol& protocol) {
    if (!NamesOneComponent(protocol.GetInfo().m_dataName)) {
        LogFailure("Hub cache: the data name \"%s\" names no file of its own; it is not cached",
                   protocol.GetInfo().m_dataName.c_str());
        return false;
    }
    if (qz_platform::MakeFolders(folder)) return true;
    LogFailure("Hub cache: could not make the folder %s", folder.c_str());
    return false;
}

// Hands each protocol with its file's path to the function, under the file's mutex; false
// when the file of one of them cannot be used.
bool ForEachProtocolFile(const std::vector<AbstractMessageProtocol*>& protocols, const std::string& folder,
                         const std::string& hubName,
                         const std::function<void(AbstractMessageProtocol&, const std::string&)>& use) {
    bool result = true;
    for (AbstractMessageProtocol* protocol : protocols) {
        const ProtocolFile file = ProtocolFileOf(folder, hubName, *protocol);
        CacheFileLock lock(file.mutex);
        if (!PrepareProtocolFile(folder, *protocol)) {
            result = false;
            continue;
        }
        use(*protocol, file.path);
    }
    return result;
}

}  // namespace

std::vector<AbstractMessageProtocol*> Hub::CachingProtocols() {
    std::vector<AbstractMessageProtocol*> protocols;
    for (int type : MessageTypes()) {
        AbstractMessageProtocol* protocol =
            FindMessageProtocol(type, [](AbstractMessageProtocol* p) { return p->HasCachedData(); });
        if (protocol != nullptr) protocols.push_back(protocol);
    }
    return protocols;
}

bool Hub::WriteCachedDataToDisk() {
    if (m_hubName.empty()) return true;
    std::string folder;
    if (!CacheFolder(m_hubName, folder)) return false;
    bool wroteProtocolFile = false;
    const bool result = ForEachProtocolFile(
        CachingProtocols(), folder, m_hubName, [&](AbstractMessageProtocol& protocol, const std::string& path) {
            NTLSStorage::FastStreamBuffer buffer(kInitialBufferSize);
            try {
                StreamContext ctx(buffer, true);
                ctx.SetHeaderDone(true);
                WriteFormatField(ctx);
                protocol.StoreInCache(*this, ctx, true);
            } catch (const std::exception& e) {
                LogFailure("Hub cache: the data of %s could not be written: %s", path.c_str(), e.what());
                return;
            }
            WriteFileReplacing(path, buffer.ToString());
            wroteProtocolFile = true;
        });
    // The subscriptions go only with the data they refresh.
    if (!wroteProtocolFile) return result;
    SubscriptionTable table;
    {
        QZCriticalSectionLock guard(m_stateLock);
        table = m_subscriptions;
    }
    QZDate cutOff = m_today();
    try {
        cutOff.AddDays(-7);
        std::stringstream bytes;
        {
            StreamContext ctx(bytes, qz_stream_ns::BinaryProto());
            ctx.SetHeaderDone(true);
            WriteFormatField(ctx);
            WriteSubscriptions(ctx, table, cutOff);
        }
        CacheFileLock lock(std::string(kMutexPrefix) + m_hubName + "subscriptions");
        WriteFileReplacing(folder + "subscriptions.dat", bytes.str());
    } catch (const std::exception& e) {
        LogFailure("Hub cache: the subscriptions could not be written: %s", e.what());
    }
    return result;
}

bool Hub::ReadCachedDataFromDisk() {
    if (m_hubName.empty()) return true;
    std::string folder;
    if (!CacheFolder(m_hubName, folder)) return false;
    const bool result = ForEachProtocolFile(
        CachingProtocols(), folder, m_hubName, [&](AbstractMessageProtocol& protocol, const std::string& path) {
            std::string bytes;
            if (!ReadWholeFile(path, bytes)) return;
            try {
                NTLSStorage::FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
                StreamContext ctx(buffer, false);
                ctx.SetHeaderDone(true);
                if (ReadFormatField(ctx)) protocol.StoreInCache(*this, ctx, false);
            } catch (const std::exception& e) {
                LogFailure("Hub cache: %s is damaged and not used: %s", path.c_str(), e.what());
            }
        });
    std::string bytes;
    bool opened;
    {
        CacheFileLock lock(std::string(kMutexPrefix) + m_hubName + "subscriptions");
        opened = ReadWholeFile(folder + "subscriptions.dat", bytes);
    }
    if (opened) {
        try {
            std::stringstream in(bytes);
            StreamContext ctx(in, qz_stream_ns::BinaryProto());
            ctx.SetHeaderDone(true);
            if (ReadFormatField(ctx)) {
                SubscriptionTable table;
                ReadSubscriptions(ctx, table);
                QZCriticalSectionLock guard(m_stateLock);
                m_subscriptions = std::move(table);
            }
        } catch (const std::exception& e) {
            LogFailure("Hub cache: %s is damaged and not used: %s", (folder + "subscriptions.dat").c_str(), e.what());
        }
    }
    RequestAllRevisionInfo();
    return result;
}

}  // namespace qz_usersetup
