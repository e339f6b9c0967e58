#include "plvsource/RegistryRepair.h"

#include <cstdint>
#include <vector>

#include "coreutils/log/QZLogger.h"
#include "platform/Registry.h"

bool RepairServiceRegistryValue() {
    qz_platform::RegKey key;
    if (key.Open(qz_platform::RegistryHive::LocalMachine, "Software\\Quenmark\\services", qz_platform::kKeyAllAccess) != 0) {
        qz_log::QZLogger::Log(qz_log::GetCoreLogger(), qz_log::kSeverityError, 10136010,
                              "Unable to open the registry key HKLM\\Software\\Quenmark\\services - Check your "
                              "install for potential errors");
        return false;
    }
    std::vector<qz_platform::RegistryValue> values;
    key.ListValues(&values);
    for (const qz_platform::RegistryValue& value : values) {
        if (value.name != "Palvoren") continue;
        uint8_t data[4] = {};
        uint32_t size = sizeof data;
        uint32_t type = 0;
        if (key.QueryValue("palvoren", &type, data, &size) == 0) {
            key.DeleteValue("palvoren");
            key.SetValue("palvoren", qz_platform::kRegDword, data, sizeof data);
        }
        break;
    }
    key.Close();
    return true;
}
