#pragma once
#include <stdexcept>

#include "stream/FasterStreamContext.h"

namespace qz_stream_ns {

inline constexpr const char* kFasterNotSupported = "Faster is not supported with this object";

// A base X whose fast form is refused.
template <class X>
class DoesNotSupportFaster : public X {
public:
    using X::X;
    void FasterRead(FasterStreamContext&) override { throw std::logic_error(kFasterNotSupported); }
    void FasterWrite(FasterStreamContext&) override { throw std::logic_error(kFasterNotSupported); }
};

template <class X>
class DoesNotSupportFasterNoQZLinkDLL : public X {
public:
    using X::X;
    void FasterRead(FasterStreamContext&) override { throw std::logic_error(kFasterNotSupported); }
    void FasterWrite(FasterStreamContext&) override { throw std::logic_error(kFasterNotSupported); }
};

}  // namespace qz_stream_ns
