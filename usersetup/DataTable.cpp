#include "usersetup/DataTable.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "coreutils/log/QZLogger.h"
#include "stream/GlobalConstants.h"

namespace qz_datatable_ns {

namespace {

constexpr uint32_t kDatatableErrorId = 10003900;

void LogDatatableError(const std::string& text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, kDatatableErrorId, "%s", text.c_str());
}

std::string MismatchText(int32_t position, DataTableDataType expected) {
    return "DataTable::CheckColumnType - type mismatch for column - position:" + std::to_string(position) +
           ", type: " + std::to_string(static_cast<int32_t>(expected));
}

// The value of a decimal text as atoi reads it (leading blanks, a sign, digits), kept within
// the 32-bit range.
int32_t ParseInt(const std::string& text) {
    if (text == "0") return 0;
    if (text == "1") return 1;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void CheckText(const std::string& text) {
    if (HoldsStructureByte(text))
        ThrowDatatableError("DataTable - a name or cell may not hold the bytes 0x00 to 0x05 (at offset " +
                            std::to_string(text.find_first_of(std::string("\0\1\2\3\4\5", 6))) + ")");
}

}  // namespace

void ThrowDatatableError(const std::string& text) {
    LogDatatableError(text);
    throw DatatableException(text);
}

bool HoldsStructureByte(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x05) return true;
    return false;
}

void DataTable::DefineColumn(const std::string& name, DataTableDataType type) {
    if (!m_defining) ThrowDatatableError("DataTable::DefineColumn - Cannot define columns once they have been indexed!" + name);
    for (const std::string& existing : m_columnNames)
        if (existing == name) ThrowDatatableError("DataTable::DefineColumn - duplicate column name:" + name);
    CheckText(name);
    m_columnNames.push_back(name);
    m_columnTypes.push_back(type);
}

size_t DataTable::AddRow() {
    m_rows.emplace_back(m_columnNames.size(), qz_stream_ns::EmptyCellPlaceholder());
    return m_rows.back().size();
}

void DataTable::BuildIndex() const {
    if (!m_defining || m_columnNames.empty()) return;
    m_defining = false;
    m_columnIndex.clear();
    for (size_t i = 0; i < m_columnNames.size(); ++i) m_columnIndex.emplace(m_columnNames[i], static_cast<int32_t>(i));
}

int32_t DataTable::FindColumnIndex(const std::string& name) const {
    BuildIndex();
    const auto it = m_columnIndex.find(name);
    return it == m_columnIndex.end() ? -1 : it->second;
}

int32_t DataTable::GetColumnIndex(const std::string& name) const {
    const int32_t position = FindColumnIndex(name);
    if (position < 0) ThrowDatatableError("DataTable::GetColumnIndex - undefined column name:" + name);
    return position;
}

void DataTable::CheckColumnType(int32_t position, DataTableDataType expected) const {
    if (position < 0 || static_cast<size_t>(position) >= m_columnTypes.size())
        ThrowDatatableError("DataTable::CheckColumnType - no column at position:" + std::to_string(position));
    if (m_columnTypes[static_cast<size_t>(position)] != expected) ThrowDatatableError(MismatchText(position, expected));
}

void DataTable::WarnColumnType(int32_t position, DataTableDataType expected) const {
    LogDatatableError(MismatchText(position, expected));
}

const std::string& DataTable::Cell(size_t row, int32_t position) const {
    if (row >= m_rows.size() || position < 0 || static_cast<size_t>(position) >= m_rows[row].size())
        ThrowDatatableError("DataTable - no cell at row:" + std::to_string(row) + ", position:" + std::to_string(position));
    return m_rows[row][static_cast<size_t>(position)];
}

std::string& DataTable::LastRowCell(int32_t position) {
    if (m_rows.empty()) ThrowDatatableError("DataTable - no row to set a cell in");
    return const_cast<std::string&>(Cell(m_rows.size() - 1, position));
}

const std::string& DataTable::GetString(size_t row, const std::string& name) const {
    const int32_t position = GetColumnIndex(name);
    CheckColumnType(position, DataTableDataType::String);
    return Cell(row, position);
}

void DataTable::SetString(const std::string& name, const std::string& text) {
    const int32_t position = GetColumnIndex(name);
    CheckColumnType(position, DataTableDataType::String);
    CheckText(text);
    LastRowCell(position) = text;
}

int32_t DataTable::GetInt(size_t row, const std::string& name) const { return GetInt(row, GetColumnIndex(name)); }

int32_t DataTable::GetInt(size_t row, int32_t position) const {
    CheckColumnType(position, DataTableDataType::Int);
    return ParseInt(Cell(row, position));
}

void DataTable::SetInt(const std::string& name, int32_t value) {
    const int32_t position = GetColumnIndex(name);
    CheckColumnType(position, DataTableDataType::Int);
    LastRowCell(position) = std::to_string(value);
}

bool DataTable::GetBool(size_t row, const std::string& name) const {
    const int32_t position = GetColumnIndex(name);
    CheckColumnType(position, DataTableDataType::Bool);
    const std::string& cell = Cell(row, position);
    return cell.empty() || cell[0] != '0';
}

void DataTable::SetBool(const std::string& name, bool value) {
    const int32_t position = GetColumnIndex(name);
    CheckColumnType(position, DataTableDataType::Bool);
    LastRowCell(position) = value ? "1" : "0";
}

const std::string& DataTable::GetDateTime(size_t row, const std::string& name) const {
    return GetDateTime(row, GetColumnIndex(name));
}

const std::string& DataTable::GetDateTime(size_t row, int32_t position) const {
    CheckColumnType(position, DataTableDataType::DateTime);
    return Cell(row, position);
}

int32_t DataTable::GetIntOrDefault(size_t row, int32_t position, int32_t fallback) const {
    if (position < 0 || static_cast<size_t>(position) >= m_columnTypes.size()) return fallback;
    if (m_columnTypes[static_cast<size_t>(position)] != DataTableDataType::Int) {
        WarnColumnType(position, DataTableDataType::Int);
        return fallback;
    }
    return GetInt(row, position);
}

std::string DataTable::GetStringOrDefault(size_t row, int32_t position, const std::string& fallback) const {
    if (position < 0 || static_cast<size_t>(position) >= m_columnTypes.size()) return fallback;
    const DataTableDataType type = m_columnTypes[static_cast<size_t>(position)];
    if (type != DataTableDataType::String && type != DataTableDataType::DateTime) {
        WarnColumnType(position, DataTableDataType::String);
        return fallback;
    }
    return Cell(row, position);
}

std::string DataTable::GetStringOrDefault(size_t row, const std::string& name, const std::string& fallback) const {
    return GetStringOrDefault(row, FindColumnIndex(name), fallback);
}

bool DataTable::GetBoolOrDefault(size_t row, const std::string& name, bool fallback) const {
    const int32_t position = FindColumnIndex(name);
    if (position < 0) return fallback;
    if (m_columnTypes[static_cast<size_t>(position)] != DataTableDataType::Bool) {
        WarnColumnType(position, DataTableDataType::Bool);
        return fallback;
    }
    return GetBool(row, name);
}

// ---- the text form ----

void DataTable::AppendText(std::string& out) const {
    for (const std::string& name : m_columnNames) CheckText(name);
    for (size_t i = 0; i < m_columnNames.size(); ++i) {
        if (i != 0) out += kCellEnd;
        out += m_columnNames[i];
    }
    out += kNamesEnd;
    for (size_t i = 0; i < m_columnNames.size(); ++i) {
        if (i != 0) out += kCellEnd;
        out += std::to_string(i < m_columnTypes.size() ? static_cast<int32_t>(m_columnTypes[i]) : 0);
    }
    out += kNamesEnd;
    if (m_rows.size() == 1 && m_rows[0].size() == 1 && m_rows[0][0].empty()) {
        // A lone empty cell would read back as no row at all.
        out += ' ';
        return;
    }
    // Every row has as many cells as the first one; a shorter row is filled with empty cells.
    const size_t width = m_rows.empty() ? 0 : m_rows[0].size();
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (r != 0) out += kRowEnd;
        const std::vector<std::string>& row = m_rows[r];
        for (size_t c = 0; c < width; ++c) {
            if (c != 0) out += kCellEnd;
            if (c >= row.size()) continue;
            CheckText(row[c]);
            out += row[c];
        }
    }
}

void DataTable::WriteText(std::ostream& out) const {
    std::string text;
    AppendText(text);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

int64_t DataTable::ReadText(const char* text, size_t length) {
    if (length == 0) return 0;
    enum { kNames, kTypes, kRows } section = kNames;
    std::vector<std::string> names;
    std::vector<DataTableDataType> types;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    size_t width = 0;     // cells of the rows read so far, to size the next one
    size_t start = 0;     // of the current token
    size_t typesEnd = 0;  // one past the 0x01 that ended the types
    auto token = [&](size_t i) { return std::string(text + start, i - start); };
    auto type = [&](size_t i) { return static_cast<DataTableDataType>(std::atoi(token(i).c_str())); };
    auto endRow = [&](size_t i) {
        row.emplace_back(text + start, i - start);
        width = std::max(width, row.size());
        rows.push_back(std::move(row));
        row = std::vector<std::string>();
        row.reserve(width);
    };
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Every byte above 0x05 belongs to the token.
        if (static_cast<unsigned char>(c) > 0x05) continue;
        switch (c) {
            case kCellEnd:
                if (section == kNames) names.push_back(token(i));
                else if (section == kTypes) types.push_back(type(i));
                else row.emplace_back(text + start, i - start);
                break;
            case kNamesEnd:
                if (section == kNames) {
                    names.push_back(token(i));
                    section = kTypes;
                } else if (section == kTypes) {
                    types.push_back(type(i));
                    section = kRows;
                    typesEnd = i + 1;
                    width = names.size();
                    row.reserve(width);
                } else {
                    ThrowDatatableError("DataTable::ReadText - a third 0x01 at offset " + std::to_string(i));
                }
                break;
            case kRowEnd:
                endRow(i);
                break;
            case kTableEnd:
                if (!(section == kRows && i == typesEnd)) endRow(i);
                Append(std::move(names), std::move(types), std::move(rows));
                return static_cast<int64_t>(i);
            case '\0':
                endRow(i);
                Append(std::move(names), std::move(types), std::move(rows));
                return -1;
            default:
                // 0x05 is text inside a table.
                continue;
        }
        start = i + 1;
    }
    ThrowDatatableError("DataTable::ReadText - the text ends without a terminator");
}

void DataTable::Append(std::vector<std::string> names, std::vector<DataTableDataType> types,
                       std::vector<std::vector<std::string>> rows) {
    if (!names.empty()) {
        // Columns read into an indexed table are indexed again at the next lookup.
        m_columnIndex.clear();
        m_defining = true;
    }
    m_columnNames.insert(m_columnNames.end(), names.begin(), names.end());
    m_columnTypes.insert(m_columnTypes.end(), types.begin(), types.end());
    if (m_rows.empty()) {
        m_rows = std::move(rows);
        return;
    }
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace qz_datatable_ns
