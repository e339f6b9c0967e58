#pragma once
// The exchange login of the administration GUI and the Diffie-Hellman parameter file. The login
// goes to a risk server of the exchange with its password enciphered under a key agreed with
// that server's parameters. When none are known for it yet, a group is written to the parameter
// file "QZDHParam.dat" on a thread of its own ("DHCreateThread") and, at the first tick of the
// DHThreadTimer after that thread has ended, broadcast to every risk server, which answer with
// their parameters (the risk-server listeners store them).
#include <cstdint>
#include <string>

#include "core/BlindCarrier.h"
#include "messaging/api/DOVmSender.h"
#include "messaging/api/DOVmSession.h"
#include "messaging/api/DOVmTimerCallbackBase.h"

inline constexpr const char* kDHParamFileName = "QZDHParam.dat";
inline constexpr uint32_t kDHCreateThreadExitCode = 77777;
inline constexpr int32_t kDHThreadTimerPeriodMs = 7000;

// Passes the GUI's login request (a Request around a LoginReq) to a risk server of its exchange:
// 1 when it was sent, else 0 (the GUI and the clients then got QZ_LOGIN_REJECT). The password
// travels only enciphered; the copy's password is wiped on every path.
int HandleExchangeLogin(qz_stream_ns::DOVmSender* reply, qz_stream_ns::DOVmSession& session,
                        const qz_core_ns::Request& request);

// Whether one of the GUI's exchange logins was sent to a risk server of the host (network byte
// order): a risk server's answer to them on the server inbox (QZ_LOGIN_ACCEPT, QZ_LOGIN_REJECT,
// QZ_ACCOUNT_LOCKOUT) is passed on only from such a host, as the daemon tells where it came
// from. Used on the listener thread only.
bool ExchangeLoginWentToHost(uint32_t host);

// The body of "DHCreateThread": writes the parameter file of the creation that started it;
// always ends with kDHCreateThreadExitCode.
int DHCreateThread(void* unused);
// True when the creation thread has ended with kDHCreateThreadExitCode; then its handle is let
// go and the file broadcast.
bool CheckDHCreationDone();
// Publishes the parameter file as a Reply QZ_DH_PARAMS on "DODOD.PV.PW.0"; a file that is
// missing or holds no Diffie-Hellman group is not sent.
void BroadcastDHParams();

// The configuration folder followed by "QZDHParam.dat".
std::string DHParamFilePath();
// Writes the parameter file: with enhanced a freshly generated 512-bit safe-prime group (p, q,
// g), else the built-in group (now % 500); upper-case hexadecimal of the DER encoding, without
// line end. The file is written under a temporary name (0660, created exclusively) and renamed
// into place; false (the old file untouched) when that fails.
bool WriteDHParamFile(const std::string& path, bool enhanced, uint32_t now);

// Checks every period whether the creation thread has ended; then broadcasts the file and ends
// its own life. It keeps the exchange and the risk-server address of the login that made it.
class DHThreadTimer : public qz_stream_ns::DOVmTimerCallback {
public:
    DHThreadTimer(qz_stream_ns::DOVmSession& session, int32_t exchange, uint32_t address,
                  int32_t periodMs = kDHThreadTimerPeriodMs);
    void HandleTimer(qz_stream_ns::DOVmSession& session, qz_stream_ns::DOVmTimerHandle& handle) override;

    int32_t m_iExchange;
    uint32_t m_iAddress;
};

// The running DHThreadTimer, or null; used on the listener thread only.
DHThreadTimer* PendingDHThreadTimer();
// Deletes the running DHThreadTimer (the creation thread, if any, ends on its own).
void DeleteDHThreadTimer();

// What tests change: the clock that picks the built-in group (seconds since 1970; null restores
// the system clock) and the period of the timers that later logins make.
using DHParamClock = uint32_t (*)();
void SetDHParamClock(DHParamClock clock);
void SetDHThreadTimerPeriod(int32_t periodMs);
