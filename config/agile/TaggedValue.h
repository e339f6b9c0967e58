#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace AgileNS {

// A configuration value: empty, bool, 32-bit integer or string. A bool keeps its raw 16-bit
// word (true is -1, false 0), so a true written as another number by a foreign writer shows as
// false, as it does in the files.
class TaggedValue {
public:
    enum class Kind : uint8_t { Empty, Bool, Int, String };

    TaggedValue() = default;
    static TaggedValue FromBool(bool v) { return FromBoolWord(v ? -1 : 0); }
    static TaggedValue FromBoolWord(int16_t word) {
        TaggedValue t;
        t.m_kind = Kind::Bool;
        t.m_int = word;
        return t;
    }
    static TaggedValue FromInt(int32_t v) {
        TaggedValue t;
        t.m_kind = Kind::Int;
        t.m_int = v;
        return t;
    }
    static TaggedValue FromString(std::string v) {
        TaggedValue t;
        t.m_kind = Kind::String;
        t.m_text = std::move(v);
        return t;
    }

    Kind GetKind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == Kind::Empty; }
    // Only meaningful for the matching kind.
    int16_t BoolWord() const { return static_cast<int16_t>(m_int); }
    bool BoolValue() const { return BoolWord() == -1; }
    int32_t IntValue() const { return m_int; }
    const std::string& StringValue() const { return m_text; }

    void Clear() { *this = TaggedValue(); }

private:
    Kind m_kind = Kind::Empty;
    int32_t m_int = 0;
    std::string m_text;
};

}  // namespace AgileNS
