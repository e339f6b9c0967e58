#include "stream/StreamTunnelledObject.h"

#include <memory>

#include "coreutils/log/ReusableStringStream.h"

#include "stream/DOVFactoryRegistry.h"

namespace qz_stream_ns {

namespace {

// The calling thread's reusable buffer for pouches (null when it cannot be had); a nested
// pouch finds it in use and takes a buffer of its own.
FastStreamBuffer* ThreadPouchBuffer() {
    FastStreamBuffer* buffer = nullptr;
    return NTLSStorage::TLSItem<FastStreamBuffer>::Instance().GetOrCreate(&buffer) ? buffer : nullptr;
}

// Pouches inside pouches are read recursively; a payload that nests them deeper than any
// carrier of the system does is refused instead of exhausting the stack.
constexpr int kMaxPouchDepth = 32;
thread_local int t_pouchDepth = 0;

struct DepthGuard {
    DepthGuard() {
        if (t_pouchDepth >= kMaxPouchDepth) throw StreamUnderflow("tunnelled pouch nested too deeply");
        ++t_pouchDepth;
    }
    ~DepthGuard() { --t_pouchDepth; }
};

struct EmptyOnExit {
    FastStreamBuffer& buffer;
    ~EmptyOnExit() { buffer.Empty(); }
};

void WritePouch(StreamContext& ctx, const char* name, Streamable& payload) {
    Protocol* proto = ctx.GetProtocol();
    if (proto != nullptr && (proto->format() == 1 || proto->format() == 2)) {
        std::unique_ptr<Protocol> clone(proto->Clone());
        clone->Reset();
        NTLSStorage::reusable_stringstream text;
        {
            StreamContext inner(text, *clone);
            inner.WriteStreamable(name, payload);
            if (inner.CarriesSecret()) ctx.NoteSecret();
        }
        ctx.WriteString("tunnelled pouch", text.str());
        return;
    }
    FastStreamBuffer* buffer = ThreadPouchBuffer();
    std::unique_ptr<FastStreamBuffer> own;
    if (buffer == nullptr || buffer->Length() != 0) {
        own = std::make_unique<FastStreamBuffer>(1024, true);
        buffer = own.get();
    }
    EmptyOnExit emptied{*buffer};
    {
        StreamContext inner(*buffer, true);
        inner.WriteStreamable("*pStreamable", payload);
        // A secret of the payload is one of the message that carries it.
        if (inner.CarriesSecret()) ctx.NoteSecret();
    }
    const int32_t length = static_cast<int32_t>(buffer->Length());
    if (proto != nullptr) {
        proto->InsertInteger("size", "int", true, 4, &length, true, true);
        proto->InsertBlock("*pFastStreamBuffer", buffer->Data(), buffer->Length());
        return;
    }
    ctx.WriteIntCompressed("*pFastStreamBuffer", length);
    ctx.PutBytes(buffer->Data(), buffer->Length());
}

}  // namespace

void StreamTunnelledObject(StreamContext& ctx, int mode, const char* name, Streamable*& payload, bool owns) {
    if (mode == kStreamWrite) {
        if (payload == nullptr) {
            ctx.WriteUIntCompressed("tunnelled pouch", 0);
            return;
        }
        WritePouch(ctx, name, *payload);
        return;
    }
    if (owns) {
        delete payload;
        payload = nullptr;
    }
    std::string bytes;
    ctx.ReadString(bytes);
    if (bytes.empty()) return;
    FastStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamContext inner(buffer, false);
    FactoryCreatedObject created;
    {
        DepthGuard depth;
        struct SecretOnExit {
            StreamContext& inner;
            StreamContext& outer;
            ~SecretOnExit() {
                if (inner.CarriesSecret()) outer.NoteSecret();
            }
        } secret{inner, ctx};
        created = DOVFactoryRegistry::CreateFromStream(inner);
    }
    if (owns) {
        payload = created.Detach();
        return;
    }
    struct ReleaseOnExit {
        FactoryCreatedObject& created;
        ~ReleaseOnExit() { created.Release(); }
    } release{created};
    // Without a payload of its own a carrier that does not own one has nowhere to keep the
    // record; it is discarded.
    if (payload != nullptr) payload->AssignFrom(*created.Object());
}

}  // namespace qz_stream_ns
