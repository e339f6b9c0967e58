#pragma once
// A bus daemon of the test's own with a stand-in of systemd's manager object on it
// (org.freedesktop.systemd1: LoadUnit, ListUnits and the units' LoadState, ActiveState,
// UnitFileState, Description and MainPID), for the code that asks systemd about its units.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/TestEnvironment.h"

namespace qz_platform_testing {

struct Unit {
    std::string loadState, activeState, fileState, description;
    uint32_t mainPid = 0;
};

inline constexpr const char* kUnitPathPrefix = "/org/freedesktop/systemd1/unit/";

// What the stand-in systemd knows; the unit "<name>.service" has the path prefix + name.
inline std::map<std::string, Unit>& Units() {
    static std::map<std::string, Unit> units;
    return units;
}

inline const Unit* UnitOfPath(const char* path) {
    const std::string p = path;
    const std::string prefix = kUnitPathPrefix;
    if (p.rfind(prefix, 0) != 0) return nullptr;
    auto it = Units().find(p.substr(prefix.size()));
    return it == Units().end() ? nullptr : &it->second;
}

inline int LoadUnit(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* unit = nullptr;
    if (sd_bus_message_read(m, "s", &unit) < 0) return -EINVAL;
    std::string name = unit;
    const std::string suffix = ".service";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "not a service");
    name.erase(name.size() - suffix.size());
    // As systemd does: an unknown unit is loaded with the state "not-found".
    if (Units().find(name) == Units().end()) Units()[name] = Unit{"not-found", "inactive", "", ""};
    return sd_bus_reply_method_return(m, "o", (kUnitPathPrefix + name).c_str());
}

inline int ListUnits(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
    for (const auto& [name, u] : Units()) {
        if (u.loadState == "not-found") continue;
        const std::string id = name + ".service", path = kUnitPathPrefix + name;
        sd_bus_message_append(reply, "(ssssssouso)", id.c_str(), u.description.c_str(), u.loadState.c_str(),
                              u.activeState.c_str(), "running", "", path.c_str(), 0u, "", "/");
    }
    // A unit of another kind is no service.
    sd_bus_message_append(reply, "(ssssssouso)", "network.target", "Network", "loaded", "active", "active", "",
                          "/org/freedesktop/systemd1/unit/network_2etarget", 0u, "", "/");
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

inline int UnitProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    const Unit* u = UnitOfPath(path);
    if (u == nullptr) return -ENOENT;
    const std::string name = property;
    if (name == "MainPID") return sd_bus_message_append(reply, "u", u->mainPid);
    const std::string& value = name == "LoadState"     ? u->loadState
                               : name == "ActiveState" ? u->activeState
                               : name == "UnitFileState" ? u->fileState
                                                         : u->description;
    return sd_bus_message_append(reply, "s", value.c_str());
}

inline const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, 0),
    SD_BUS_METHOD("ListUnits", "", "a(ssssssouso)", ListUnits, 0),
    SD_BUS_VTABLE_END,
};
inline const sd_bus_vtable kUnit[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LoadState", "s", UnitProperty, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", UnitProperty, 0, 0),
    SD_BUS_PROPERTY("UnitFileState", "s", UnitProperty, 0, 0),
    SD_BUS_PROPERTY("Description", "s", UnitProperty, 0, 0),
    SD_BUS_VTABLE_END,
};
inline const sd_bus_vtable kService[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MainPID", "u", UnitProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// A bus daemon of the test's own and, on it, the stand-in of systemd's manager, served on a
// thread of its own. The process's system bus is this bus while it lives.
class StandInSystemd {
public:
    explicit StandInSystemd(const TestEnvironment& env) : m_socket(env.Dir() + "/bus") {
        const std::string config = env.Dir() + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>custom</type><listen>unix:path="
                              << m_socket
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config},
            env.Dir() + "/bus.out");
        const std::string address = "unix:path=" + m_socket;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        if (!WaitUntil([&] { return qz_platform_testing::SocketAnswers(m_socket); }, 10000)) return;
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        m_bus = bus;
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                     kManager, nullptr) < 0 ||
            sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/systemd1/unit", "org.freedesktop.systemd1.Unit",
                                       kUnit, nullptr, nullptr) < 0 ||
            sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/systemd1/unit",
                                       "org.freedesktop.systemd1.Service", kService, nullptr, nullptr) < 0)
            return;
        m_serving = true;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const int r = sd_bus_process(m_bus, nullptr);
                if (r == 0) sd_bus_wait(m_bus, 100000);
                if (r < 0) break;
            }
        });
    }
    ~StandInSystemd() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_bus != nullptr) sd_bus_flush_close_unref(m_bus);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    bool Serving() const { return m_serving; }

private:
    std::string m_socket;
    std::unique_ptr<ChildProcess> m_daemon;
    sd_bus* m_bus = nullptr;
    bool m_serving = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace qz_platform_testing
