#pragma once
// The configuration-file exchange of the configuration library, connected to this server: its
// records, the process-wide file transfer, the exchange status table and the pending-request
// queue.
#include <string>

#include "core/Header.h"

// Installs the link and the pending-request queue's exchange handlers; at start-up.
void InstallExchangeConfigLink();

// A QZ_LOAD_EXCHCFG request or a QZ_UPDATE_EXCHCFG offer heard on the server inbox: queued until
// the file transfer is idle. False for any other header.
bool QueueExchangeConfigMessage(const qz_core_ns::Header& header, const std::string& replyAddress);
