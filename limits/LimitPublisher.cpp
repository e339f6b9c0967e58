// The publishing half of the trader-limit client: a trader's limits as the eight-message
// sequence, its changed start-of-day positions, the framing of a publication round and the
// pacing between two traders.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "config/agile/Enumerations.h"
#include "core/TransactionCodes.h"
#include "coreutils/log/LogLineStream.h"
#include "coreutils/log/QZLogger.h"
#include "coreutils/osabstraction/ProcessIdentity.h"
#include "limits/RiskAudit.h"
#include "limits/RiskLimitsLog.h"
#include "limits/TrdLimitDbClient.h"
#include "messaging/QZMException.h"
#include "messaging/client/AdvisoryHandler.h"
#include "orders/OrderRequests.h"
#include "stream/SAR_Array.h"

namespace qz_deprecated_core_ns {

using qz_coreutils_ns::QZCriticalSectionLock;
namespace codes = qz_core_ns;

namespace {

constexpr const char* kClientToPalvoren = "_LOCAL.DODOD.Client2Palvoren";
constexpr const char* kPalvServers = "DODOD.PV.PW.";
constexpr const char* kSodPositions = "DODOD.PS.";

std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

void LogErrorText(const std::string& text) {
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000865, "%s", text.c_str());
}

// A message of the sequence: the header record under another transaction code.
template <class Record>
Record WithCode(const Record& record, int32_t code) {
    Record copy(record);
    copy.trnCode() = code;
    return copy;
}

int32_t OwnAddress() { return static_cast<int32_t>(*qz_coreutils_ns::GetCachedLocalIPAddress(false)); }

}  // namespace

std::string CompleteSubject(const std::string& subject) {
    return !subject.empty() && subject.back() == '.' ? subject + "0" : subject;
}

// ---- Pacing

class TrdLimitDbClient::PaceTimer : public qz_stream_ns::DOVmTimerCallback {
public:
    PaceTimer(TrdLimitDbClient& client, qz_stream_ns::DOVmSession& session)
        : qz_stream_ns::DOVmTimerCallback(session, 1, false, false), m_client(client) {}
    void HandleTimer(qz_stream_ns::DOVmSession&, qz_stream_ns::DOVmTimerHandle&) override {
        m_client.RunDueSequences();
    }

private:
    TrdLimitDbClient& m_client;
};

void TrdLimitDbClient::RunPaced(std::function<void()> sequence) {
    m_pacedSequences.push_back(std::move(sequence));
    if (m_pacedSequences.size() == 1) RunDueSequences();
}

void TrdLimitDbClient::RunDueSequences() {
    while (!m_pacedSequences.empty()) {
        const Clock::time_point now = Clock::now();
        if (now < m_nextSequenceAt && m_settings.primarySession != nullptr) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_nextSequenceAt - now).count();
            if (m_paceTimer == nullptr) m_paceTimer = new PaceTimer(*this, *m_settings.primarySession);
            m_paceTimer->ResetTimer(static_cast<int32_t>(wait), false);
            return;
        }
        std::function<void()> sequence = std::move(m_pacedSequences.front());
        m_pacedSequences.pop_front();
        QZCriticalSectionLock guard(m_store.StoreLock());
        sequence();
    }
}

void TrdLimitDbClient::Shutdown() {
    if (m_loadTimer != nullptr) {
        RequestTimeoutCallback* timer = m_loadTimer;
        m_loadTimer = nullptr;
        timer->Close();
    }
    if (m_paceTimer != nullptr) {
        PaceTimer* timer = m_paceTimer;
        m_paceTimer = nullptr;
        timer->Close();
    }
    m_pacedSequences.clear();
}

// ---- A publication round

bool TrdLimitDbClient::PublishNextTrader(int mode) {
    LCTraderInfo info;
    if (mode == 0) {
        if (m_store.GetFirstTraderInfo(info, m_publishCursor) == 0) return false;
        if (m_settings.publishSession != nullptr) {
            SendTrdLimitStart(*m_settings.publishSession, kPalvServers);
            SendAllSodPosBegin(*m_settings.publishSession);
        }
    } else if (m_store.GetNextTraderInfo(info, m_publishCursor) == 0) {
        return false;
    }
    const auto& b = info.BlockData();
    const std::string member = GetFixedText(b.szMember);
    const std::string group = GetFixedText(b.szGroup);
    const std::string trader = GetFixedText(b.szTrader);
    RunPaced([this, member, group, trader] { PublishTrader(member, group, trader); });
    return true;
}

bool TrdLimitDbClient::PublishTrader(const std::string& member, const std::string& group, const std::string& trader) {
    const std::string key = MakeTraderKey(member, group, trader);
    LCTraderLimit record;
    record.szLimitTrader = key;
    if (m_settings.primarySession == nullptr) return false;
    int r = SendTraderLimits(record, *m_settings.primarySession, kClientToPalvoren);
    const TraderDB* stored = m_store.FindTrader(key);
    if (stored != nullptr && stored->BlockData().iIsModified == 2 && m_settings.publishSession != nullptr) {
        r = PublishSodPositions(*m_settings.publishSession, kSodPositions, m_store.GetModifierIdentity().address, key);
    } else {
        qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityDebug, 0);
        log << "SODs for " << key << " are not published. No user changes detected.";
        log.Flush();
    }
    return r == 1;
}

int TrdLimitDbClient::SendTraderLimits(const LCTraderLimit& record, qz_stream_ns::DOVmSession& session,
                                       const std::string& subject) {
    const std::string& key = record.szLimitTrader;
    qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityInfo, 10000863, "Sending %s LIMITS on %s",
                          key.c_str(), subject.c_str());
    try {
        LCTraderLimit header(record);
        header.nElements() = m_settings.originatorNumber;
        header.connectionId() = m_store.GetUpdateCounter(key);
        header.SetIp(m_store.GetModifierIdentity().address);
        const std::string completed = CompleteSubject(subject);
        qz_stream_ns::DOVmSender sender = session.CreateSenderFromString(completed, 0);
        LCTraderInfo info;
        if (m_store.GetTraderInfo(key, info) == 0) {
            qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000864,
                                  "Limit request failed: Could not locate trader: %s", key.c_str());
            sender.Send(WithCode(header, codes::QZ_TRDLIMIT_END));
            return 0;
        }
        TraderLimit begin(header);
        begin.trnCode() = codes::QZ_TRDLIMIT_BEGIN;
        begin.stTraderInfo = info;
        m_store.GetCreditLimit(key, begin.stCreditLimit);
        sender.Send(begin);
        if (m_settings.auditSwitch) {
            const auto& t = info.BlockData();
            const auto& c = begin.stCreditLimit.BlockData();
            qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
            log << "Sending QZ_TRDLIMIT_BEGIN on: " << completed << " for Trader: " << GetFixedText(t.szMember)
                << GetFixedText(t.szGroup) << GetFixedText(t.szTrader) << " Alias: " << GetFixedText(t.szAlias)
                << " Acct: " << info.szBofAccount << " Credit: " << c.iCredit << " Curr: " << GetFixedText(c.szCurrency)
                << " P/L: " << (c.eIgnorePL == 1 ? "Yes " : "No ")
                << " Perm: " << (c.eTradingPermitted == 1 ? "Yes " : "No ")
                << " RCheck: " << (c.eRiskCheck == 0 ? "On." : "Off.");
            log.Flush();
        }
        const int a = SendExchTraders(header, session, subject);
        const int b = SendProductLimits(header, session, subject);
        sender.Send(WithCode(header, codes::QZ_TRDLIMIT_END));
        // The next trader's sequence waits for the pause (RunPaced); nothing sleeps here.
        m_nextSequenceAt = Clock::now() + std::chrono::milliseconds(m_settings.traderPauseMs);
        return a == 1 && b == 1 ? 1 : 0;
    } catch (const QZMException& e) {
        LogQZMException(e);
    } catch (const std::exception& e) {
        LogErrorText(e.what());
    }
    return 0;
}

int TrdLimitDbClient::SendExchTraders(const LCTraderLimit& header, qz_stream_ns::DOVmSession& session,
                                      const std::string& subject) {
    try {
        LCExchTraderLimitList list(header);
        list.SetIp(m_store.GetModifierIdentity().address);
        const std::string completed = CompleteSubject(subject);
        qz_stream_ns::DOVmSender sender = session.CreateSenderFromString(completed, 0);
        sender.Send(WithCode(header, codes::QZ_EXCHTRD_BEGIN));
        int cursor = 0;
        for (const LCExchTrader* row = m_store.NextExchTrader(header.szLimitTrader, cursor); row != nullptr;
             row = m_store.NextExchTrader(header.szLimitTrader, cursor)) {
            const auto& b = row->BlockData();
            qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
            log << "Sending " << GetFixedText(b.szMember) << GetFixedText(b.szGroup) << GetFixedText(b.szTrader)
                << " EXCHANGE TRADER on " << completed;
            log.Flush();
            list.exchTraderVec.push_back(*row);
        }
        sender.Send(WithCode(list, codes::QZ_EXCHTRD_REPLY));
        sender.Send(WithCode(list, codes::QZ_EXCHTRD_END));
        return 1;
    } catch (const QZMException& e) {
        LogQZMException(e);
    } catch (const std::exception& e) {
        LogErrorText(e.what());
    }
    return 0;
}

int TrdLimitDbClient::SendProductLimits(const LCTraderLimit& header, qz_stream_ns::DOVmSession& session,
                                        const std::string& subject) {
    const std::string& key = header.szLimitTrader;
    try {
        LCProductLimitList list(header);
        list.SetIp(m_store.GetModifierIdentity().address);
        const std::string completed = CompleteSubject(subject);
        qz_stream_ns::DOVmSender sender = session.CreateSenderFromString(completed, 0);
        sender.Send(WithCode(header, codes::QZ_PRDLIMIT_BEGIN));
        {
            qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
            log << "Sending " << key << "PRODUCT LIMITS on " << completed;
            log.Flush();
        }
        int cursor = 0;
        for (const LCProductLimit* row = m_store.NextProductLimit(key, cursor); row != nullptr;
             row = m_store.NextProductLimit(key, cursor)) {
            const auto& b = row->BlockData();
            const auto& p = row->stProduct.BlockData();
            qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
            log << "Sending QZ_PRDLIMIT_REPLY on: " << subject << " Prod: " << GetFixedText(p.prod_chr)
                << " Type: " << qz_core_ns::AEnum_ProdIDs::AsString(p.prod_type)
                << " Add. Margin %: " << b.iTrdMargin / 1000 << " TrdOut: " << (b.eTradeOut == 1 ? "Yes" : "No")
                << " MaxQty: " << b.iMaxOrdQty << " MaxPos: " << b.iMaxPos
                << " Exch: " << qz_core_ns::AEnum_ExchIds::AsString(p.srs_exch_id)
                << " Last Mod: " << b.stDate.ToString('.') << " " << qz_coreutils_ns::FormatTimeWithColons(b.stTime)
                << " Source IP: " << AddressText(b.stIPAddress);
            log.Flush();
            list.prodLimitList.push_back(*row);
        }
        sender.Send(WithCode(list, codes::QZ_PRDLIMIT_REPLY));
        sender.Send(WithCode(list, codes::QZ_PRDLIMIT_END));
        return 1;
    } catch (const QZMException& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000866, "Publishing trader %s, %s",
                              key.c_str(), e.what().c_str());
    } catch (const std::exception& e) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10000867, "Publishing trader %s %s",
                              key.c_str(), e.what());
    }
    return 0;
}

int TrdLimitDbClient::PublishSodPositions(qz_stream_ns::DOVmSession& session, const std::string& subject,
                                          in_addr address, const std::string& key) {
    try {
        const std::string completed = CompleteSubject(subject);
        {
            qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityInfo, 0);
            log << "Sending " << key << " on " << completed;
            log.Flush();
        }
        qz_stream_ns::DOVmSender sender = session.CreateSenderFromString(completed, 0);
        const int32_t modifier = static_cast<int32_t>(m_store.GetModifierIdentity().address.s_addr);
        auto send = [&](int32_t code, qz_stream_ns::Streamable& payload, int32_t count) {
            qz_core_ns::Reply reply(&payload);
            reply.header.trnCode() = code;
            reply.header.requestId() = static_cast<int32_t>(address.s_addr);
            reply.header.trnNumber() = modifier;
            reply.header.nElements() = count;
            sender.SendWithReply(reply, m_settings.clientInbox);
        };
        qz_core_ns::SAR_char name(256);
        std::memset(&name[0], 0, name.Size());
        key.copy(&name[0], std::min<size_t>(key.size(), 255));
        send(codes::QZ_SODPOS_BEGIN, name, 0);
        std::vector<qz_core_ns::Position> batch;
        auto flush = [&](int32_t code) {
            qz_core_ns::SAR_Position positions(static_cast<uint32_t>(batch.size()));
            for (uint32_t i = 0; i < batch.size(); ++i) positions[i] = batch[i];
            send(code, positions, static_cast<int32_t>(batch.size()));
            batch.clear();
        };
        int cursor = 0;
        // The trader is looked up again for every row.
        for (LCSodPositionDb* row = m_store.FirstSodPosition(key, cursor); row != nullptr;) {
            if (row->BlockData().bChanged != 0) {
                batch.push_back(row->stPosition);
                row->BlockData().bChanged = 0;
                if (batch.size() == 4) flush(codes::QZ_SODPOS_REPLY);
            }
            TraderDB* trader = m_store.FindTrader(key);
            if (trader == nullptr || static_cast<size_t>(cursor) >= trader->pstStartingPositions.size()) break;
            row = &trader->pstStartingPositions[static_cast<size_t>(cursor++)];
        }
        flush(codes::QZ_SODPOS_END);
        m_store.PurgeFlaggedSodPositions(key);
        return 1;
    } catch (const QZMException& e) {
        qz_log::LogLineStream log(GetRiskLimitsLogger(), qz_log::kSeverityError, 0);
        log << e.what();
        log.Flush();
    }
    return 0;
}

int TrdLimitDbClient::SendTrdLimitStart(qz_stream_ns::DOVmSession& session, const std::string& subject) {
    try {
        qz_core_ns::SAR_char user(256);
        std::memset(&user[0], 0, user.Size());
        const std::string name = m_store.GetModifierIdentity().user;
        name.copy(&user[0], std::min<size_t>(name.size(), 27));
        qz_core_ns::Reply start(&user);
        start.header.trnCode() = codes::QZ_TRDLIMIT_START;
        start.header.requestId() = OwnAddress();
        session.CreateSenderFromString(CompleteSubject(subject), 0).Send(start);
        return 1;
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
    return 0;
}

bool TrdLimitDbClient::SendAllSodPosBegin(qz_stream_ns::DOVmSession& session) {
    if (!m_allSodPosBegin) {
        m_allSodPosBegin = std::make_unique<qz_core_ns::Reply>();
        m_allSodPosBegin->header.trnCode() = codes::QZ_ALL_SODPOS_BEGIN;
        m_allSodPosBegin->header.requestId() = OwnAddress();
        m_sodSubject = CompleteSubject(kSodPositions);
    }
    try {
        session.CreateSenderFromString(m_sodSubject, 0).SendWithReply(*m_allSodPosBegin, m_settings.clientInbox);
        return true;
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
    return false;
}

bool TrdLimitDbClient::FinishPublishing() {
    if (m_settings.publishSession == nullptr) return false;
    if (!m_allSodPosEnd) {
        m_allSodPosEnd = std::make_unique<qz_core_ns::Reply>();
        m_allSodPosEnd->header.trnCode() = codes::QZ_ALL_SODPOS_END;
        m_allSodPosEnd->header.requestId() = static_cast<int32_t>(m_store.GetModifierIdentity().address.s_addr);
        m_sodSubject = CompleteSubject(kSodPositions);
    }
    try {
        qz_core_ns::Header validation;
        validation.trnCode() = codes::QZ_TRDLIMIT_VALIDATION;
        validation.nElements() = qz_coreutils_ns::GetCachedProcessId();
        if (m_settings.primarySession != nullptr)
            m_settings.primarySession->CreateSender(kClientToPalvoren, 0).Send(validation);
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
    try {
        m_settings.publishSession->CreateSenderFromString(m_sodSubject, 0)
            .SendWithReply(*m_allSodPosEnd, m_settings.clientInbox);
        return true;
    } catch (const QZMException& e) {
        LogQZMException(e);
    }
    return false;
}

}  // namespace qz_deprecated_core_ns
