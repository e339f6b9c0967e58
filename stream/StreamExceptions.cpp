#include "stream/StreamExceptions.h"

#include "stream/Streamable.h"

namespace qz_stream_ns {

namespace {
std::string WithPrefix(const std::string& text, const char* prefix, const char* withColon) {
    if (text.rfind(prefix, 0) == 0) return text;
    return withColon + text;
}
}  // namespace

StreamUnderflow::StreamUnderflow(const std::string& text)
    : StreamExceptionBase(WithPrefix(text, "stream underflow", "stream underflow: ")) {}

StreamOverflow::StreamOverflow(const std::string& text)
    : StreamExceptionBase(WithPrefix(text, "stream overflow", "stream overflow: ")) {}

ClassMismatch::ClassMismatch(const VerClsId& expected, const VerClsId& read)
    : StreamUnderflow("stream underflow: Expected: " + expected.GetClassName() + ", class code " +
                      FormatInteger(expected.GetClassCode()) + ", read in: " + read.GetClassName() +
                      ", class code " + FormatInteger(read.GetClassCode())) {}

WrongProtocolVersion::WrongProtocolVersion(const VerClsId& id, const ClsVersion& version)
    : StreamUnderflow("stream underflow: unknown protocol version: ( " + FormatInteger(version.VersionCode()) +
                      " ) class code: " + FormatInteger(id.GetClassCode())) {}

UnknownClass::UnknownClass(const VerClsId& id)
    : StreamExceptionBase("unknown class: " + id.GetClassName() + ", class code " +
                          FormatInteger(id.GetClassCode())) {}

std::string FormatInteger(int64_t value, int radix) {
    if (radix < 2 || radix > 36) return std::string();
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[72];
    int pos = static_cast<int>(sizeof digits);
    do {
        const unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
        digits[--pos] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    if (negative) digits[--pos] = '-';
    return std::string(digits + pos, sizeof digits - static_cast<size_t>(pos));
}

void RaiseFastBufferOverflow(uint32_t wanted, uint32_t capacity, uint32_t length) {
    throw StreamOverflow("Attempt to write " + FormatInteger(wanted) + " bytes to FastStreamBuffer failed; capacity=" +
                         FormatInteger(capacity) + " pos=" + FormatInteger(length));
}

void RaiseStreamingWriterOverflow(uint32_t wanted) {
    throw StreamOverflow("Attempt to write " + FormatInteger(wanted) + " bytes to QZMDataStreamingWriter failed");
}

}  // namespace qz_stream_ns
