#pragma once
// Stored logins of traders at an exchange, with the trader's exchange password enciphered
// (class codes 243 and 245). The record classes are private to their source file: they are
// only ever rebuilt from a record stream through the class registry, and only read. Reading a
// login deciphers its password with the key of this host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LoginReq.h"

namespace qz_core_ns {

inline constexpr uint16_t kExchangeTraderLoginCode = 243;
inline constexpr uint16_t kExchangeTraderLoginsCode = 245;

// Names a file holding a site's own key (24 key bytes then 8 bytes of initialisation vector,
// 32 bytes in all, mode 0640 or stricter). Not set: the key derived from the host's address.
inline constexpr const char* kTraderLoginKeyFileSetting = "AConfig.Core.Palvoren.TraderLoginKeyFile";

struct TraderLoginKey {
    uint8_t key[24] = {};
    uint8_t iv[8] = {};
};

// The key derived from an IPv4 address (network byte order) alone: the key is the address's
// dotted text repeated over its 24 bytes, the vector the 4 address bytes repeated over 8.
TraderLoginKey DeriveTraderLoginKey(uint32_t address);
// The key of this host: the site's key file when the setting names one, else the derivation
// from the address. False (the reason logged) when the named file is missing, too open or
// not 32 bytes long.
bool GetTraderLoginKey(uint32_t address, TraderLoginKey& key);

// What a rebuilt login or set of logins shows of itself.
class ExchangeTraderLoginView {
public:
    virtual ~ExchangeTraderLoginView() = default;
    virtual const LoginReq& Login() const = 0;
    virtual const std::vector<uint8_t>& EncryptedPassword() const = 0;
};
class ExchangeTraderLoginsView {
public:
    virtual ~ExchangeTraderLoginsView() = default;
    virtual std::vector<std::string> Keys() const = 0;
    // Null when the key is not in the set.
    virtual const ExchangeTraderLoginView* Find(const std::string& key) const = 0;
};

}  // namespace qz_core_ns
