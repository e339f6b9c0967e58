#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "config/agile/TaggedValue.h"

namespace AgileNS {

// The type of a declared configuration key: which values it accepts and their text forms.
class TypeSpecBase {
public:
    virtual ~TypeSpecBase() = default;
    virtual bool IsValid(const TaggedValue& value) const = 0;
    // False (output untouched) when the value has another kind.
    virtual bool ToString(const TaggedValue& value, std::string& out) const = 0;
    // False (output untouched) when the text does not convert. Limits are not applied here.
    virtual bool FromString(const std::string& text, TaggedValue& out) const = 0;
    // 0 integer, 1 bool, 2 string.
    virtual int TypeCode() const = 0;
    virtual const char* TypeName() const = 0;
};

class IntTypeSpec : public TypeSpecBase {
public:
    void SetMinLimit(int32_t v) {
        minLimit = v;
        hasMinLimit = true;
    }
    void SetMaxLimit(int32_t v) {
        maxLimit = v;
        hasMaxLimit = true;
    }
    bool HasMinLimit() const { return hasMinLimit; }
    bool HasMaxLimit() const { return hasMaxLimit; }
    int32_t MinLimit() const { return minLimit; }
    int32_t MaxLimit() const { return maxLimit; }

    bool IsValid(const TaggedValue& value) const override;
    bool ToString(const TaggedValue& value, std::string& out) const override;
    bool FromString(const std::string& text, TaggedValue& out) const override;
    int TypeCode() const override { return 0; }
    const char* TypeName() const override { return "int"; }

private:
    int32_t minLimit = 0;
    int32_t maxLimit = 0;
    bool hasMinLimit = false;
    bool hasMaxLimit = false;
};

class BoolTypeSpec : public TypeSpecBase {
public:
    bool IsValid(const TaggedValue& value) const override;
    bool ToString(const TaggedValue& value, std::string& out) const override;
    bool FromString(const std::string& text, TaggedValue& out) const override;
    int TypeCode() const override { return 1; }
    const char* TypeName() const override { return "bool"; }
};

class StringTypeSpec : public TypeSpecBase {
public:
    bool IsValid(const TaggedValue& value) const override;
    bool ToString(const TaggedValue& value, std::string& out) const override;
    bool FromString(const std::string& text, TaggedValue& out) const override;
    int TypeCode() const override { return 2; }
    const char* TypeName() const override { return "string"; }
};

// The integer text rule of the configuration files: an optional "-", then decimal digits only
// (none gives 0), within the 32-bit range. Used for values, limits, enumeration values and
// relationship pairs.
bool ParseConfigInt(const std::string& text, int32_t& out);

// The bool words, compared in lower case: true/t/1/yes/on and false/f/0/no/off.
bool ParseConfigBool(const std::string& text, bool& out);

}  // namespace AgileNS
