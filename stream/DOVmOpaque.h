#pragma once
#include <string>

#include "stream/Streamable.h"

namespace qz_stream_ns {

// A record that carries an uninterpreted byte string (class code 2).
class DOVmOpaque : public Streamable {
public:
    DOVmOpaque() = default;
    DOVmOpaque(const void* bytes, size_t length) : m_payload(static_cast<const char*>(bytes), length) {}
    ~DOVmOpaque() override;

    StreamContext& Stream(StreamContext& ctx, int mode) override;
    VerClsId GetVerClsId() const override;
    // The payload stays.
    void Clear() override {}

    const std::string& Payload() const { return m_payload; }
    std::string& Payload() { return m_payload; }

private:
    std::string m_payload;
};

}  // namespace qz_stream_ns
