#pragma once
// The server's part in the product-table traffic: the store's observer and pre-dispatch
// observer, and the hooks through which the store reaches the server's request time-outs,
// pending requests and status table.
#include <cstdint>

#include "tables/ProdTableStore.h"

// The store's main observer (registered with PTAttachToProdTblEventLoop): takes a received
// table's update counter and file, relays the transfer to the clients, passes a client's update
// request to the exchange's Palv server and announces a table file that arrived.
void ProductTableEventCallback(int32_t code, int32_t requestWord, int32_t exchange, qz_core_ns::PTEventInfo* info,
                               int32_t userValue);
// The store's pre-dispatch observer (registered with PTSetEventCallback): reads the table file
// before a broadcast is taken into a table without products.
void ProductTableInboxCallback(int32_t code, int32_t requestWord, int32_t exchange, qz_core_ns::PTEventInfo* info,
                               int32_t userValue);

// Installs the store's hooks (request time-outs on the store's session, the pending-request
// queue, the live Palv servers of the status table) and the queue's product-table handler.
void InstallProductTableHooks();
