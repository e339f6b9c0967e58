#pragma once
// The relay operations shared by the listeners and timers of the server: forwarding a record
// with the requester's reply address, the fallback choice of a Palv server and the status
// answer for one exchange.
#include <cstdint>
#include <functional>
#include <string>

#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "plvsource/status/ExchangeStatusTable.h"

// The subject the risk servers hear the traffic of this server on; forwards append "0".
inline constexpr const char* kPalvServersSubject = "DODOD.PV.PW.";
inline constexpr const char* kClientBroadcastSubject = "_LOCAL.DODOD.Palvoren2Client";
inline constexpr const char* kGuiSubject = "_LOCAL.DODOD.Palvoren2GUI";
inline constexpr int32_t kPalvServerService = 7;

// The class codes of the bare header and of the two envelopes.
inline constexpr uint16_t kHeaderClassCode = 7;
inline constexpr uint16_t kRequestClassCode = 11;
inline constexpr uint16_t kReplyClassCode = 13;

// The class code of a received record; 0 for none.
uint16_t ClassCodeOf(const qz_stream_ns::Streamable* record);

// The subject of a message's reply sender, or an empty subject.
qz_stream_ns::DOVmSubject ReplySubjectOf(const qz_stream_ns::DOVmSender* reply);
// The text of a subject; empty for an empty subject.
std::string SubjectText(const qz_stream_ns::DOVmSubject& subject);
// An IPv4 address (network byte order) in dotted form.
std::string DottedAddress(uint32_t address);

// Runs one send step: a messaging exception is logged at ERROR as "QZMException: %s", any other
// as "Exception: %s" (the core log, each under its own id, the text ended by a space when asked);
// false after a failure.
bool ProtectedSend(uint32_t qzmId, uint32_t otherId, const std::function<void()>& send, bool spaced = false);

// Publishes the record on the subject ("0" appended when it ends with "."), with the reply
// subject as reply address when it is not empty. Failures are logged.
void ForwardMessage(qz_stream_ns::DOVmSession& session, const std::string& subject,
                    const qz_stream_ns::Streamable& record, const qz_stream_ns::DOVmSubject& replySubject);
// The lowest-address server of the lowest exchange id that has servers: 1 with the outputs
// filled, else 0 with them unchanged.
int PickAnyPalvServer(uint32_t& address, std::string& subject);
// The availability of the exchange's client applications as QZ_EXCHANGE_STATUS, on the reply
// subject or, when that is empty, to every client.
void SendExchangeStatus(int32_t exchange, int32_t requestId, const std::string& replySubject);
// Publishes the record through the server's session without reply address; failures are logged.
void PublishOnSubject(const std::string& subject, const qz_stream_ns::Streamable& record);

// Runs the step for every exchange of the status table, first seen first.
template <class Step>
void ForEachExchange(Step step) {
    palvoren_status::ExchangeStatusTable& table = palvoren_status::GetExchangeStatusTable();
    int32_t cursor = 0;
    for (int32_t exchange = table.GetFirstExchange(cursor); exchange != -1; exchange = table.GetNextExchange(cursor))
        step(table, exchange);
}
