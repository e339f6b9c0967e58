// The product-table files: their names, the writer (a new file beside the old one, renamed
// over it when complete) and the reader (parsed into a scratch table that replaces the
// table's contents only when the file was read through).
#include "tables/ProdTableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "config/agile/ExchangeIdTable.h"
#include "coreutils/Directories.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/SysFiles.h"
#include "tables/ProdTableStore.h"
#include "tables/ProdTableStoreState.h"
#include "tables/QZTick.h"
#include "tables/TableFields.h"

namespace qz_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;
using qz_log::QZLogger;
using tables_detail::Format;

namespace {

constexpr uint32_t kMsgUnexpectedEnd = 10001108;
constexpr uint32_t kMsgNoFileName = 10001109;
constexpr uint32_t kMsgCannotOpenForReading = 10001110;
constexpr uint32_t kMsgCannotRead = 10001111;
constexpr uint32_t kMsgReading = 10001112;
constexpr uint32_t kMsgBadVersion = 10001113;
constexpr uint32_t kMsgNoUpdateCounter = 10001114;
constexpr uint32_t kMsgNoFieldMask = 10001115;
constexpr uint32_t kMsgNoTickTableCount = 10001116;
constexpr uint32_t kMsgNoTickTableName = 10001117;
constexpr uint32_t kMsgNoTickTableEntry = 10001118;
constexpr uint32_t kMsgNoExchangeLine = 10001119;
constexpr uint32_t kMsgDisplayTypeOutOfRange = 10001120;
constexpr uint32_t kMsgScanError = 10001121;
constexpr uint32_t kMsgCleanupDone = 10001122;
constexpr uint32_t kMsgConversionDone = 10001123;
constexpr uint32_t kMsgWrongVersion = 10001124;
constexpr uint32_t kMsgCannotOpenForWriting = 10001125;
constexpr uint32_t kMsgNoWriteBuffer = 10001126;
constexpr uint32_t kMsgNowWritable = 10001171;

constexpr size_t kWriteBufferSize = 256;
// Holds the longest product line (about 310 characters); a longer line is formatted on the heap.
constexpr size_t kLineBufferSize = 512;
constexpr int32_t kOldFileVersion = 2;
constexpr int32_t kDisplayTypeLimit = 60;

QZLogger* Core() { return qz_log::GetCoreLogger(); }

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
std::atomic<PTClock> g_clock{&SystemSeconds};

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A text field of the file: blanks written as "|" (at most keep characters of the field).
template <size_t N>
std::string Piped(const char (&field)[N], size_t keep) {
    std::string text(field, strnlen(field, keep));
    for (char& c : text) c = c == ' ' ? '|' : c;
    return text;
}

// True once per throttle period for the table.
bool ShouldComplain(ProdTable& table) {
    const int64_t now = g_clock.load()();
    if (now - table.m_lastFileComplaint <= kProdTableComplaintSeconds) return false;
    table.m_lastFileComplaint = now;
    return true;
}

// ---- writing ----

// A table file in the making: a new file (0660) beside the target, written through a buffer of
// 256 bytes, flushed to disk and renamed over the target by Commit. Dropped without Commit,
// the new file is removed and the target stays as it was.
class TableFileWriter {
public:
    explicit TableFileWriter(std::string target) : m_target(std::move(target)) {}
    ~TableFileWriter() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_temp.empty()) ::unlink(m_temp.c_str());
    }
    TableFileWriter(const TableFileWriter&) = delete;
    TableFileWriter& operator=(const TableFileWriter&) = delete;

    bool Open() {
        std::string pattern = m_target + ".XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return false;
        m_fd = fd;
        m_temp = pattern;
        return ::fchmod(m_fd, 0660) == 0;
    }
    bool TakeBuffer() {
        m_buffer.reset(new (std::nothrow) char[kWriteBufferSize]);
        return m_buffer != nullptr;
    }

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char small[kLineBufferSize];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(small, sizeof small - 2, format, args);
        va_end(args);
        if (n < 0) {
            m_bFailed = true;
            return;
        }
        if (static_cast<size_t>(n) < sizeof small - 2) {
            std::memcpy(small + n, "\r\n", 2);
            Put(small, static_cast<size_t>(n) + 2);
            return;
        }
        std::vector<char> large(static_cast<size_t>(n) + 3);
        va_start(args, format);
        std::vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        std::memcpy(large.data() + n, "\r\n", 2);
        Put(large.data(), static_cast<size_t>(n) + 2);
    }

    // Writes what is buffered, flushes the file to disk, closes it and renames it over the
    // target, first giving a read-only target its write permission. False on any failure.
    bool Commit(int32_t exchange) {
        Flush();
        if (m_bFailed || ::fsync(m_fd) != 0) return false;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) return false;
        struct stat info {};
        if (::stat(m_target.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0 &&
            PTMakeFileWritable(m_target.c_str(), exchange) == 0)
            return false;
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return false;
        m_temp.clear();
        return true;
    }

private:
    void Put(const char* bytes, size_t length) {
        if (m_used + length >= kWriteBufferSize) Flush();
        if (length >= kWriteBufferSize) {
            WriteAll(bytes, length);
            return;
        }
        std::memcpy(m_buffer.get() + m_used, bytes, length);
        m_used += length;
    }
    void Flush() {
        WriteAll(m_buffer.get(), m_used);
        m_used = 0;
    }
    void WriteAll(const char* bytes, size_t length) {
        while (length > 0 && !m_bFailed) {
            const ssize_t n = ::write(m_fd, bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_bFailed = true;
                return;
            }
            bytes += n;
            length -= static_cast<size_t>(n);
        }
    }

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    bool m_bFailed = false;
};

// ---- reading ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The conversions of one line, as sscanf makes them: white space before each field is skipped,
// and the first field that does not convert ends the line's conversions. Nothing is read past
// the line's end.
class LineScanner {
public:
    LineScanner(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    // A decimal number (optional sign); one that does not fit 32 bits does not convert.
    bool Int(int32_t& value) {
        int64_t wide = 0;
        if (!Number(wide) || wide < INT32_MIN || wide > INT32_MAX) return Fail();
        value = static_cast<int32_t>(wide);
        return Converted();
    }
    // As %u: a negative number wraps.
    bool UInt(uint32_t& value) {
        int64_t wide = 0;
        if (!Number(wide) || wide < -static_cast<int64_t>(UINT32_MAX) || wide > static_cast<int64_t>(UINT32_MAX))
            return Fail();
        value = static_cast<uint32_t>(wide);
        return Converted();
    }
    // A run of non-blank characters.
    bool Token(std::string_view& token) {
        if (!SkipBlanks()) return Fail();
        const char* start = m_p;
        while (m_p < m_end && !IsBlank(*m_p)) ++m_p;
        token = std::string_view(start, static_cast<size_t>(m_p - start));
        return Converted();
    }
    int Count() const { return m_count; }

private:
    bool SkipBlanks() {
        if (m_bStopped) return false;
        while (m_p < m_end && IsBlank(*m_p)) ++m_p;
        return m_p < m_end;
    }
    bool Number(int64_t& value) {
        if (!SkipBlanks()) return false;
        const char* p = m_p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        const char* digits = p;
        uint64_t magnitude = 0;
        for (; p < m_end && *p >= '0' && *p <= '9'; ++p) {
            if (magnitude > (uint64_t{1} << 40)) return false;  // far beyond every field
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (p == digits) return false;
        m_p = p;
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    bool Fail() {
        m_bStopped = true;
        return false;
    }
    bool Converted() {
        ++m_count;
        return true;
    }

    const char* m_p;
    const char* m_end;
    int m_count = 0;
    bool m_bStopped = false;
};

// The text of a table file as lines: a line ends at a CR; the CRs, LFs and blanks after it are
// skipped. The text ends at the file's end or at a NUL byte.
class TableText {
public:
    TableText(const char* data, size_t size) : m_data(data), m_end(data + strnlen(data, size)), m_line(data) {
        FindLineEnd();
    }

    LineScanner Scan() const { return LineScanner(m_line, m_lineEnd); }
    // To the next line; false (staying on this one) when the text ends first.
    bool NextLine() {
        if (m_lineEnd == m_end) return false;
        const char* p = m_lineEnd + 1;
        while (p < m_end && IsBlank(*p)) ++p;
        if (p == m_end) return false;
        m_line = p;
        ++m_iLineNumber;
        FindLineEnd();
        return true;
    }
    int32_t LineNumber() const { return m_iLineNumber; }
    int32_t Consumed() const { return static_cast<int32_t>(m_line - m_data); }

private:
    void FindLineEnd() {
        const void* cr = std::memchr(m_line, '\r', static_cast<size_t>(m_end - m_line));
        m_lineEnd = cr != nullptr ? static_cast<const char*>(cr) : m_end;
    }

    const char* m_data;
    const char* m_end;
    const char* m_line;
    const char* m_lineEnd = nullptr;
    int32_t m_iLineNumber = 1;
};

// A text token into its field: cut at its first ";". A token that does not fit fills the field
// without a terminator, so that the validation refuses the product.
template <size_t N>
void StoreText(char (&field)[N], std::string_view token) {
    const size_t cut = token.find(';');
    if (cut != std::string_view::npos) token = token.substr(0, cut);
    std::memset(field, 0, N);
    std::memcpy(field, token.data(), token.size() < N ? token.size() : N);
}
template <size_t N>
void UnpipeText(char (&field)[N]) {
    for (char& c : field) c = c == '|' ? ' ' : c;
}

// One read of a table file into a scratch table.
class TableFileReader {
public:
    TableFileReader(int32_t exchange, const std::string& path, const char* data, size_t size)
        : m_iExchange(exchange), m_path(path), m_iSize(static_cast<int32_t>(size)), m_text(data, size),
          m_scratch(exchange) {}

    enum Outcome {
        kFailed,        // before the product lines: the table keeps what it had
        kHeaderOnly,    // read to an exchange line announcing no products and nothing after it
        kProductsRead,  // a line followed the exchange line and the product lines were read
    };

    Outcome Read() {
        if (!ReadHeader() || !ReadTickTables()) return kFailed;
        int32_t announced = 0;
        {
            LineScanner scan = m_text.Scan();
            int32_t exchange = 0;
            std::string_view name;
            if (!(scan.Int(exchange) && scan.Token(name) && scan.Int(announced))) {
                QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoExchangeLine,
                              "Error while reading exchange line in product table %s", m_path.c_str());
                return kFailed;
            }
        }
        if (!m_text.NextLine()) {
            if (announced == 0) return kHeaderOnly;
            LogUnexpectedEnd();
            return kFailed;
        }
        ReadProducts(announced);
        return kProductsRead;
    }

    ProdTable& Scratch() { return m_scratch; }
    int32_t Version() const { return m_iVersion; }
    bool NeedsCleanup() const { return m_bCleanup; }

private:
    bool NextLine() {
        if (m_text.NextLine()) return true;
        LogUnexpectedEnd();
        return false;
    }
    void LogUnexpectedEnd() {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgUnexpectedEnd,
                      "Unexpected end of product file %s of length %d on line %d after reading %d bytes",
                      m_path.c_str(), m_iSize, m_text.LineNumber(), m_text.Consumed());
    }
    bool ReadNumberLine(int32_t& value, int32_t severity, uint32_t id, const char* format) {
        if (m_text.Scan().Int(value)) return true;
        QZLogger::Log(Core(), severity, id, format, m_path.c_str());
        return false;
    }

    bool ReadHeader() {
        int32_t version = -1;
        if (!m_text.Scan().Int(version)) version = -1;
        if (version != kOldFileVersion && version != kProdTableFileVersion) {
            QZLogger::Log(Core(), qz_log::kSeverityError, kMsgBadVersion,
                          "Wrong or no version in product table %s; got %d expected %d or %d", m_path.c_str(),
                          version, kOldFileVersion, kProdTableFileVersion);
            return false;
        }
        m_iVersion = version;
        return NextLine() &&
               ReadNumberLine(m_scratch.m_iUpdateCounter, qz_log::kSeverityWarning, kMsgNoUpdateCounter,
                              "Error while reading update counter in product table %s") &&
               NextLine() &&
               ReadNumberLine(m_scratch.m_iFieldMask, qz_log::kSeverityError, kMsgNoFieldMask,
                              "Error while reading field mask in product table %s") &&
               NextLine();
    }

    bool ReadTickTables() {
        uint32_t count = 0;
        if (!m_text.Scan().UInt(count)) {
            QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoTickTableCount,
                          "Error while reading tick table count in product table %s", m_path.c_str());
            return false;
        }
        if (!NextLine()) return false;
        for (uint32_t t = 0; t < count; ++t) {
            std::string_view name;
            int32_t entries = 0;
            LineScanner scan = m_text.Scan();
            if (!(scan.Token(name) && scan.Int(entries))) {
                QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoTickTableName,
                              "Error while reading tick table name in product table %s", m_path.c_str());
                return false;
            }
            if (!NextLine()) return false;
            StoreText(m_tickTable.szName, name);
            m_tickTable.iNumEntries = entries;
            // A table of 20 entries or more is refused by the store: its lines are read past.
            const bool fits = entries < static_cast<int32_t>(TickTable::kEntries);
            for (int32_t i = 0; i < entries; ++i) {
                int32_t price = 0;
                int32_t ticks = 0;
                LineScanner entry = m_text.Scan();
                if (!(entry.Int(price) && entry.Int(ticks))) {
                    QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoTickTableEntry,
                                  "Error while reading tick table entry %d in product table %s", i, m_path.c_str());
                    return false;
                }
                if (fits) {
                    m_tickTable.pTickItem[i].iPrice = price;
                    m_tickTable.pTickItem[i].iTicks = ticks;
                }
                if (!NextLine()) return false;
            }
            if (fits) PTSetTickTableIn(m_scratch, m_tickTable, 2, true);
        }
        return true;
    }

    void ReadProducts(int32_t announced) {
        ProdTableItem& item = m_item;
        detail::ProdIdBlockCopyableBase& id = item.stProd.BlockData();
        id.srs_exch_id = m_iExchange;
        int32_t read = 0;
        for (;;) {
            const int converted = ScanProduct();
            if (converted <= 0) {
                QZLogger::Log(Core(), qz_log::kSeverityError, kMsgScanError, "Error in scanning line %d of product file",
                              m_text.LineNumber());
                m_bCleanup = true;
                break;
            }
            if (m_iVersion == kOldFileVersion) {
                if (item.iPrcDispType < kDisplayTypeLimit) {
                    item.iProdPrecision =
                        QZTick::NativeDenominator(static_cast<int8_t>(item.iPrcDispType), item.iPVDecimals);
                } else {
                    QZLogger::Log(Core(), qz_log::kSeverityError, kMsgDisplayTypeOutOfRange,
                                  "Error processing \"%s\" at line %d, display type=%d is out of range [%d]",
                                  m_path.c_str(), m_text.LineNumber(), item.iPrcDispType, m_iExchange);
                }
            }
            UnpipeText(id.prod_chr);
            UnpipeText(item.szAlias);
            UnpipeText(item.szDescription);
            if (PTAddProduct(m_scratch, item) == 0) m_bCleanup = true;
            ++read;
            if (!m_text.NextLine()) {
                if (read < announced) LogUnexpectedEnd();
                break;
            }
        }
    }

    // The fields of one product line into the scratch item; the fields a line lacks keep the
    // values of the line before. The number of fields converted.
    int ScanProduct() {
        ProdTableItem& item = m_item;
        detail::ProdIdBlockCopyableBase& id = item.stProd.BlockData();
        LineScanner scan = m_text.Scan();
        std::string_view text;
        if (scan.Token(text)) StoreText(id.prod_chr, text);
        const bool numbers = scan.Int(id.prod_type) && scan.Int(item.iMargin) && scan.Int(item.iPointValue) &&
                             scan.Int(item.iPVDecimals) &&
                             (m_iVersion == kOldFileVersion || scan.Int(item.iProdPrecision)) &&
                             scan.Int(item.iRoundLotQty) && scan.Int(item.iFractional) &&
                             scan.Int(item.iPrcDispType) && scan.Int(item.stTickPrice.n()) &&
                             scan.Int(item.stTickPrice.d());
        if (numbers) {
            if (scan.Token(text)) StoreText(item.szCurrency, text);
            if (scan.Token(text)) StoreText(item.szTickTbl, text);
            if (scan.Token(text)) StoreText(item.szAlias, text);
            if (scan.Token(text)) StoreText(item.szDescription, text);
        }
        return scan.Count();
    }

    int32_t m_iExchange;
    const std::string& m_path;
    int32_t m_iSize;
    TableText m_text;
    ProdTable m_scratch;
    TickTable m_tickTable;  // one scratch table for all: entries past a table's count keep older values
    ProdTableItem m_item;   // one scratch item for all lines
    int32_t m_iVersion = 0;
    bool m_bCleanup = false;
};

// The whole file with a NUL after it, or false (logged) when it cannot be had.
bool ReadWholeFile(const std::string& path, int32_t exchange, std::vector<char>& buffer) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgCannotOpenForReading,
                      "Could not open product table %s for reading [%d]", path.c_str(), exchange);
        return false;
    }
    struct stat info {};
    const bool sized = ::fstat(::fileno(file), &info) == 0;
    const size_t size = sized ? static_cast<size_t>(info.st_size) : 0;
    size_t result = 0;
    bool whole = false;
    if (sized) {
        try {
            buffer.assign(size + 1, '\0');
            result = std::fread(buffer.data(), 1, size, file);
            whole = result == size;
        } catch (const std::bad_alloc&) {
            buffer.clear();
        }
    }
    std::fclose(file);
    if (!whole) {
        QZLogger::Log(Core(), qz_log::kSeverityWarning, kMsgCannotRead,
                      "Could not read product table; name='%s' size=%d mode=%d result=%lu [%d]", path.c_str(),
                      static_cast<int>(size), static_cast<int>(info.st_mode), static_cast<unsigned long>(result),
                      exchange);
        return false;
    }
    return true;
}

}  // namespace

PTClock PTSetClock(PTClock clock) { return g_clock.exchange(clock != nullptr ? clock : &SystemSeconds); }

std::string PTGetProdTableFileName(int32_t exchange, const char* environment) {
    QZCriticalSectionLock guard(PTLock());
    char configured[qz_coreutils_ns::kDirectoryBufferSize] = {};
    if (environment == nullptr) {
        qz_coreutils_ns::GetPalvEnvironmentName(configured, sizeof configured);
        environment = configured;
    }
    const std::string& folder = detail::PTState().m_folder;
    if (exchange == -1) return Format("%sQZProdTbl_Master_%s.dat", folder.c_str(), environment);
    const char* name = ExchangeIdTable::GetName(exchange);
    if (name == nullptr || *name == '\0') return {};
    return Format("%sQZProdTbl_%s_%s.dat", folder.c_str(), name, environment);
}

std::string PTGetProdTableTmpFileName(int32_t exchange) {
    const std::string name = PTGetProdTableFileName(exchange);
    return name.empty() ? std::string() : Format("%s_tmp", name.c_str());
}

int32_t PTMakeFileWritable(const char* fileName, int32_t exchange) {
    if (!qz_coreutils_ns::SysMakeFileWritable(fileName)) return 0;
    QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgNowWritable, "Product table file is now writable [%d]", exchange);
    return 1;
}

int32_t PTWriteProdTableFile(int32_t exchange, const char* environment) {
    QZCriticalSectionLock guard(PTLock());
    const ProdTable* table = PTFindTable(exchange, true);
    if (table == nullptr) return 0;
    const std::string path = PTGetProdTableFileName(exchange, environment);
    if (path.empty()) {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoFileName, "Cannot get product table filename for exchange %d",
                      exchange);
        return 0;
    }
    // The exchange line counts the products that are written.
    std::vector<const ProdTableItem*> products;
    for (const auto& group : table->m_products) {
        for (const auto& product : group.second) {
            if (PTValidateProduct(product.second.m_item, kPTValidateFileWrite, exchange) != 0)
                products.push_back(&product.second.m_item);
        }
    }

    TableFileWriter writer(path);
    if (!writer.Open()) {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgCannotOpenForWriting,
                      "Could not open product table %s for writing", path.c_str());
        return 0;
    }
    if (!writer.TakeBuffer()) {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoWriteBuffer,
                      "Out of memory -- could not alloc product table write buffer size %d",
                      static_cast<int>(kWriteBufferSize));
        return 0;
    }
    writer.Line("%d", kProdTableFileVersion);
    writer.Line("%d", table->m_iUpdateCounter);
    writer.Line("%d", table->m_iFieldMask);
    writer.Line("%u", static_cast<unsigned>(table->m_tickTables.size()));
    for (const PTTickTableEntry& entry : table->m_tickTables) {
        const TickTable& tickTable = entry.m_table;
        writer.Line("%s; %d", FieldText(tickTable.szName).c_str(), tickTable.iNumEntries);
        for (int32_t i = 0; i < tickTable.iNumEntries && i < static_cast<int32_t>(TickTable::kEntries); ++i)
            writer.Line("%d %d", tickTable.pTickItem[i].iPrice, tickTable.pTickItem[i].iTicks);
    }
    writer.Line("%d %s; %d", exchange, ExchangeIdTable::GetName(exchange), static_cast<int32_t>(products.size()));
    for (const ProdTableItem* item : products) {
        const detail::ProdIdBlockCopyableBase& id = item->stProd.BlockData();
        writer.Line("%s; %d %d %d %d %d %d %d %d %d %d %s; %s; %s; %s;", Piped(id.prod_chr, 15).c_str(), id.prod_type,
                    item->iMargin, item->iPointValue, item->iPVDecimals, item->iProdPrecision, item->iRoundLotQty,
                    item->iFractional, item->iPrcDispType, item->stTickPrice.n(), item->stTickPrice.d(),
                    FieldText(item->szCurrency).c_str(), FieldText(item->szTickTbl).c_str(),
                    Piped(item->szAlias, 15).c_str(), Piped(item->szDescription, 127).c_str());
    }
    if (!writer.Commit(exchange)) {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgCannotOpenForWriting,
                      "Could not open product table %s for writing", path.c_str());
        return 0;
    }
    return 1;
}

int32_t PTReadProdTableFile(int32_t exchange, const char* environment) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable& table = *PTFindTable(exchange, false);
    const int32_t wasLoaded = table.m_iLoaded;
    table.m_iLoaded = 1;
    const std::string path = PTGetProdTableFileName(exchange, environment);
    if (path.empty()) {
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgNoFileName, "Cannot get product table filename for exchange %d",
                      exchange);
        return 0;
    }
    std::vector<char> buffer;
    if (!ReadWholeFile(path, exchange, buffer)) return 0;
    const size_t size = buffer.size() - 1;
    const std::string notice =
        ExchangeIdTable::IsValid(exchange)
            ? Format("Reading %s product table file %s length %d", ExchangeIdTable::GetName(exchange), path.c_str(),
                     static_cast<int>(size))
            : Format("Reading product table file %s length %d", path.c_str(), static_cast<int>(size));
    QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgReading, "%s [%d]", notice.c_str(), exchange);

    TableFileReader reader(exchange, path, buffer.data(), size);
    const TableFileReader::Outcome outcome = reader.Read();
    buffer.clear();
    if (outcome == TableFileReader::kFailed) {
        table.m_iLoaded = wasLoaded;
        return 0;
    }
    ProdTable& scratch = reader.Scratch();
    table.m_iUpdateCounter = scratch.m_iUpdateCounter;
    table.m_iFieldMask = scratch.m_iFieldMask;
    table.m_tickTables.swap(scratch.m_tickTables);
    table.m_products.swap(scratch.m_products);
    if (outcome == TableFileReader::kHeaderOnly) return 0;

    PTSetChangedFlags(exchange, 0);
    if (reader.NeedsCleanup()) {
        QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgCleanupDone, "Product Table cleanup done. [%d]", exchange);
        PTWriteProdTableFile(exchange, environment);
    } else if (reader.Version() == kOldFileVersion) {
        QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgConversionDone,
                      "Product Table conversion to version 3 done. [%d]", exchange);
        PTWriteProdTableFile(exchange, environment);
    }
    return 1;
}

int32_t PTCheckProdTableFile(int32_t exchange) {
    QZCriticalSectionLock guard(PTLock());
    ProdTable& table = *PTFindTable(exchange, false);
    const std::string path = PTGetProdTableFileName(exchange);
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        if (ShouldComplain(table))
            QZLogger::Log(Core(), qz_log::kSeverityInfo, kMsgCannotOpenForReading,
                          "Could not open product table %s for reading [%d]", path.c_str(), exchange);
        return 0;
    }
    // The first two numbers of the file, each the first of its line.
    auto readNumber = [file](int32_t& value) {
        char token[16] = {};
        if (std::fscanf(file, "%15s", token) != 1) return false;
        return LineScanner(token, token + std::strlen(token)).Int(value);
    };
    int32_t version = -1;
    if (!readNumber(version)) version = -1;
    if (version == kOldFileVersion) {
        std::fclose(file);
        return PTReadProdTableFile(exchange, nullptr);
    }
    if (version == kProdTableFileVersion) {
        int32_t counter = 0;
        const bool read = readNumber(counter);
        std::fclose(file);
        if (!read) return 0;
        table.m_iUpdateCounter = counter;
        table.m_iLoaded = 1;
        return 1;
    }
    if (ShouldComplain(table))
        QZLogger::Log(Core(), qz_log::kSeverityError, kMsgWrongVersion, "Wrong version in product table file detected");
    std::fclose(file);
    return 0;
}

}  // namespace qz_core_ns
