#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_platform {
class FileMapping;
}

namespace qz_coreutils_ns {

// The view of a process-shared instance: a reference count and the handle of the shared
// record. The record's address does not fit the 32-bit word on a 64-bit system, so the word
// holds an index into a table of this process (0: no record).
struct ProcessSharedView {
    uint32_t referenceCount;
    uint32_t recordHandle;
};
static_assert(sizeof(ProcessSharedView) == 8);
static_assert(offsetof(ProcessSharedView, recordHandle) == 4);

// The untyped work of ProcessSharedInstance: the named mapping "QZ_MMSPB<pid>_[<type>_]<name>",
// its reference count and the record's handle.
class ProcessSharedInstanceBase {
public:
    ProcessSharedInstanceBase(const ProcessSharedInstanceBase&) = delete;
    ProcessSharedInstanceBase& operator=(const ProcessSharedInstanceBase&) = delete;

    // Opens or creates the mapping (under the instance's lock); true when a view exists.
    bool Open();
    // Counts a user; the user that raised the count from 0 creates the record. Throws
    // std::bad_alloc when it cannot.
    void AddReference();
    // Drops a user; the user that brought the count to 0 destroys the record.
    void Release();
    bool HasView() const { return m_view != nullptr; }
    const std::string& MappingName() const { return m_name; }

    // "QZ_MMSPB", the process id and "_" (built once per process), the type name and "_" when
    // one is given, then the instance name.
    static std::string BuildMappingName(const char* instanceName, const char* typeName);

protected:
    using Create = void* (*)();
    using Destroy = void (*)(void*);
    ProcessSharedInstanceBase(const char* instanceName, const char* typeName, Create create, Destroy destroy);
    ~ProcessSharedInstanceBase();
    void* Record() const;

private:
    Create m_create;
    Destroy m_destroy;
    std::string m_name;
    std::unique_ptr<qz_platform::FileMapping> m_mapping;
    ProcessSharedView* m_view = nullptr;
    QZCriticalSection m_section;
};

// A record of type T shared by every user in this process that names the same instance.
template <typename T>
class ProcessSharedInstance : public ProcessSharedInstanceBase {
public:
    explicit ProcessSharedInstance(const char* instanceName, const char* typeName = nullptr)
        : ProcessSharedInstanceBase(instanceName, typeName, &CreateRecord, &DestroyRecord) {}
    ~ProcessSharedInstance() = default;

    // The shared record, null without a view.
    T* Get() const { return static_cast<T*>(Record()); }

private:
    static void* CreateRecord() { return new T(); }
    static void DestroyRecord(void* record) { delete static_cast<T*>(record); }
};

}  // namespace qz_coreutils_ns
