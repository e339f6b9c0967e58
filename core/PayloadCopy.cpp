#include "core/PayloadCopy.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "core/PayloadCopyTables.h"

namespace qz_core_ns {

namespace {

struct Row {
    uint16_t code;
    const char* className;
    std::atomic<PayloadCopyFunction> copy;
};

// The rows whose class is defined above this library are empty here: each is an extension
// point that the defining library fills through InstallPayloadCopy.
Row g_requestRows[] = {
#define QZ_COPY_ROW(code, name, fn) {code, name, {fn}},
    QZ_REQUEST_COPY_ROWS(QZ_COPY_ROW)
};
Row g_replyRows[] = {
    QZ_REPLY_COPY_ROWS(QZ_COPY_ROW)
#undef QZ_COPY_ROW
};

Row* FindRow(PayloadTable table, uint16_t code) {
    Row* begin = table == PayloadTable::Request ? std::begin(g_requestRows) : std::begin(g_replyRows);
    Row* end = table == PayloadTable::Request ? std::end(g_requestRows) : std::end(g_replyRows);
    Row* it = std::lower_bound(begin, end, code, [](const Row& r, uint16_t c) { return r.code < c; });
    return it != end && it->code == code ? it : nullptr;
}

}  // namespace

bool InstallPayloadCopy(PayloadTable table, uint16_t code, PayloadCopyFunction copy) {
    Row* row = FindRow(table, code);
    if (row == nullptr) return false;
    row->copy.store(copy, std::memory_order_release);
    return true;
}

bool CopyPayloadByClassCode(PayloadTable table, qz_stream_ns::Streamable& target, const qz_stream_ns::Streamable& source) {
    if (&target == &source) return false;
    const qz_stream_ns::VerClsId id = target.GetVerClsId();
    if (!id.Equals(source.GetVerClsId())) return false;
    Row* row = FindRow(table, id.GetClassCode());
    if (row == nullptr) return false;
    PayloadCopyFunction copy = row->copy.load(std::memory_order_acquire);
    if (copy == nullptr) return false;
    copy(target, source);
    return true;
}

std::vector<PayloadCopyRow> PayloadCopyRows(PayloadTable table) {
    std::vector<PayloadCopyRow> rows;
    auto add = [&rows](const Row& r) { rows.push_back({r.code, r.className, r.copy.load() != nullptr}); };
    if (table == PayloadTable::Request) {
        for (const Row& r : g_requestRows) add(r);
    } else {
        for (const Row& r : g_replyRows) add(r);
    }
    return rows;
}

}  // namespace qz_core_ns
