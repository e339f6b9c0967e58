#pragma once
// Each exchange's product table with its tick tables, kept in a text file in the folder PTInit
// took: version 3 is written and read, version 2 is read and converted. Every operation takes
// the store's lock.
#include <cstdint>
#include <string>

namespace qz_core_ns {

// The version written.
inline constexpr int32_t kProdTableFileVersion = 3;
// How long PTCheckProdTableFile keeps quiet about one table's file after a complaint.
inline constexpr int64_t kProdTableComplaintSeconds = 300;

// "<folder>QZProdTbl_<exchange name>_<environment>.dat", for exchange -1
// "<folder>QZProdTbl_Master_<environment>.dat"; empty (none) for another exchange without a
// name. Without an environment text the configured environment name is used.
std::string PTGetProdTableFileName(int32_t exchange, const char* environment = nullptr);
// The file name followed by "_tmp", where file transfers put a table; empty when there is none.
std::string PTGetProdTableTmpFileName(int32_t exchange);

// Writes the exchange's table: 1 written, 0 not (the old file then stays as it was). The file
// is written beside the old one and renamed over it once complete.
int32_t PTWriteProdTableFile(int32_t exchange, const char* environment = nullptr);
// Reads the exchange's table from its file (made empty when missing): 1 when a line follows the
// exchange line and the product lines were read, else 0. A read that fails before the product
// lines leaves the table as it was.
int32_t PTReadProdTableFile(int32_t exchange, const char* environment = nullptr);
// Takes the update counter of a version-3 file (or reads a version-2 file whole): 1 taken or
// read, else 0. Complaints about one table's file are logged at most every 300 seconds.
int32_t PTCheckProdTableFile(int32_t exchange);
// Gives a read-only file its write permission: 1 when it did, else 0.
int32_t PTMakeFileWritable(const char* fileName, int32_t exchange);

// The clock of the complaint throttle, in seconds; null restores the system clock. Returns the
// clock installed before.
using PTClock = int64_t (*)();
PTClock PTSetClock(PTClock clock);

}  // namespace qz_core_ns
