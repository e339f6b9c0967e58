#pragma once
#include <cstdint>
#include <string>

#include "stream/CoreClass.h"
#include "stream/DoesNotSupportFaster.h"

namespace qz_core_ns {

// A diagnostics message of one line of text (class code 195); no fast form.
class CoreDiag : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::CoreClass> {
public:
    CoreDiag() = default;
    explicit CoreDiag(const std::string& text) : msg(text) {}
    ~CoreDiag() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    std::string msg;
};

// The kinds of login (999 "QZ_LOGIN_MIN" to 1003 "QZ_LOGIN_AUTH").
class AEnum_LoginTypes {
public:
    AEnum_LoginTypes(int32_t v = 999) : value(v) {}
    static std::string AsString(int32_t v);
    std::string AsString() const { return AsString(value); }
    int32_t value;
};

// The account types of a login (0 to 21; 0 has no name).
class AEnum_Account {
public:
    AEnum_Account(int32_t v = 0) : value(v) {}
    explicit operator int32_t() const { return value; }
    static std::string AsString(int32_t v);
    std::string AsString() const { return AsString(value); }
    int32_t value;
};

}  // namespace qz_core_ns
