#pragma once
// What the server does about a Palv server's (or user-setup server's) status beyond recording
// it: asks for Diffie-Hellman parameters it lacks, loads a newer product table, puts the
// listener thread back to normal priority and notes a newer configuration revision.
#include <cstdint>

#include "core/BlindCarrier.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/message/Subject.h"

// 1 when the reply holds a packet of the risk server (service 7), else 0. On the listener
// thread, after the status table took the reply.
int ServerStatusFollowUp(qz_stream_ns::DOVmSession& session, qz_core_ns::Reply& status,
                         const qz_stream_ns::DOVmSubject& replySubject);
