#pragma once
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace qz_stream_ns {

class StreamContext;
class FasterStreamContext;
class VerClsId;

// Stream modes of Stream(): the system writes with 1 and reads with 0.
inline constexpr int kStreamRead = 0;
inline constexpr int kStreamWrite = 1;

// The root of every record and of every value that travels inside one. One operation,
// Stream, serves both directions; the class header is written or read once per context.
class Streamable {
public:
    // Thrown by AssignFrom when the two objects are of different classes.
    class incompatible : public std::exception {
    public:
        const char* what() const noexcept override { return "Streamable::incompatible"; }
    };

    Streamable() = default;
    Streamable(const Streamable&) = default;
    Streamable& operator=(const Streamable&) = default;

    virtual ~Streamable() = default;
    virtual StreamContext& Stream(StreamContext& ctx, int mode);
    virtual bool WriteHeader(StreamContext& ctx);
    virtual VerClsId GetVerClsId() const;
    virtual void Clear();
    virtual void FasterRead(FasterStreamContext& ctx);
    virtual void FasterWrite(FasterStreamContext& ctx);

    // A new object of the same class and content, made by writing and reading back this
    // object; the caller owns it (dispose through DOVFactoryRegistry::DestroyObject).
    Streamable* Clone() const;
    // Makes this object a copy of the source by streaming; incompatible for another class.
    void AssignFrom(const Streamable& source);
};

// Values streamed without a class header of their own.
class RawStreamable : public Streamable {
public:
    ~RawStreamable() override = default;
    StreamContext& Stream(StreamContext& ctx, int mode) override;
};

// Name of the class identity a reader starts with; kept in any identity read with a
// non-zero code, which carries no name on the wire.
inline constexpr const char* kInvalidClassName = "**INVALID CLASS NAME**";

class VerClsIdBase {
public:
    // Code 0 and the name "**INVALID CLASS NAME**" (kept as a flag: the placeholder costs no
    // allocation on the receive path).
    VerClsIdBase() = default;
    VerClsIdBase(uint16_t code, std::string name)
        : m_pName(name.empty() ? nullptr : std::make_unique<std::string>(std::move(name))), m_code(code), m_bPlaceholder(false) {}
    // A name that lives as long as the program (a literal): kept as a pointer, so that the
    // class identity of a record is made and copied without copying its name.
    struct StaticName {};
    VerClsIdBase(StaticName, uint16_t code, const char* name) : m_static(name), m_code(code), m_bPlaceholder(false) {}
    VerClsIdBase(const VerClsIdBase& other)
        : m_pName(other.m_pName ? std::make_unique<std::string>(*other.m_pName) : nullptr),
          m_static(other.m_static),
          m_code(other.m_code),
          m_bPlaceholder(other.m_bPlaceholder) {}
    VerClsIdBase& operator=(const VerClsIdBase& other) {
        if (this != &other) {
            m_pName = other.m_pName ? std::make_unique<std::string>(*other.m_pName) : nullptr;
            m_static = other.m_static;
            m_code = other.m_code;
            m_bPlaceholder = other.m_bPlaceholder;
        }
        return *this;
    }

    uint16_t GetClassCode() const { return m_code; }
    // The code as read from a header; the name stays as it was (the placeholder for a
    // default identity).
    void SetCodeFromWire(uint16_t code) { m_code = code; }
    // The name; an empty name is first filled from the class registry by code.
    const std::string& GetClassName() const;

protected:
    // The name when it is not a literal, or once it has been asked for; null while empty.
    mutable std::unique_ptr<std::string> m_pName;
    const char* m_static = nullptr;
    uint16_t m_code = 0;
    bool m_bPlaceholder = true;
};

// A class identity: the 16-bit class code (0: the class is known by its name) and the name.
class VerClsId : public RawStreamable, public VerClsIdBase {
public:
    VerClsId() = default;
    explicit VerClsId(uint16_t code) : VerClsIdBase(code, std::string()) {}
    VerClsId(uint16_t code, std::string name) : VerClsIdBase(code, std::move(name)) {}
    VerClsId(StaticName tag, uint16_t code, const char* name) : VerClsIdBase(tag, code, name) {}
    VerClsId(StaticName, uint16_t code, const std::string& name) : VerClsIdBase(code, name) {}

    // Equal codes, and for code 0 equal names.
    bool Equals(const VerClsId& other) const {
        return m_code == other.m_code && (m_code != 0 || GetClassName() == other.GetClassName());
    }

    StreamContext& Stream(StreamContext& ctx, int mode) override;
    VerClsId GetVerClsId() const override;
    void FasterRead(FasterStreamContext& ctx) override;
    void FasterWrite(FasterStreamContext& ctx) override;
};

// A class version: major and minor, one byte each; version code major * 100 + minor.
class ClsVersion : public RawStreamable {
public:
    ClsVersion() = default;
    ClsVersion(uint8_t major, uint8_t minor) : m_major(major), m_minor(minor), m_code(major * 100u + minor) {}

    uint8_t Major() const { return m_major; }
    uint8_t Minor() const { return m_minor; }
    // The code as read from the wire (it may not fit two bytes) or as built.
    uint32_t VersionCode() const { return m_code; }

    StreamContext& Stream(StreamContext& ctx, int mode) override;
    VerClsId GetVerClsId() const override;
    void FasterRead(FasterStreamContext& ctx) override;
    void FasterWrite(FasterStreamContext& ctx) override;

private:
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    uint32_t m_code = 0;
};

inline constexpr uint32_t kMessageStreamVersion = 700;
inline constexpr uint32_t kFastFormVersion = 800;

// The 4-byte stream tag with its pending flags.
struct DovTag {
    uint8_t writePending = 1;
    uint8_t readPending = 1;
    char bytes[4] = {'D', 'O', 'V', 0};

    void Init() {
        writePending = 1;
        readPending = 1;
        bytes[0] = 'D';
        bytes[1] = 'O';
        bytes[2] = 'V';
        bytes[3] = static_cast<char>(HostByteOrder());
    }
    // 1 on a little-endian host.
    static constexpr uint8_t HostByteOrder() { return std::endian::native == std::endian::little ? 1 : 0; }
};

}  // namespace qz_stream_ns

// Defines the class identity of a record, made afresh on each call (a code and a pointer to
// the name literal, no allocation). An empty name is filled from the class registry when it is asked for.
#define QZ_DEFINE_VERCLSID(Class, code, name)                                    \
    ::qz_stream_ns::VerClsId Class::GetVerClsId() const {                          \
        return ::qz_stream_ns::VerClsId(::qz_stream_ns::VerClsId::StaticName{},        \
                                        static_cast<uint16_t>(code), name);        \
    }
