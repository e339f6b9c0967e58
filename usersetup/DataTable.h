#pragma once
// A named table of typed columns whose cells are all held as text, and its text form.
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz_datatable_ns {

enum class DataTableDataType : int32_t {
    String = 0,    // any text
    Int = 1,       // decimal integer text
    Bool = 2,      // "1" or "0"
    DateTime = 3,  // date-time text the table does not interpret
};

// The error of the data tables; its text is the one that was logged (core logger, severity -1,
// message id 10003900) when it was thrown.
class DatatableException : public std::runtime_error {
public:
    explicit DatatableException(const std::string& text) : std::runtime_error(text) {}
};

// Logs the text as a data-table error and throws it as DatatableException.
[[noreturn]] void ThrowDatatableError(const std::string& text);

// The separators of the text form: table name end 0x05, table end 0x04, column names and types
// end 0x01, row end 0x02, cell end 0x03.
inline constexpr char kNamesEnd = 0x01;
inline constexpr char kRowEnd = 0x02;
inline constexpr char kCellEnd = 0x03;
inline constexpr char kTableEnd = 0x04;
inline constexpr char kTableNameEnd = 0x05;

// Whether a name or cell holds one of the bytes 0x00 to 0x05, which would change the structure
// of the text form.
bool HoldsStructureByte(const std::string& text);

// Columns are defined before rows are added; rows are addressed by position from 0, columns by
// position or name; setters write into the last row. Not synchronised.
class DataTable {
public:
    DataTable() = default;

    // Appends a column; throws when the column index was built already or the name exists (or
    // holds a structure byte).
    void DefineColumn(const std::string& name, DataTableDataType type);
    // Appends a row of cells, one per defined column, each holding the placeholder "~QQ~"
    // until it is set; the number of cells.
    size_t AddRow();

    // The position of the column; an unknown name throws. The first lookup builds the column
    // index, after which no column can be defined (unless the table has no columns).
    int32_t GetColumnIndex(const std::string& name) const;
    // The position, or -1 for an unknown name (no error, nothing logged).
    int32_t FindColumnIndex(const std::string& name) const;
    // Throws when the column's type is not the expected one; WarnColumnType only logs it.
    void CheckColumnType(int32_t position, DataTableDataType expected) const;
    void WarnColumnType(int32_t position, DataTableDataType expected) const;

    const std::string& GetString(size_t row, const std::string& name) const;
    void SetString(const std::string& name, const std::string& text);
    // "0" gives 0, "1" gives 1, any other text its leading decimal number (0 without one).
    int32_t GetInt(size_t row, const std::string& name) const;
    int32_t GetInt(size_t row, int32_t position) const;
    void SetInt(const std::string& name, int32_t value);
    // True unless the cell's first character is '0' (an empty cell reads as true).
    bool GetBool(size_t row, const std::string& name) const;
    void SetBool(const std::string& name, bool value);
    const std::string& GetDateTime(size_t row, const std::string& name) const;
    const std::string& GetDateTime(size_t row, int32_t position) const;

    // The defaults for position -1 and for a column of another type (which is logged).
    int32_t GetIntOrDefault(size_t row, int32_t position, int32_t fallback) const;
    std::string GetStringOrDefault(size_t row, int32_t position, const std::string& fallback) const;
    std::string GetStringOrDefault(size_t row, const std::string& name, const std::string& fallback) const;
    bool GetBoolOrDefault(size_t row, const std::string& name, bool fallback) const;

    // Appends the table in the text form; throws for a name or cell that holds a structure byte.
    void WriteText(std::ostream& out) const;
    // Appends the columns, types and rows of the text form of length bytes: the offset of the
    // byte 0x04 that ended the table, -1 when it ended at a NUL, 0 for an empty text. Throws
    // DatatableException when the bytes end before either (or a third 0x01 follows the types).
    int64_t ReadText(const char* text, size_t length);

    const std::vector<std::string>& ColumnNames() const { return m_columnNames; }
    const std::vector<DataTableDataType>& ColumnTypes() const { return m_columnTypes; }
    const std::vector<std::vector<std::string>>& Rows() const { return m_rows; }
    size_t RowCount() const { return m_rows.size(); }

private:
    // The streamed form of a data-table message reads and writes the three vectors directly.
    friend class DataTableMsg;

    // The text form appended to out.
    void AppendText(std::string& out) const;
    void BuildIndex() const;
    // Adds what ReadText parsed, once the whole table was read.
    void Append(std::vector<std::string> names, std::vector<DataTableDataType> types,
                std::vector<std::vector<std::string>> rows);
    // The cell of the row at the column position; a cell that does not exist throws.
    const std::string& Cell(size_t row, int32_t position) const;
    std::string& LastRowCell(int32_t position);

    std::vector<std::string> m_columnNames;
    std::vector<DataTableDataType> m_columnTypes;
    // Built on the first lookup by name.
    mutable std::unordered_map<std::string, int32_t> m_columnIndex;
    mutable bool m_defining = true;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace qz_datatable_ns
