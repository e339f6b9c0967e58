#pragma once
// "Exchange Config": the servers of a site hand each other their main configuration file. A
// server that hears of a newer revision at a Palv server asks it for the file, checks what it
// receives, puts it in place of its own, reloads and tells its GUI and client applications; it
// hands its own file to the servers that ask for it.
//
// The file transfer, the record types and the exchange status table live in the layers above
// this library; the server installs them here as an ExchangeConfigLink at start-up.
#include <cstdint>
#include <functional>
#include <string>

#include "messaging/api/DOVmSession.h"

// The transaction codes of the exchange and of the file-transfer events it is told of.
inline constexpr int32_t kECLoadExchCfg = 18590;     // QZ_LOAD_EXCHCFG
inline constexpr int32_t kECUpdateExchCfg = 18591;   // QZ_UPDATE_EXCHCFG
inline constexpr int32_t kECExchCfgUpdated = 18592;  // QZ_EXCHCFG_UPDATED
inline constexpr int32_t kECFtpEnd = 18514;          // QZ_FTP_END
inline constexpr int32_t kECFtpFailed = 18515;       // QZ_FTP_FAILED
inline constexpr int32_t kECFtpAccept = 18516;       // QZ_FTP_ACCEPT
inline constexpr int32_t kECRequestTimeout = 402;    // QZ_REQUEST_TIMEOUT

// The setting that bounds a received configuration file, and its default.
inline constexpr const char* kECMaxFileSizeKey = "AConfig.Core.ExchangeConfig.MaxFileSize";
inline constexpr int32_t kECDefaultMaxFileSize = 4 * 1024 * 1024;
// The hosts that may serve this site its configuration file, as SiteAllowsHost reads a host
// list (config/SiteHosts.h), and only while the status table knows a live Palv server there.
inline constexpr const char* kECServersKey = "AConfig.Core.ExchangeConfig.Servers";
// How long after a request an offered file is taken.
inline constexpr int32_t kECOfferWindowSeconds = 30;
inline constexpr int32_t kECRequestIntervalSeconds = 10;

// What the exchange asks of the layers above it. A missing part makes its step fail.
struct ExchangeConfigLink {
    // InitFileTransfer on the remote session; -1 when it failed.
    std::function<int32_t(qz_stream_ns::DOVmSession& remote)> initFileTransfer;
    // Publishes the request (QZ_LOAD_EXCHCFG, requestId = the local address) on the subject with
    // the reply subject; throws the messaging exception.
    std::function<void(qz_stream_ns::DOVmSession& remote, const std::string& subject, const std::string& reply,
                       uint32_t localAddress)>
        publishRequest;
    // Publishes the notice (QZ_EXCHCFG_UPDATED) on the subject; throws the messaging exception.
    std::function<void(qz_stream_ns::DOVmSession& local, const std::string& subject)> publishNotice;
    // Sends the file to the reply address with the answer (QZ_UPDATE_EXCHCFG, nElements = the
    // requester) as its opening message and ECFileTransferEvent as its callback.
    std::function<int32_t(qz_stream_ns::DOVmSession& remote, const std::string& replyAddress, int32_t requester,
                          const std::string& path)>
        sendFile;
    // Serves the next queued request (PendingRequestQueue::ProcessNext).
    std::function<int()> processNextPending;
    // Whether the exchange status table knows a live Palv server (service 7) at the address.
    std::function<bool(uint32_t address)> isLivePalvServer;
    // Whether it knows a live server of any service at the address.
    std::function<bool(uint32_t address)> isLiveServer;
    // Seconds since 1970.
    std::function<int32_t()> now;
    // Renames a file over another (rename(2) unless a test stands in).
    std::function<int(const char* from, const char* to)> rename;
    // Between the attempts to open the received file.
    int openRetryDelayMs = 333;
};

// The link of a running server: the system clock and rename(2), no other part.
ExchangeConfigLink DefaultExchangeConfigLink();
// Installs the link; sessions and requests stay as they are.
void ECSetLink(ExchangeConfigLink link);

// Keeps copies of the sessions and starts the file transfer on the remote one.
bool ECInit(const qz_stream_ns::DOVmSession* local, const qz_stream_ns::DOVmSession* remote);
// Lets go of the sessions (the listener thread's end), so that the messaging client can close.
void ECRelease();
// The local revision ("AConfig.Meta.RevisionCount"), -1 when it cannot be read.
int32_t ECGetUpdateCounter();
// Asks the Palv server at the address (network byte order) for its file, at most once per 10 s.
bool ECRequestFile(const std::string& subject, const std::string& replySubject, uint32_t address, int32_t revision);
// Serves a queued QZ_LOAD_EXCHCFG: the requester named in it (its requestId), its reply address
// and the host it came from (network order; 0 for this host, as the messaging layer tells it).
// The file goes only to the host the request came from, when that host is the one it names,
// this host or a live server of the status table, and only to an inbox of that host. The
// transfer's result, or -2.
int32_t ECHandleFileRequest(int32_t requester, const std::string& replyAddress, uint32_t sendingHost);
// The checks of ECHandleFileRequest alone, made before a request is queued: a refused request
// waits for no transfer (its refusal logged once per kind in 10 s).
bool ECAcceptsRequest(int32_t requester, const std::string& replyAddress, uint32_t sendingHost);
// How an offered file is answered: taken into the temporary file, its transfer stopped once it
// grows past maxBytes; or refused (the peer is told at once).
struct ECOfferAnswer {
    bool take = false;
    std::string temporaryPath;
    int64_t maxBytes = 0;
};
// Answers an offered file (QZ_UPDATE_EXCHCFG from the reply address, which came from the
// sending host as the messaging layer tells it; 0 for this host) with the answer function
// (AcceptFileTransfer with ECFileTransferEvent): taken when it answers this server's pending
// request, comes from the host asked and names an inbox of that host; refused otherwise. The
// answer's result, -10 for a refusal.
int32_t ECReceiveFileUpdate(const std::string& replyAddress, uint32_t sendingHost,
                            const std::function<int32_t(const ECOfferAnswer& answer)>& answer);
// The callback of both transfers.
void ECFileTransferEvent(int32_t code);
// Tells the subject through the local session that the file was replaced.
bool ECBroadcastFileUpdate(const std::string& subject);
// The host (network order) that an address inbox subject ("_INBOX.<host in hex>.<...>") names;
// false for any other text.
bool ECInboxHost(const std::string& subject, uint32_t* host);
// The main configuration file's path, with "_tmp" when asked for the temporary file.
std::string ECFilePath(bool temporary);
