#include "messaging/client/PublisherManager.h"

#include <arpa/inet.h>

#include <cstring>

#include "messaging/client/LocalPublisherManager.h"
#include "messaging/client/QZMClientConfigInfo.h"
#include "messaging/sys/QZM_Log_Msg.h"
#include "messaging/util/Hash.h"

namespace qzm::client {

using qzm::message::cSubject;

namespace {

int32_t KindOf(const cSubject& s) {
    const int32_t k = s.GetKind();
    return k == cSubject::kAddressInbox || k == cSubject::kText || k == cSubject::kNamedInbox ? k : 0;
}

uint32_t SubjectHash(const cSubject& s) {
    uint32_t h = 0;
    const int32_t kind = KindOf(s);
    if (kind == cSubject::kAddressInbox) {
        h = qzm::util::HashInteger64(static_cast<uint64_t>(ntohl(s.GetAddress())) << 32 | ntohl(s.GetPortWord()));
    } else if (kind != 0) {
        // Read without GetText, which writes: lookups share the map lock.
        const char* text = s.StoredText();
        h = qzm::util::HashBytes(text, strnlen(text, cSubject::kTextSize), 0);
    }
    return h ^ (static_cast<uint32_t>(s.GetServiceNumber()) * 256u + s.GetOptionByte());
}

}  // namespace

size_t cPublisherManager::KeyHash::operator()(const Key& key) const {
    const uint32_t h = SubjectHash(*key.subject);
    return h ^ (key.unrecoverable + h * 64u + h / 4u + 0x9E3779B9u);
}

bool cPublisherManager::KeyEqual::operator()(const Key& a, const Key& b) const {
    const cSubject& x = *a.subject;
    const cSubject& y = *b.subject;
    if (a.unrecoverable != b.unrecoverable) return false;
    if ((x.GetOptionByte() & 0x7F) != (y.GetOptionByte() & 0x7F) || x.GetServiceNumber() != y.GetServiceNumber() ||
        KindOf(x) != KindOf(y))
        return false;
    switch (KindOf(x)) {
        case cSubject::kAddressInbox: return x.GetAddress() == y.GetAddress() && x.GetPortWord() == y.GetPortWord();
        case cSubject::kText:
        case cSubject::kNamedInbox:
            return std::strncmp(x.StoredText(), y.StoredText(), cSubject::kTextSize) == 0;
        default: return true;
    }
}

cPublisherManager::~cPublisherManager() {
    m_cleanupList.clear();
    m_publishers.clear();
}

uint32_t cPublisherManager::TimeoutInterval() const {
    return static_cast<uint32_t>(cQZMClientConfigInfo::Current()->iPublisherTimeoutIntvl);
}

cPublisherPtr cPublisherManager::GetPublisher(const cSubject& subject, bool unrecoverable, int32_t channel,
                                              bool daemonConnected) {
    const Key key{&subject, static_cast<uint8_t>(unrecoverable ? 1 : 0)};
    {
        qz_coreutils_ns::ReadWriteLock::ReaderScope lock(m_mapLock);
        auto it = m_publishers.find(key);
        if (it != m_publishers.end()) return it->second;
    }
    if (!daemonConnected) {
        cSubject shown;
        shown.Assign(subject);
        qzm::sys::QZMLog(2, 10118550, "Unable to create publisher %s Daemon is not connected!", shown.GetText());
        return nullptr;
    }
    qz_coreutils_ns::ReadWriteLock::WriterScope lock(m_mapLock);
    auto [it, inserted] = m_publishers.emplace(key, nullptr);
    if (!inserted) return it->second;
    cPublisherPtr publisher(new cPublisher());
    bool ok;
    {
        qz_coreutils_ns::ReadWriteLock::WriterScope own(publisher->Lock());
        ok = publisher->InitializePublisher(subject, unrecoverable, channel);
    }
    if (!ok) {
        m_publishers.erase(it);
        return nullptr;
    }
    // Read without the clean-up lock: that lock is taken before the map lock, never after it.
    publisher->SetExpiryCycle(m_cycle.load(std::memory_order_relaxed) + TimeoutInterval());
    // The key now points at the publisher's own subject.
    m_publishers.erase(it);
    m_publishers.emplace(Key{&publisher->Subject(), key.unrecoverable}, publisher);
    return publisher;
}

void cPublisherManager::Release(const cPublisherPtr& publisher) {
    qz_coreutils_ns::ReadWriteLock::WriterScope lock(m_cleanupLock);
    Enlist(publisher);
}

void cPublisherManager::HandBack(cPublisherPtr* publisher) {
    qz_coreutils_ns::ReadWriteLock::WriterScope lock(m_cleanupLock);
    (*publisher)->SetTouched(true);
    if ((*publisher)->RefCount() == 2) Enlist(*publisher);
    publisher->reset();
}

void cPublisherManager::Enlist(const cPublisherPtr& publisher) {
    publisher->SetExpiryCycle(m_cycle.load(std::memory_order_relaxed) + TimeoutInterval());
    publisher->SetTouched(false);
    m_cleanupList.push_back(publisher);
}

void cPublisherManager::Cleanup() {
    qz_coreutils_ns::ReadWriteLock::WriterScope lock(m_cleanupLock);
    const uint32_t cycle = m_cycle.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t interval = TimeoutInterval();
    std::list<cPublisherPtr> requeued;
    while (!m_cleanupList.empty()) {
        cPublisherPtr& front = m_cleanupList.front();
        // The first publisher whose expiry cycle has not come yet ends the run. Its distance is
        // taken as signed: one left past its expiry by more than a time-out (the time-out grew
        // or shrank with a new daemon's configuration) is due, not stranded for ever.
        if (static_cast<int32_t>(cycle - front->ExpiryCycle()) < 0) break;
        if (!front->IsTouched() && front->RefCount() == 2) {
            qz_coreutils_ns::ReadWriteLock::WriterScope map(m_mapLock);
            if (front->RefCount() == 2) m_publishers.erase(Key{&front->Subject(), front->IsUnrecoverable() ? uint8_t{1} : uint8_t{0}});
        } else if (front->RefCount() == 2) {
            front->SetTouched(false);
            front->SetExpiryCycle(cycle + interval);
            requeued.push_back(front);
        }
        m_cleanupList.pop_front();
    }
    m_cleanupList.splice(m_cleanupList.end(), requeued);
}

bool cPublisherManager::ReinitializeAll() {
    qz_coreutils_ns::ReadWriteLock::ReaderScope lock(m_mapLock);
    bool all = true;
    for (auto& [key, publisher] : m_publishers) {
        if (!publisher) continue;
        qz_coreutils_ns::ReadWriteLock::WriterScope own(publisher->Lock());
        all = publisher->Reinitialize() && all;
    }
    return all;
}

size_t cPublisherManager::Count() {
    qz_coreutils_ns::ReadWriteLock::ReaderScope lock(m_mapLock);
    return m_publishers.size();
}

size_t cPublisherManager::CleanupListLength() {
    qz_coreutils_ns::ReadWriteLock::WriterScope lock(m_cleanupLock);
    return m_cleanupList.size();
}

uint32_t cPublisherManager::Cycle() { return m_cycle.load(std::memory_order_relaxed); }

ClientRoadHooks PublishingRoadHooks() {
    ClientRoadHooks hooks;
    hooks.startLocalPublisherManager = [] {
        auto* manager = qzm::subscription::cLocalPublisherManager::Instance();
        return manager->IsOpen() || manager->Open();
    };
    hooks.restartLocalPublisherManager = [] { return qzm::subscription::cLocalPublisherManager::Instance()->Open(); };
    hooks.reinitializeAllPublishers = [] {
        return !cPublisherManager::Exists() || cPublisherManager::Instance()->ReinitializeAll();
    };
    hooks.cleanupPublishers = [] {
        if (cPublisherManager::Exists()) cPublisherManager::Instance()->Cleanup();
    };
    return hooks;
}

}  // namespace qzm::client
