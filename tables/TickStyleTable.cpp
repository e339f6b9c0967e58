#include "tables/TickStyleTable.h"

namespace qz_core_ns {

TickStyleTable::TickStyleTable() {
    m_entries[0].leading = {2, 5, 10};
    m_entries[1].leading = {2, 6, 10};
    m_entries[2].leading = {2, 7, 10};
}

void TickStyleTable::Complete() {
    if (m_completed) return;
    for (size_t entry = 0; entry < kEntryCount; ++entry)
        for (size_t step = 0; step < 3; ++step) m_entries[entry].steps[step] = &m_stepTables[entry][step];
    m_completed = true;
}

namespace {

TickStyleTable& ProcessTable() {
    static TickStyleTable* table = new TickStyleTable();  // lives to process exit
    return *table;
}

// Completed before main, on the first thread: afterwards the table is only read.
[[maybe_unused]] const bool g_tickStylesCompleted = [] {
    ProcessTable().Complete();
    return true;
}();

}  // namespace

const TickStyleTable& GetTickStyleTable() { return ProcessTable(); }

}  // namespace qz_core_ns

// Keeps this module (and with it the start-up completion above) in every program that links the
// library, whether or not it names the table.
extern "C" {
extern const bool qz_tables_tick_styles;
const bool qz_tables_tick_styles = true;
}
