#include "qzmd/PGMManager.h"

#include <atomic>

#include "coreutils/log/QZLogger.h"
#include "qzmd/QZMDLog.h"
#include "qzmd/SubjectPattern.h"

namespace qzmd {

using namespace qz_smq_ns;

void PGMManager::Handle(PoolSlotHandle* record) {
    if (auto* resolve = reinterpret_cast<PGMStreamResolveRequest*>(RecordRefs::Body(*record, kPGMResolveRequestKind))) {
        SubjectKey key;
        auto* resolver = m_refs.Open<PGMResolver>(resolve->resolver, kPGMResolverKind);
        if (!ReadSubject(resolve->subject, &key) || resolver == nullptr) {
            LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                       "PGM stream resolve request refused: bad subject or resolver reference 0x%x/%u",
                       resolve->resolver.buffer, resolve->resolver.offset);
        } else {
            std::atomic_ref<uint8_t>(resolver->resolutionFailed).store(1);
            ++m_resolves;
            Log(qz_log::kSeverityInfo, kMsgPGMResolve,
                "PGM stream resolve for subject %s service %u failed: %s", key.text.c_str(), key.service,
                IsHostLocal(key.text) ? "the subject is host-local" : "no multicast is configured");
        }
    } else if (auto* forward = reinterpret_cast<PGMForwardRequest*>(RecordRefs::Body(*record, kPGMForwardRequestKind))) {
        auto* resolver = m_refs.Open<PGMResolver>(forward->resolver, kPGMResolverKind);
        if (resolver == nullptr) {
            LogRefused(qz_log::kSeverityWarning, kMsgRequestRefused,
                       "PGM forward request refused: the resolver reference 0x%x/%u names no resolver",
                       forward->resolver.buffer, forward->resolver.offset);
        } else {
            std::atomic_ref<uint32_t> pending(resolver->pendingCount);
            uint32_t v = pending.load();
            while (v != 0 && !pending.compare_exchange_weak(v, v - 1)) {
            }
            ++m_forwards;
        }
    } else {
        const BufferHeader* h = record->IsValid() ? record->Header() : nullptr;
        LogRefused(qz_log::kSeverityWarning, kMsgUnknownRecord,
                   "PGM manager refused a record of type 0x%x version %u", h != nullptr ? h->typeWord : 0,
                   h != nullptr ? h->versionWord : 0);
    }
    record->Release();
}

}  // namespace qzmd
