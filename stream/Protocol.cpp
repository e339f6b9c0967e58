#include "stream/Protocol.h"

#include <ios>

namespace qz_stream_ns {

Protocol::~Protocol() = default;

std::streambuf* Protocol::SetStreamBuffer(std::streambuf* buffer) {
    std::streambuf* previous = m_pStreamBuffer;
    m_pStreamBuffer = buffer;
    return previous;
}

std::streambuf* Protocol::GetStreamBuffer() const { return m_pStreamBuffer; }
void Protocol::SetOption(int option) { m_option = option; }
void Protocol::OnReset() {}

void Protocol::Reset() {
    OnReset();
    if (m_pStreamBuffer != nullptr) m_pStreamBuffer->pubseekpos(0, std::ios_base::in | std::ios_base::out);
}

uint64_t Protocol::Tell() {
    if (m_pStreamBuffer == nullptr) return 0;
    const auto pos = m_pStreamBuffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
    return pos < 0 ? 0 : static_cast<uint64_t>(static_cast<std::streamoff>(pos));
}

uint64_t Protocol::SeekTo(uint64_t position) {
    if (m_pStreamBuffer == nullptr) return 0;
    m_pStreamBuffer->pubseekpos(static_cast<std::streamoff>(position), std::ios_base::in | std::ios_base::out);
    return position;
}

void Protocol::Annotate(const std::string&) {}

void Protocol::InsertSizePrelude(uint32_t size) { InsertInteger("size prelude", "size_t", false, 4, &size, true, true); }

void Protocol::ExtractSizePrelude(uint32_t* size) { ExtractInteger(false, 4, size, true, true); }

void Protocol::BeginObject(const char*, const Streamable&) {}
void Protocol::Notify(int, const void*) {}
void Protocol::BeginReadObject(Streamable&) {}
void Protocol::EndObject() {}

}  // namespace qz_stream_ns
