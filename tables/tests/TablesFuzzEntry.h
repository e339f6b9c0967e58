#pragma once
// The entries of the tables library's fuzz targets and of their regression fixtures: received
// payloads of the product-table protocol (rows, their attributes, the chunks of 50 rows, the
// currency table) and of the file transfer (binary blocks, text blocks and the protocol's bare
// envelopes), rebuilt, written again and read as their handlers read them. Every failure must
// be an exception, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/BlindCarrier.h"
#include "core/CoreRegistration.h"
#include "core/tests/CoreFuzzEntry.h"
#include "stream/SAR_Array.h"
#include "tables/CurrencyTable.h"
#include "tables/ProdTableRecords.h"
#include "tables/qz_ftp/BinaryData.h"

namespace tables_test {

// A row as the store and the client load take it in, and back.
inline void TakeRow(const qz_core_ns::ProdTblReply& row) {
    qz_core_ns::ProdTableItem item;
    qz_core_ns::PTRowToItem(row, item);
    qz_core_ns::ProdTblReply back;
    qz_core_ns::PTItemToRow(item, back, 0);
}

inline void InspectProdTable(qz_stream_ns::Streamable* record) {
    if (auto* reply = dynamic_cast<qz_core_ns::Reply*>(record)) record = reply->Payload();
    if (record == nullptr) return;
    if (auto* chunk = dynamic_cast<qz_core_ns::SAR_ProdTblReply*>(record)) {
        for (uint32_t i = 0; i < chunk->Size(); ++i) TakeRow((*chunk)[i]);
    } else if (auto* row = dynamic_cast<qz_core_ns::ProdTblReply*>(record)) {
        TakeRow(*row);
    } else if (auto* table = dynamic_cast<qz_core_ns::CCurrencyTable*>(record)) {
        (void)table->GetVersion();
    }
}

inline void RunProdTableInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    qz_core_test::RebuildPayload(data, size, InspectProdTable);
}

// A block as the receiving side copies and writes it: binary data whole, a text block up to its
// NUL within the array.
inline void InspectTransfer(qz_stream_ns::Streamable* record) {
    if (auto* block = dynamic_cast<qz_core_ns::BinaryData*>(record)) {
        qz_core_ns::BinaryData copy(*block);
        (void)copy.m_sData.size();
        return;
    }
    auto* reply = dynamic_cast<qz_core_ns::Reply*>(record);
    if (reply == nullptr) return;
    qz_core_ns::Reply copy(*reply);
    if (auto* text = dynamic_cast<qz_core_ns::SAR_char*>(copy.Payload())) {
        if (text->Size() > 0) (void)::strnlen(&(*text)[0], text->Size());
    }
}

inline void RunTransferInput(const uint8_t* data, size_t size) {
    qz_core_ns::RegisterCoreRecordClasses();
    qz_core_test::RebuildPayload(data, size, InspectTransfer);
}

}  // namespace tables_test
