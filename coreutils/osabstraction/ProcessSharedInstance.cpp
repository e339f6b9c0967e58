#include "coreutils/osabstraction/ProcessSharedInstance.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/KernelObjects.h"

namespace qz_coreutils_ns {
namespace {

// The records of this process, by handle (index + 1).
class RecordTable {
public:
    uint32_t Add(void* record) {
        std::lock_guard<std::mutex> g(m_lock);
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (m_records[i] == nullptr) {
                m_records[i] = record;
                return static_cast<uint32_t>(i + 1);
            }
        }
        m_records.push_back(record);
        return static_cast<uint32_t>(m_records.size());
    }
    void* Get(uint32_t handle) {
        std::lock_guard<std::mutex> g(m_lock);
        return handle == 0 || handle > m_records.size() ? nullptr : m_records[handle - 1];
    }
    void* Take(uint32_t handle) {
        std::lock_guard<std::mutex> g(m_lock);
        if (handle == 0 || handle > m_records.size()) return nullptr;
        void* record = m_records[handle - 1];
        m_records[handle - 1] = nullptr;
        return record;
    }

private:
    std::mutex m_lock;
    std::vector<void*> m_records;
};

RecordTable& Records() {
    static RecordTable* table = new RecordTable();  // instances are released during exit
    return *table;
}

std::atomic_ref<uint32_t> Word(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

}  // namespace

std::string ProcessSharedInstanceBase::BuildMappingName(const char* instanceName, const char* typeName) {
    static const std::string prefix = "QZ_MMSPB" + std::to_string(::getpid()) + "_";
    std::string name = prefix;
    if (typeName != nullptr && typeName[0] != '\0') name += std::string(typeName) + "_";
    if (instanceName != nullptr) name += instanceName;
    return name;
}

ProcessSharedInstanceBase::ProcessSharedInstanceBase(const char* instanceName, const char* typeName, Create create,
                                                     Destroy destroy)
    : m_create(create), m_destroy(destroy), m_name(BuildMappingName(instanceName, typeName)), m_section(3000) {
    if (Open()) AddReference();
}

ProcessSharedInstanceBase::~ProcessSharedInstanceBase() {
    if (m_view != nullptr) Release();
    m_view = nullptr;
    m_mapping.reset();
}

bool ProcessSharedInstanceBase::Open() {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    if (m_view != nullptr) return true;
    try {
        std::unique_ptr<qz_platform::FileMapping> mapping =
            qz_platform::FileMapping::Create(m_name, sizeof(ProcessSharedView));
        if (mapping == nullptr || mapping->Size() < sizeof(ProcessSharedView)) return false;
        m_view = static_cast<ProcessSharedView*>(mapping->Data());
        m_mapping = std::move(mapping);
    } catch (const std::exception&) {  // a name the system cannot hold
        return false;
    }
    return true;
}

void ProcessSharedInstanceBase::AddReference() {
    if (m_view == nullptr) return;
    if (Word(m_view->referenceCount).fetch_add(1) != 0) return;
    void* record = nullptr;
    try {
        record = m_create();
    } catch (...) {
        Word(m_view->referenceCount).fetch_sub(1);
        throw std::bad_alloc();
    }
    Word(m_view->recordHandle).store(Records().Add(record));
}

void ProcessSharedInstanceBase::Release() {
    if (m_view == nullptr) return;
    if (Word(m_view->referenceCount).fetch_sub(1) != 1) return;
    void* record = Records().Take(Word(m_view->recordHandle).exchange(0));
    if (record != nullptr) m_destroy(record);
}

void* ProcessSharedInstanceBase::Record() const {
    return m_view == nullptr ? nullptr : Records().Get(Word(m_view->recordHandle).load());
}

}  // namespace qz_coreutils_ns
