#pragma once
// Messages whose tables text has an exact length, for the tests and their peer program.
#include <string>

#include "usersetup/DataTableMsg.h"

namespace usersetup_test {

// A tables text of exactly n characters (its NUL included): one table "t" with a String column
// "c" and one row of the fill character; n >= 8.
inline std::string TablesText(size_t n, char fill) {
    return std::string("t\x05" "c\x01" "0\x01", 6) + std::string(n - 7, fill) + std::string(1, '\0');
}

// Gives the message the table "t" (column "c", one row) so that, with the version table Send
// adds, its tables text has exactly n characters: the table's 6 characters and its cell, a 0x04,
// the version table's 39 characters and the NUL. n >= 47.
inline void FillToTextLength(qz_datatable_ns::DataTableMsg& message, size_t n) {
    qz_datatable_ns::DataTable& t = message.GetOrAddTable("t");
    t.DefineColumn("c", qz_datatable_ns::DataTableDataType::String);
    t.AddRow();
    t.SetString("c", std::string(n - 47, 's'));
}

}  // namespace usersetup_test
