#pragma once
// The site's key of the multicast road: read from files the daemon alone may read, it signs
// every PGM packet the daemon sends (HMAC-SHA-256, cut to kTagBytes) and proves the packets it
// takes. While a site changes keys a daemon holds two: it signs with the first and takes
// packets signed with either. The key's bytes are never shown. Copies share the keys; any
// thread may sign and verify.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace qzmd {

class MulticastKey {
public:
    static constexpr size_t kMinBytes = 32;
    static constexpr size_t kMaxBytes = 4096;
    static constexpr size_t kMaxKeys = 2;
    static constexpr size_t kTagBytes = 16;

    // Reads one more key from a file: a regular file of kMinBytes to kMaxBytes, owned by this
    // process's user and readable by no one but that user and (mode 0640) a group of this
    // process. False with the reason, naming the file but nothing of its bytes.
    bool AddFile(const std::string& path, std::string* error);
    // A key given as bytes (tests and benchmarks).
    void AddBytes(const uint8_t* bytes, size_t length);
    // The keys are made with their first one: no lock is needed to tell that there are none.
    bool Empty() const { return !m_macs; }
    size_t Keys() const;

    // One packet's bytes as its tag covers them: the pieces in order.
    struct Piece {
        const uint8_t* bytes;
        size_t length;
    };
    // The tag of the pieces under the first key.
    void Sign(std::initializer_list<Piece> pieces, uint8_t tag[kTagBytes]) const;
    // Whether the tag is that of the pieces under any of the keys.
    bool Verify(std::initializer_list<Piece> pieces, const uint8_t tag[kTagBytes]) const;

private:
    struct Macs;  // a keyed HMAC of each key, ready for the next packet
    std::shared_ptr<Macs> m_macs;
};

}  // namespace qzmd
