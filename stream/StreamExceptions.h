#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qz_stream_ns {

class VerClsId;
class ClsVersion;

// Texts of the raw-read failures of the buffer back ends. The message-stream texts are the
// ones every reader of this library throws; they are kept here, in one place.
inline constexpr const char* kReadDataFailed = "ReadFromStream - unable to retrieve data";
inline constexpr const char* kReadMultipleDataFailed = "ReadFromStream - unable to retrieve multiple data";
inline constexpr const char* kFastBufferReadNextFailed =
    "StreamBufferReader<FastStreamBuffer>::ReadNext - unable to retrieve data";
inline constexpr const char* kMessageReaderReadNextFailed =
    "StreamBufferReader<cQZMDataStreamingReader>::ReadNext - unable to retrieve data";
inline constexpr const char* kTagMissing = "DOV TAG is missing";
inline constexpr const char* kTagWriteFailed = "FastStreamBuffer::Write failed while writing flags";
inline constexpr const char* kNoProtocol = "Proto does not exist";
// A value decoded wider than the member that keeps it, above the member's largest value
// (thrown as std::runtime_error).
inline constexpr const char* kNarrowTooLarge = "compressed value is larger than type accepts";

class StreamExceptionBase : public std::runtime_error {
public:
    explicit StreamExceptionBase(const std::string& text) : std::runtime_error(text) {}
};

// Input ended early or held something that cannot be read. The text gets the prefix
// "stream underflow: " unless it already begins with "stream underflow".
class StreamUnderflow : public StreamExceptionBase {
public:
    explicit StreamUnderflow(const std::string& text);
};

// Output did not fit ("stream overflow: " prefix by the same rule).
class StreamOverflow : public StreamExceptionBase {
public:
    explicit StreamOverflow(const std::string& text);
};

class ClassMismatch : public StreamUnderflow {
public:
    ClassMismatch(const VerClsId& expected, const VerClsId& read);
};

class WrongProtocolVersion : public StreamUnderflow {
public:
    WrongProtocolVersion(const VerClsId& id, const ClsVersion& version);
};

class UnknownClass : public StreamExceptionBase {
public:
    explicit UnknownClass(const VerClsId& id);
};

// Text of an integer in the given radix (2..36, leading '-' for negative values); empty for
// any other radix.
std::string FormatInteger(int64_t value, int radix = 10);

[[noreturn]] void RaiseFastBufferOverflow(uint32_t wanted, uint32_t capacity, uint32_t length);
[[noreturn]] void RaiseStreamingWriterOverflow(uint32_t wanted);

}  // namespace qz_stream_ns
