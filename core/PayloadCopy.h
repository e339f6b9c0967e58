#pragma once
#include <cstdint>
#include <vector>

#include "stream/Streamable.h"

namespace qz_core_ns {

// The two tables of the deep copy of an envelope's payload by its class code.
enum class PayloadTable { Request, Reply };

// The copy-assignment of one record class, over the payload pointers.
using PayloadCopyFunction = void (*)(qz_stream_ns::Streamable& target, const qz_stream_ns::Streamable& source);

template <class T>
void CopyRecordAs(qz_stream_ns::Streamable& target, const qz_stream_ns::Streamable& source) {
    dynamic_cast<T&>(target) = dynamic_cast<const T&>(source);
}

struct PayloadCopyRow {
    uint16_t code;
    const char* className;
    bool installed;
};

// Installs the copy of a class whose row is in the table; the library that defines the class
// does this at start-up. False (nothing changes) for a code the table does not hold.
bool InstallPayloadCopy(PayloadTable table, uint16_t code, PayloadCopyFunction copy);

// Copy-assigns the target from the source when both are of the same class and the class code
// is in the table with its copy installed; otherwise leaves the target as it is (false).
bool CopyPayloadByClassCode(PayloadTable table, qz_stream_ns::Streamable& target, const qz_stream_ns::Streamable& source);

// The rows of a table, in code order.
std::vector<PayloadCopyRow> PayloadCopyRows(PayloadTable table);

}  // namespace qz_core_ns
