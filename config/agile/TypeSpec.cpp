#include "config/agile/TypeSpec.h"

#include <cctype>

namespace AgileNS {

bool ParseConfigInt(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) return false;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseConfigBool(const std::string& text, bool& out) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "true" || lower == "t" || lower == "1" || lower == "yes" || lower == "on") {
        out = true;
        return true;
    }
    if (lower == "false" || lower == "f" || lower == "0" || lower == "no" || lower == "off") {
        out = false;
        return true;
    }
    return false;
}

bool IntTypeSpec::IsValid(const TaggedValue& value) const {
    if (value.GetKind() != TaggedValue::Kind::Int) return false;
    if (hasMinLimit && value.IntValue() < minLimit) return false;
    if (hasMaxLimit && value.IntValue() > maxLimit) return false;
    return true;
}

bool IntTypeSpec::ToString(const TaggedValue& value, std::string& out) const {
    if (value.GetKind() != TaggedValue::Kind::Int) return false;
    out = std::to_string(value.IntValue());
    return true;
}

bool IntTypeSpec::FromString(const std::string& text, TaggedValue& out) const {
    int32_t v = 0;
    if (!ParseConfigInt(text, v)) return false;
    out = TaggedValue::FromInt(v);
    return true;
}

bool BoolTypeSpec::IsValid(const TaggedValue& value) const { return value.GetKind() == TaggedValue::Kind::Bool; }

bool BoolTypeSpec::ToString(const TaggedValue& value, std::string& out) const {
    if (value.GetKind() != TaggedValue::Kind::Bool) return false;
    out = value.BoolValue() ? "true" : "false";
    return true;
}

bool BoolTypeSpec::FromString(const std::string& text, TaggedValue& out) const {
    bool v = false;
    if (!ParseConfigBool(text, v)) return false;
    out = TaggedValue::FromBool(v);
    return true;
}

bool StringTypeSpec::IsValid(const TaggedValue& value) const {
    return value.GetKind() == TaggedValue::Kind::String;
}

bool StringTypeSpec::ToString(const TaggedValue& value, std::string& out) const {
    if (value.GetKind() != TaggedValue::Kind::String) return false;
    out = value.StringValue();
    return true;
}

bool StringTypeSpec::FromString(const std::string& text, TaggedValue& out) const {
    out = TaggedValue::FromString(text);
    return true;
}

}  // namespace AgileNS
