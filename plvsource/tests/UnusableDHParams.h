#pragma once
// Diffie-Hellman parameters that no login data can be enciphered with, each made from a peer's
// good ones, and the line the server refuses each with as it arrives.
#include <cryptopp/asn.h>
#include <cryptopp/dh.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/DHParams.h"

namespace palvoren_testing {

struct UnusableDHParams {
    const char* name;  // also the domain name of the record
    std::function<void(qz_core_ns::DHParam&)> spoil;
    const char* refusal;  // what the refusal line says of it
};

namespace detail {

// A group's modulus p as the key bytes of its length (big-endian, zero-padded).
inline std::string ModulusBytes(const std::string& groupText, size_t length) {
    std::string der;
    CryptoPP::StringSource(groupText, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    CryptoPP::DH dh;
    CryptoPP::StringSource source(der, true);
    dh.AccessGroupParameters().BERDecode(source);
    std::string bytes(length, '\0');
    dh.GetGroupParameters().GetModulus().Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), length);
    return bytes;
}

// The hex text of a well-formed 1024-bit group whose modulus is no prime (2^1024 - 1).
inline std::string CompositeGroupText() {
    const CryptoPP::Integer p = CryptoPP::Integer::Power2(1024) - CryptoPP::Integer::One();
    std::string der;
    CryptoPP::StringSink sink(der);
    CryptoPP::DERSequenceEncoder sequence(sink);
    p.DEREncode(sequence);
    CryptoPP::Integer::Two().DEREncode(sequence);
    sequence.MessageEnd();
    std::string text;
    CryptoPP::StringSource(der, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(text), true));
    return text;
}

inline void SetKey(qz_core_ns::DHParam& p, const std::string& key) {
    std::memset(p.BlockData().szPubKey, 0, sizeof p.BlockData().szPubKey);
    std::memcpy(p.BlockData().szPubKey, key.data(), key.size());
    p.BlockData().iPubKeyLen = static_cast<int32_t>(key.size());
}

inline void SetGroup(qz_core_ns::DHParam& p, const std::string& text) {
    std::memset(p.BlockData().szPGParams, 0, sizeof p.BlockData().szPGParams);
    std::memcpy(p.BlockData().szPGParams, text.data(), text.size());
    p.BlockData().iPGParamsLen = static_cast<int32_t>(text.size());
}

}  // namespace detail

inline constexpr const char* kBeyondTheirFields = "lengths beyond their fields";

// A group text that does not decode, keys the group refuses (0, p, 1) or of another length than
// the group's, a composite modulus, no key, no group, neither, lengths beyond their fields.
inline std::vector<UnusableDHParams> UnusableDHParamCases(const qz_core_ns::DHParam& good) {
    using detail::SetGroup;
    using detail::SetKey;
    const size_t keyLength = static_cast<size_t>(good.BlockData().iPubKeyLen);
    const std::string group(good.BlockData().szPGParams, static_cast<size_t>(good.BlockData().iPGParamsLen));
    std::string one(keyLength, '\0');
    one.back() = 1;
    const std::string modulus = detail::ModulusBytes(group, keyLength);
    return {
        {"GARBAGE", [](qz_core_ns::DHParam& p) { SetGroup(p, "THIS IS NO GROUP AT ALL"); }, "cannot encipher"},
        {"ZEROKEY", [keyLength](qz_core_ns::DHParam& p) { SetKey(p, std::string(keyLength, '\0')); }, "cannot encipher"},
        {"KEYISP", [modulus](qz_core_ns::DHParam& p) { SetKey(p, modulus); }, "cannot encipher"},
        {"KEYISONE", [one](qz_core_ns::DHParam& p) { SetKey(p, one); }, "cannot encipher"},
        {"COMPOSITE", [](qz_core_ns::DHParam& p) { SetGroup(p, detail::CompositeGroupText()); }, "cannot encipher"},
        {"SHORTKEY", [](qz_core_ns::DHParam& p) { SetKey(p, std::string(10, '\x07')); }, "cannot encipher"},
        {"NOKEY", [](qz_core_ns::DHParam& p) { SetKey(p, std::string()); }, "cannot encipher (no public key)"},
        {"NOGROUP", [](qz_core_ns::DHParam& p) { SetGroup(p, std::string()); }, "cannot encipher (no group)"},
        {"MISSING",
         [](qz_core_ns::DHParam& p) {
             SetGroup(p, std::string());
             SetKey(p, std::string());
         },
         "cannot encipher (no group)"},
        {"OVERSIZED", [](qz_core_ns::DHParam& p) { p.BlockData().iPGParamsLen = 513; }, kBeyondTheirFields},
    };
}

// The line that refuses the case's record from the peer (as the line names it, e.g. "login
// server 10.0.0.9") at the address.
inline std::string UnusableDHParamsLine(const UnusableDHParams& c, const std::string& peer, const std::string& address) {
    if (std::string(c.refusal) == kBeyondTheirFields)
        return "QZ_DH_REPLY from " + address + " with lengths beyond their fields";
    return "QZ_DH_REPLY of " + peer + ", domain " + c.name + ", refused: its parameters " + c.refusal;
}

}  // namespace palvoren_testing
