#pragma once
// One input of the request port's fuzz target and of its regression fixtures. The first byte
// chooses the reader; the rest is what a peer sent it:
//   0: the daemon's reader of administration messages, cut at every length the byte after
//      gives, each message handled as the first one and as an identification;
//   1: the client's reading of the configuration string;
//   2: the client's reading of a settings line;
//   3: the pool-name reply, as the client takes a name out of its 129 bytes.
// Every failure must be a refusal, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "messaging/client/DaemonMonitor.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/ipc/AdminProtocol.h"
#include "platform/ObjectName.h"

namespace qzmd_fuzz {

using namespace qzm::daemon;

inline void RunAdminInput(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t mode = data[0] % 4;
    const uint8_t step = data[1];
    const uint8_t* body = data + 2;
    const size_t length = size - 2;
    switch (mode) {
    case 0: {
        AdminMessageReader reader;
        const size_t chunk = step == 0 ? length : step;
        for (size_t at = 0; at < length; at += chunk) {
            reader.Append(body + at, std::min(chunk, length - at));
            AdminPairs pairs;
            std::string error;
            AdminMessageReader::Result r;
            while ((r = reader.Next(&pairs, &error)) == AdminMessageReader::Result::kMessage) {
                (void)FindValue(pairs, kVersionKey);
                (void)FindValue(pairs, kPidKey);
                (void)FindValue(pairs, kProcNameKey);
            }
            if (r != AdminMessageReader::Result::kNeedMore) return;
        }
        return;
    }
    case 1: {
        const std::string text(reinterpret_cast<const char*>(body), length);
        qzm::client::cQZMClientConfigInfo info(false);
        info.buildInstanceInfo(text.c_str());
        (void)info.IsLocalService(step);
        (void)info.IsProxyService(step);
        return;
    }
    case 2: {
        qzm::api::detail::cDaemonMonitor monitor;
        monitor.HandleSettingsLine(reinterpret_cast<const char*>(body), length);
        return;
    }
    default: {
        char name[130] = {};
        std::memcpy(name, body, std::min<size_t>(length, 129));
        name[128] = '\0';
        try {
            (void)qz_platform::PosixObjectName(std::string("Global\\") + name);
        } catch (const std::exception&) {
        }
        return;
    }
    }
}

}  // namespace qzmd_fuzz
