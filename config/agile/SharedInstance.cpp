#include "config/agile/SharedInstance.h"

#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace AgileNS {
namespace {

struct SharedInstanceTable {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<SharedInstanceRecord>> records;
};

SharedInstanceTable& Table() {
    static SharedInstanceTable* table = new SharedInstanceTable();  // outlives every holder
    return *table;
}

}  // namespace

SharedInstance::SharedInstance(const std::string& instanceName, const std::string& typeName) {
    m_name = "QZ_MMSPB" + std::to_string(getpid()) + "_";
    if (!typeName.empty()) m_name += typeName + "_";
    m_name += instanceName;
    SharedInstanceTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::unique_ptr<SharedInstanceRecord>& slot = table.records[m_name];
    if (!slot) slot = std::make_unique<SharedInstanceRecord>();
    m_record = slot.get();
}

}  // namespace AgileNS
