#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/DHCipher.h"
#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

namespace qz_core_ns {

namespace detail {
struct DHParamBlockCopyableBase {
    int32_t iExchange;
    uint32_t iIPAddr;
    int32_t iPubKeyLen;
    int32_t iPGParamsLen;
    uint8_t szPubKey[kDHPublicKeyCapacity];
    char szPGParams[kDHParamTextCapacity];
};
static_assert(sizeof(DHParamBlockCopyableBase) == 656);
static_assert(offsetof(DHParamBlockCopyableBase, szPubKey) == 16);
static_assert(offsetof(DHParamBlockCopyableBase, szPGParams) == 144);
}  // namespace detail

// One side's published Diffie-Hellman group and public key (class code 105).
class DHParam : public qz_stream_ns::CoreClass,
                public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::DHParamBlockCopyableBase> {
public:
    DHParam() = default;
    DHParam(const DHParam& other);
    DHParam& operator=(const DHParam& other);
    ~DHParam() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    // The lengths as a peer sent them are only used when they fit their fields.
    bool HasUsableLengths() const;

    std::string domainName;
};

// Whether login data can be enciphered for the peer that published these parameters (as
// DHCanEncipherFor finds); parameters without a public key only where login data may travel in
// the clear (AllowClearLoginData), as it then does. Why not, when it cannot.
bool UsablePeerParams(const DHParam& params, std::string& why);

// The process-wide switch "AConfig.Core.Palv.Palvoren.UseEnhancedDHParam": read once on
// first use, off when the key is absent. Both sides of a link must use the same setting.
inline constexpr const char* kUseEnhancedDHParamKey = "AConfig.Core.Palv.Palvoren.UseEnhancedDHParam";
bool UseEnhancedDHParam();
// Replaces the value read (for a program that sets it from elsewhere, and for tests).
void SetUseEnhancedDHParam(bool enhanced);

}  // namespace qz_core_ns
