#include "qzmd/MulticastKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

namespace qzmd {

// The HMACs keep the keys' pads (zeroed when they go) and are used one packet at a time.
struct MulticastKey::Macs {
    std::mutex lock;
    std::vector<std::unique_ptr<CryptoPP::HMAC<CryptoPP::SHA256>>> macs;
};

namespace {

// Whether the process belongs to the group (its own or one of its supplementary groups).
bool InGroup(gid_t group) {
    if (group == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == group) return true;
    return false;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

void Tag(CryptoPP::HMAC<CryptoPP::SHA256>& mac, std::initializer_list<MulticastKey::Piece> pieces,
         uint8_t tag[MulticastKey::kTagBytes]) {
    for (const MulticastKey::Piece& p : pieces) mac.Update(p.bytes, p.length);
    mac.TruncatedFinal(tag, MulticastKey::kTagBytes);
}

}  // namespace

bool MulticastKey::AddFile(const std::string& path, std::string* error) {
    if (Keys() >= kMaxKeys) {
        *error = "is one too many: at most two keys may be given (the one packets are signed with, and one more taken while keys change)";
        return false;
    }
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        *error = "cannot be opened: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = "is not owned by the daemon's user";
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~static_cast<mode_t>(0640)) != 0 || ((mode & 0040) != 0 && !InGroup(st.st_gid))) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        *error = std::string("can be read or changed by others than the daemon's user and group (mode ") + text +
                 "; give it mode 0600 or 0640)";
        return false;
    }
    if (st.st_size < static_cast<off_t>(kMinBytes) || st.st_size > static_cast<off_t>(kMaxBytes)) {
        *error = "must hold " + std::to_string(kMinBytes) + " to " + std::to_string(kMaxBytes) + " random bytes, it holds " +
                 std::to_string(st.st_size);
        return false;
    }
    CryptoPP::SecByteBlock key(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.Get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "could not be read whole";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    AddBytes(key.data(), key.size());
    return true;
}

void MulticastKey::AddBytes(const uint8_t* bytes, size_t length) {
    if (!m_macs) m_macs = std::make_shared<Macs>();
    std::lock_guard<std::mutex> g(m_macs->lock);
    m_macs->macs.push_back(std::make_unique<CryptoPP::HMAC<CryptoPP::SHA256>>(bytes, length));
}

size_t MulticastKey::Keys() const {
    if (!m_macs) return 0;
    std::lock_guard<std::mutex> g(m_macs->lock);
    return m_macs->macs.size();
}

void MulticastKey::Sign(std::initializer_list<Piece> pieces, uint8_t tag[kTagBytes]) const {
    std::lock_guard<std::mutex> g(m_macs->lock);
    Tag(*m_macs->macs.front(), pieces, tag);
}

bool MulticastKey::Verify(std::initializer_list<Piece> pieces, const uint8_t tag[kTagBytes]) const {
    std::lock_guard<std::mutex> g(m_macs->lock);
    for (const auto& mac : m_macs->macs) {
        uint8_t expected[kTagBytes];
        Tag(*mac, pieces, expected);
        if (CryptoPP::VerifyBufsEqual(expected, tag, kTagBytes)) return true;
    }
    return false;
}

}  // namespace qzmd
