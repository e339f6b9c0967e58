#include "stream/Streamable.h"

#include <memory>

#include "stream/DOVFactoryRegistry.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"

namespace qz_stream_ns {

// ---- Streamable ----

StreamContext& Streamable::Stream(StreamContext& ctx, int mode) {
    if (ctx.IsHeaderDone()) return ctx;
    if (mode == kStreamWrite) {
        Streamable::WriteHeader(ctx);
        return ctx;
    }
    const VerClsId expected = GetVerClsId();
    uint16_t code = 0;
    if (expected.GetClassCode() != 0 && ctx.ReadClassHeaderBytes(code)) {
        // The usual header (tag, a code, version 700) taken in one step.
        ctx.SetHeaderDone(true);
        if (code == expected.GetClassCode()) return ctx;
        VerClsId read;
        read.SetCodeFromWire(code);
        throw ClassMismatch(expected, read);
    }
    VerClsId read;
    ClsVersion version;
    ctx.ReadClassHeader(read, version);
    if (!read.Equals(expected)) throw ClassMismatch(expected, read);
    return ctx;
}

bool Streamable::WriteHeader(StreamContext& ctx) {
    if (ctx.IsHeaderDone()) return true;
    VerClsId id = GetVerClsId();
    ctx.SetHeaderDone(true);
    if (id.GetClassCode() != 0 && ctx.WriteClassHeaderBytes(id.GetClassCode())) return true;
    ClsVersion version(7, 0);
    ctx.WriteHeaderPart("verClsId", id);
    ctx.WriteHeaderPart("clsVersion", version);
    return true;
}

VerClsId Streamable::GetVerClsId() const { return VerClsId(VerClsId::StaticName{}, 0, "qz_stream_ns::Streamable"); }

void Streamable::Clear() {}

void Streamable::FasterWrite(FasterStreamContext& ctx) {
    if (ctx.m_bHeaderDone) return;
    ctx.m_bHeaderDone = true;
    FastStreamBuffer& buffer = ctx.Buffer();
    if (ctx.Tag().writePending) {
        if (4 > buffer.Capacity() - buffer.Length() && !buffer.Grow(4)) throw StreamOverflow(kTagWriteFailed);
        buffer.Write(ctx.Tag().bytes, 4);
        ctx.Tag().writePending = 0;
    }
    VerClsId id = GetVerClsId();
    id.FasterWrite(ctx);
    ClsVersion version(8, 0);
    version.FasterWrite(ctx);
}

void Streamable::FasterRead(FasterStreamContext& ctx) {
    if (ctx.m_bHeaderDone) return;
    ctx.m_bHeaderDone = true;
    if (ctx.Tag().readPending) {
        ctx.ReadBytes(ctx.Tag().bytes, 4);
        if (ctx.Tag().bytes[0] != 'D' || ctx.Tag().bytes[1] != 'O' || ctx.Tag().bytes[2] != 'V')
            throw StreamUnderflow(kTagMissing);
        ctx.Tag().readPending = 0;
    }
    VerClsId read;
    read.FasterRead(ctx);
    const VerClsId expected = GetVerClsId();
    if (!read.Equals(expected)) throw ClassMismatch(expected, read);
    ClsVersion version;
    if (!ctx.m_bVersionRead) {
        version.FasterRead(ctx);
        if (version.VersionCode() != kFastFormVersion) throw WrongProtocolVersion(read, version);
    }
}

Streamable* Streamable::Clone() const {
    FastStreamBuffer buffer(1024, true);
    StreamContext ctx(buffer, true);
    ctx.WriteStreamable("*this", const_cast<Streamable&>(*this));
    ctx.Reset();
    return DOVFactoryRegistry::CreateFromStream(ctx).Detach();
}

void Streamable::AssignFrom(const Streamable& source) {
    if (!GetVerClsId().Equals(source.GetVerClsId())) throw incompatible();
    if (&source == this) return;
    FastStreamBuffer buffer(1024, true);
    StreamContext ctx(buffer, true);
    ctx.WriteStreamable("rhs", const_cast<Streamable&>(source));
    ctx.Reset();
    ctx.ReadRecord(*this);
}

// ---- RawStreamable ----

StreamContext& RawStreamable::Stream(StreamContext& ctx, int) { return ctx; }

// ---- VerClsId ----

const std::string& VerClsIdBase::GetClassName() const {
    static const std::string placeholder(kInvalidClassName);
    static const std::string empty;
    if (m_bPlaceholder) return placeholder;
    if (!m_pName && m_static != nullptr && *m_static != '\0') m_pName = std::make_unique<std::string>(m_static);
    if (!m_pName) {
        std::string registered;
        if (!DOVFactoryRegistry::NameForCode(m_code, registered) || registered.empty()) return empty;
        m_pName = std::make_unique<std::string>(std::move(registered));
    }
    return *m_pName;
}

StreamContext& VerClsId::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        ctx.WriteUShort("Class Code", m_code);
        if (m_code == 0) ctx.WriteString("Class Name", m_bPlaceholder ? std::string() : GetClassName());
    } else {
        ctx.ReadUShort(m_code);
        if (m_code == 0) {
            std::string name;
            ctx.ReadString(name);
            m_pName = name.empty() ? nullptr : std::make_unique<std::string>(std::move(name));
            m_static = nullptr;
            m_bPlaceholder = false;
        }
    }
    return ctx;
}

VerClsId VerClsId::GetVerClsId() const { return VerClsId(VerClsId::StaticName{}, 0, "qz_stream_ns::VerClsId"); }

void VerClsId::FasterWrite(FasterStreamContext& ctx) { ctx.WriteValue(m_code); }
void VerClsId::FasterRead(FasterStreamContext& ctx) { ctx.ReadValue(m_code); }

// ---- ClsVersion ----

StreamContext& ClsVersion::Stream(StreamContext& ctx, int mode) {
    if (mode == kStreamWrite) {
        ctx.WriteUIntCompressed("ClsVersion code", m_major * 100u + m_minor);
    } else {
        uint32_t code = 0;
        ctx.ReadUIntCompressed(code);
        m_code = code;
        m_major = static_cast<uint8_t>(code / 100);
        m_minor = static_cast<uint8_t>(code % 100);
    }
    return ctx;
}

VerClsId ClsVersion::GetVerClsId() const { return VerClsId(VerClsId::StaticName{}, 0, "qz_stream_ns::ClsVersion"); }

void ClsVersion::FasterWrite(FasterStreamContext& ctx) {
    if (ctx.m_bVersionWritten) return;
    ctx.m_bVersionWritten = true;
    ctx.WriteValue(m_major);
    ctx.WriteValue(m_minor);
}

void ClsVersion::FasterRead(FasterStreamContext& ctx) {
    if (ctx.m_bVersionRead) return;
    ctx.m_bVersionRead = true;
    uint8_t bytes[2];
    ctx.ReadBytes(bytes, 2);
    m_major = bytes[0];
    m_minor = bytes[1];
    m_code = m_major * 100u + m_minor;
}

}  // namespace qz_stream_ns
