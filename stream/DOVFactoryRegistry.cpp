#include "stream/DOVFactoryRegistry.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "stream/StreamContext.h"
#include "stream/StreamExceptions.h"

namespace qz_stream_ns {

// The framework's own registrations sit beside their classes; referring to their flags here
// keeps them in every program that uses the registry.
extern const bool g_dovmOpaqueRegistered;
extern const bool g_sarCharRegistered;

namespace {
bool CodeLess(const DOVFactoryRegistry::Entry& e, uint16_t code) { return e.code < code; }
bool NameLess(const DOVFactoryRegistry::Entry& e, const std::string& name) { return e.name < name; }
}  // namespace

DOVFactoryBase::~DOVFactoryBase() = default;

DOVFactoryRegistry::DOVFactoryRegistry() : m_lock(3000) {}

DOVFactoryRegistry::~DOVFactoryRegistry() {
    qz_coreutils_ns::QZCriticalSectionLock lock(m_lock);
    for (Entry& e : m_byCode) delete e.factory;
    for (Entry& e : m_byName) delete e.factory;
    m_byCode.clear();
    m_byName.clear();
    for (auto& page : m_codePages) delete page.exchange(nullptr);
}

// Inline (like ReadObject below): both are only called in this file, on the receive path.
inline DOVFactoryRegistry& DOVFactoryRegistry::Instance() {
    static DOVFactoryRegistry registry;
    static_cast<void>(&g_dovmOpaqueRegistered);
    static_cast<void>(&g_sarCharRegistered);
    return registry;
}

bool DOVFactoryRegistry::RegisterFactory(int code, const std::string& name, DOVFactoryBase* factory) {
    DOVFactoryRegistry& r = Instance();
    qz_coreutils_ns::QZCriticalSectionLock lock(r.m_lock);
    r.m_bReady.store(false, std::memory_order_release);
    const uint16_t code16 = static_cast<uint16_t>(code);
    std::vector<Entry>& table = code16 != 0 ? r.m_byCode : r.m_byName;
    auto it = code16 != 0 ? std::lower_bound(table.begin(), table.end(), code16, CodeLess)
                          : std::lower_bound(table.begin(), table.end(), name, NameLess);
    const bool found = it != table.end() && (code16 != 0 ? it->code == code16 : it->name == name);
    if (found) {
        if (it->factory != factory) delete factory;
    } else if (code16 != 0 || !name.empty()) {
        table.insert(it, Entry{code16, name, factory});
        if (code16 != 0) {
            std::atomic<CodePage*>& slot = r.m_codePages[code16 >> 8];
            CodePage* page = slot.load(std::memory_order_relaxed);
            if (page == nullptr) {
                page = new CodePage();
                for (auto& f : *page) f.store(nullptr, std::memory_order_relaxed);
                slot.store(page, std::memory_order_release);
            }
            (*page)[code16 & 0xFF].store(factory, std::memory_order_release);
        }
    } else {
        delete factory;  // nothing could ever find it
    }
    r.m_bReady.store(true, std::memory_order_release);
    return true;
}

const DOVFactoryRegistry::Entry* DOVFactoryRegistry::FindEntry(const VerClsId& id) const {
    while (!m_bReady.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (id.GetClassCode() != 0) {
        auto it = std::lower_bound(m_byCode.begin(), m_byCode.end(), id.GetClassCode(), CodeLess);
        return it != m_byCode.end() && it->code == id.GetClassCode() ? &*it : nullptr;
    }
    const std::string& name = id.GetClassName();
    auto it = std::lower_bound(m_byName.begin(), m_byName.end(), name, NameLess);
    return it != m_byName.end() && it->name == name ? &*it : nullptr;
}

DOVFactoryBase* DOVFactoryRegistry::Find(const VerClsId& id) {
    if (id.GetClassCode() != 0) return Instance().FindByCode(id.GetClassCode());
    const Entry* e = Instance().FindEntry(id);
    return e == nullptr ? nullptr : e->factory;
}

bool DOVFactoryRegistry::NameForCode(uint16_t code, std::string& name) {
    DOVFactoryRegistry& r = Instance();
    qz_coreutils_ns::QZCriticalSectionLock lock(r.m_lock);
    auto it = std::lower_bound(r.m_byCode.begin(), r.m_byCode.end(), code, CodeLess);
    if (it == r.m_byCode.end() || it->code != code) return false;
    name = it->name;
    return true;
}

Streamable* DOVFactoryRegistry::CreateObject(const VerClsId& id) {
    DOVFactoryBase* factory = Find(id);
    if (factory == nullptr) throw UnknownClass(id);
    return factory->Create();
}

void DOVFactoryRegistry::DestroyObject(Streamable* object) {
    if (object == nullptr) return;
    const VerClsId id = object->GetVerClsId();
    DOVFactoryBase* factory = Find(id);
    if (factory == nullptr) throw UnknownClass(id);
    factory->Destroy(object);
}

std::string NameOfFailedRecord(const VerClsId& read) {
    // The identity read from a non-zero code carries only the placeholder name; the log
    // line is to show which record was broken, so the registered name is used.
    std::string name;
    if (read.GetClassCode() != 0 && DOVFactoryRegistry::NameForCode(read.GetClassCode(), name)) return name;
    return read.GetClassName();
}

inline FactoryCreatedObject DOVFactoryRegistry::ReadObject(StreamContext& ctx, DOVFactoryBase* factory, const VerClsId* id,
                                                    uint16_t code) {
    Streamable* object = factory->Create();
    ctx.SetHeaderDone(true);
    try {
        object->Stream(ctx, kStreamRead);
    } catch (const StreamUnderflow& e) {
        factory->Destroy(object);
        RaiseFailedRecord(e, id, code);
    } catch (...) {
        // Any other failure also disposes of the object and passes on.
        factory->Destroy(object);
        throw;
    }
    return FactoryCreatedObject(object, factory);
}

FactoryCreatedObject DOVFactoryRegistry::CreateFromStream(StreamContext& ctx) {
    uint16_t code = 0;
    // The usual header, a class known by its code, on a flat buffer; anything else is read
    // part by part.
    if (ctx.IsHeaderDone() || !ctx.ReadClassHeaderBytes(code)) return CreateFromHeaderParts(ctx);
    DOVFactoryBase* factory = Instance().FindByCode(code);
    if (factory == nullptr) RaiseUnknownCode(code);
    return ReadObject(ctx, factory, nullptr, code);
}

FactoryCreatedObject DOVFactoryRegistry::CreateFromHeaderParts(StreamContext& ctx) {
    VerClsId id;
    ClsVersion version;
    ctx.ReadHeaderPart(id);
    ctx.ReadHeaderPart(version);
    if (version.VersionCode() != kMessageStreamVersion) throw WrongProtocolVersion(id, version);
    DOVFactoryBase* factory = Find(id);
    if (factory == nullptr) throw UnknownClass(id);
    return ReadObject(ctx, factory, &id, id.GetClassCode());
}

void DOVFactoryRegistry::RaiseUnknownCode(uint16_t code) {
    VerClsId id;
    id.SetCodeFromWire(code);
    throw UnknownClass(id);
}

void DOVFactoryRegistry::RaiseFailedRecord(const StreamUnderflow& e, const VerClsId* id, uint16_t code) {
    VerClsId read;
    if (id != nullptr) {
        read = *id;
    } else {
        read.SetCodeFromWire(code);
    }
    throw StreamUnderflow(std::string(e.what()) + ": class (" + FormatInteger(code) + ") " + NameOfFailedRecord(read));
}

std::vector<std::pair<uint16_t, std::string>> DOVFactoryRegistry::Entries() {
    DOVFactoryRegistry& r = Instance();
    qz_coreutils_ns::QZCriticalSectionLock lock(r.m_lock);
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const Entry& e : r.m_byCode) out.emplace_back(e.code, e.name);
    for (const Entry& e : r.m_byName) out.emplace_back(e.code, e.name);
    return out;
}

}  // namespace qz_stream_ns
