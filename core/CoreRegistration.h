#pragma once
#include "stream/Streamable.h"

namespace qz_core_ns {

// Registers every record class of this library in the class registry under its code and
// name; runs once per process (later calls return at once). It runs by itself at start-up in
// every program that uses any record of this library; a program that only receives records
// of this library, without naming one, calls it before it reads.
bool RegisterCoreRecordClasses();

}  // namespace qz_core_ns

// The class identity of a record of this library. Asking for it also makes sure that the
// library's registrations are part of the program.
#define QZ_CORE_VERCLSID(Class, code, name)                                           \
    ::qz_stream_ns::VerClsId Class::GetVerClsId() const {                               \
        static const bool registered = ::qz_core_ns::RegisterCoreRecordClasses();      \
        static_cast<void>(registered);                                                  \
        return ::qz_stream_ns::VerClsId(::qz_stream_ns::VerClsId::StaticName{},              \
                                        static_cast<uint16_t>(code), name);             \
    }
