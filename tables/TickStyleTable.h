#pragma once
// The tick-style table of the price displays. An entry is named by its three leading numbers
// and refers to three step tables. The last three entries (2, 5, 10; 2, 6, 10; 2, 7, 10) get
// their references at start-up, copied from the table of step tables (one row of three per
// entry); no other entry carries references. The rows of a step table and the entries before
// the last three are not known to this program, so the table holds those three entries only
// and the step tables hold no rows.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qz_core_ns {

// One step table of the table of step tables.
struct TickStepTable {};

struct TickStyleEntry {
    std::array<int32_t, 3> leading{};
    // Empty until the start-up completes the entry.
    std::array<const TickStepTable*, 3> steps{};
};

class TickStyleTable {
public:
    static constexpr size_t kEntryCount = 3;

    TickStyleTable();
    // A completed entry points into this table's own step tables.
    TickStyleTable(const TickStyleTable&) = delete;
    TickStyleTable& operator=(const TickStyleTable&) = delete;
    // Copies the table of step tables' rows into the entries (once; later calls do nothing).
    void Complete();
    bool IsCompleted() const { return m_completed; }
    size_t Size() const { return m_entries.size(); }
    // An index from 0 to Size() - 1.
    const TickStyleEntry& operator[](size_t index) const { return m_entries.at(index); }
    // The row of the table of step tables that entry `index` is completed from.
    const std::array<TickStepTable, 3>& StepTableRow(size_t index) const { return m_stepTables.at(index); }

private:
    std::array<TickStyleEntry, kEntryCount> m_entries;
    std::array<std::array<TickStepTable, 3>, kEntryCount> m_stepTables;
    bool m_completed = false;
};

// The process-wide table, completed during static initialisation.
const TickStyleTable& GetTickStyleTable();

}  // namespace qz_core_ns
