#include "platform/SystemdUnits.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>

#include "platform/LastError.h"

namespace qz_platform {

namespace systemd_units {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kSuffix = ".service";

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The error of a call, freed when it goes.
struct CallError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~CallError() { sd_bus_error_free(&error); }
};

Bus OpenBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return Bus(bus);
}

bool StringProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name,
                    std::string* value) {
    CallError e;
    char* text = nullptr;
    if (sd_bus_get_property_string(bus, kDestination, path.c_str(), interface, name, &e.error, &text) < 0) return false;
    *value = text != nullptr ? text : "";
    std::free(text);
    return true;
}

// The unit's object path when systemd knows the unit (loaded, or loadable from a unit file).
bool UnitPath(sd_bus* bus, const std::string& name, std::string* path) {
    CallError e;
    sd_bus_message* raw = nullptr;
    const std::string unit = name + kSuffix;
    if (sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "LoadUnit", &e.error, &raw, "s",
                           unit.c_str()) < 0)
        return Fail(sd_bus_error_has_name(&e.error, "org.freedesktop.systemd1.NoSuchUnit") ? kErrorServiceDoesNotExist
                                                                                           : kErrorRpcServerUnavailable);
    Message reply(raw);
    const char* object = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &object) < 0 || object == nullptr) return Fail(kErrorInvalidData);
    std::string loadState;
    if (!StringProperty(bus, object, kUnitInterface, "LoadState", &loadState)) return Fail(kErrorInvalidData);
    if (loadState == "not-found") return Fail(kErrorServiceDoesNotExist);
    *path = object;
    return true;
}

ServiceStatus StatusOf(const std::string& activeState) {
    ServiceStatus s;
    s.serviceType = kServiceWin32OwnProcess;
    s.currentState = StateOfActiveState(activeState);
    if (s.currentState == kServiceRunning) s.controlsAccepted = kServiceAcceptStop | kServiceAcceptShutdown;
    return s;
}

}  // namespace

uint32_t StateOfActiveState(const std::string& activeState) {
    if (activeState == "active" || activeState == "reloading") return kServiceRunning;
    if (activeState == "activating") return kServiceStartPending;
    if (activeState == "deactivating") return kServiceStopPending;
    return kServiceStopped;
}

uint32_t StartTypeOfUnitFileState(const std::string& unitFileState) {
    if (unitFileState.rfind("enabled", 0) == 0) return kServiceAutoStart;  // "enabled", "enabled-runtime"
    if (unitFileState.rfind("masked", 0) == 0 || unitFileState == "disabled") return kServiceDisabled;
    return kServiceDemandStart;  // static, indirect, generated, transient, linked, alias
}

bool Query(const std::string& name, ServiceProcessStatus* status) {
    Bus bus = OpenBus();
    if (!bus) return Fail(kErrorRpcServerUnavailable);
    std::string path, activeState;
    if (!UnitPath(bus.get(), name, &path)) return false;
    if (!StringProperty(bus.get(), path, kUnitInterface, "ActiveState", &activeState)) return Fail(kErrorInvalidData);
    CallError e;
    uint32_t pid = 0;
    if (sd_bus_get_property_trivial(bus.get(), kDestination, path.c_str(), kServiceInterface, "MainPID", &e.error, 'u',
                                    &pid) < 0)
        pid = 0;
    status->serviceName = name;
    status->status = StatusOf(activeState);
    status->processId = pid;
    status->waitStatus = -1;
    SetLastError(kErrorSuccess);
    return true;
}

bool QueryConfig(const std::string& name, ServiceConfig* config) {
    Bus bus = OpenBus();
    if (!bus) return Fail(kErrorRpcServerUnavailable);
    std::string path, fileState, description;
    if (!UnitPath(bus.get(), name, &path)) return false;
    if (!StringProperty(bus.get(), path, kUnitInterface, "UnitFileState", &fileState)) return Fail(kErrorInvalidData);
    if (!StringProperty(bus.get(), path, kUnitInterface, "Description", &description)) description = name;
    config->startType = StartTypeOfUnitFileState(fileState);
    config->displayName = description.empty() ? name : description;
    SetLastError(kErrorSuccess);
    return true;
}

bool Enumerate(uint32_t stateFilter, std::vector<ServiceProcessStatus>* services) {
    services->clear();
    Bus bus = OpenBus();
    if (!bus) return Fail(kErrorRpcServerUnavailable);
    CallError e;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManagerInterface, "ListUnits", &e.error, &raw, "") < 0)
        return Fail(kErrorRpcServerUnavailable);
    Message reply(raw);
    if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ssssssouso)") < 0) return Fail(kErrorInvalidData);
    const std::string suffix = kSuffix;
    for (;;) {
        const char *id = nullptr, *description = nullptr, *load = nullptr, *active = nullptr, *sub = nullptr,
                   *following = nullptr, *path = nullptr, *jobType = nullptr, *jobPath = nullptr;
        uint32_t jobId = 0;
        const int r = sd_bus_message_read(reply.get(), "(ssssssouso)", &id, &description, &load, &active, &sub,
                                          &following, &path, &jobId, &jobType, &jobPath);
        if (r < 0) return Fail(kErrorInvalidData);
        if (r == 0) break;
        std::string unit = id != nullptr ? id : "";
        if (unit.size() <= suffix.size() || unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        ServiceProcessStatus s;
        s.serviceName = unit.substr(0, unit.size() - suffix.size());
        s.status = StatusOf(active != nullptr ? active : "");
        const bool isActive = s.status.currentState != kServiceStopped;
        if ((isActive && (stateFilter & kServiceActive) == 0) || (!isActive && (stateFilter & kServiceInactive) == 0))
            continue;
        services->push_back(std::move(s));
    }
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace systemd_units

}  // namespace qz_platform
