#pragma once
// Loading a product table whole: the server asks a Palv server for an exchange's table (the
// chunked transfer, or the table file over the file transfer), and answers a client
// application's load request the same two ways; a file transfer's end ends the transaction.
#include <cstdint>

#include "core/Header.h"
#include "messaging/message/Subject.h"
#include "stream/Streamable.h"
#include "tables/ProdTableStore.h"

namespace qz_core_ns {

// The load modes: the table file in binary mode; any other mode is the chunked transfer.
inline constexpr int32_t kPTLoadFileBinary = 3;

// Asks the destination for the exchange's table: the request id of the begun transaction, or 0
// (no session, the table busy, the exchange's file-transfer engine busy, the request refused).
int32_t PTLoadProdTable(int32_t exchange, const qz_stream_ns::DOVmSubject& destination, PTTransactionHandler handler,
                        int32_t mode);
// Serves a client's QZ_PRODTBL_LOADREQ, QZ_PRODTBL_LOADREQ_FTP or QZ_PRODTBL_LOADREQ_FTP_BINARY
// to the requester's reply subject: 1 served, 0 refused or failed. A load request that finds
// another transaction running on the table ends it.
int32_t PTLoadProdTableAcc(const Header& header, const qz_stream_ns::DOVmSubject& destination, int32_t clientDownload);
// The completion function of the per-exchange file-transfer engines; their user value is the
// engine's exchange id.
int32_t PTFileTransferCallback(int32_t code, int32_t requestId, int32_t exchange, qz_stream_ns::Streamable* record,
                               int32_t userValue);

// Whether a client download is tracked, and its request id.
bool PTGetPendingDownload(int32_t* requestId, int32_t* exchange);

}  // namespace qz_core_ns
