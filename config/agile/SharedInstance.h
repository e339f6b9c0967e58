#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace AgileNS {

// The 8-byte record through which every module of the process finds one shared object: a
// reference count and the object's address. On this platform all modules share one address
// space, so the records live in a process-wide table keyed by name instead of in named
// mappings; a record, once made, stays for the life of the process, as a mapping would while
// any module holds it.
struct SharedInstanceRecord {
    std::atomic<int32_t> refCount{0};
    std::atomic<void*> address{nullptr};
};

// Opens (or creates with a zero count) the record for an instance name and an optional type
// name. The holder changes the count with atomic operations and creates or destroys the shared
// object itself.
class SharedInstance {
public:
    SharedInstance(const std::string& instanceName, const std::string& typeName);
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    SharedInstanceRecord* Record() const { return m_record; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    SharedInstanceRecord* m_record;
};

}  // namespace AgileNS
