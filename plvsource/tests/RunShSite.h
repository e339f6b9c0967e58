#pragma once
// A whole site as scripts/run.sh runs it, with the programs of this build.
#include <signal.h>

#include <cstdlib>

#include "PalvorenProcess.h"
#include "platform/ServiceControl.h"

namespace palvoren_testing {

// scripts/run.sh with the programs of this build, in a working folder and on a port of the
// test's own; its variables stay set for the scripts the test runs beside it (status.sh).
class RunShSite {
public:
    RunShSite() {
        ::setenv("PALVOREN_BUILD_DIR", QZ_TEST_BINARY_DIR, 1);
        ::setenv("PALVOREN_WORKDIR", m_work.c_str(), 1);
        ::setenv("QZM_SMQ_REQUEST_PORT", std::to_string(qzmd_testing::FreePort()).c_str(), 1);
        m_run = std::make_unique<ChildProcess>(Command(), m_out);
        m_up = WaitUntil([&] { return Output().find("| INFO | palvoren is up") != std::string::npos; }, 60000);
        m_managerPid = std::atoi(Slurp(m_work + "/qzscm.pid").c_str());
    }
    ~RunShSite() {
        KillManager();
        m_run.reset();
        ::unsetenv("PALVOREN_BUILD_DIR");
        ::unsetenv("PALVOREN_WORKDIR");
        ::unsetenv("QZM_SMQ_REQUEST_PORT");
    }
    static std::vector<std::string> Command() { return {"/bin/bash", QZ_TEST_SOURCE_DIR "/scripts/run.sh"}; }
    bool Up() const { return m_up; }
    const TestEnvironment& Env() const { return m_env; }
    const std::string& Work() const { return m_work; }
    std::string Output() const { return Slurp(m_out); }
    std::string Logs(const std::string& prefix = std::string()) const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_work + "/logfiles", ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) text += Slurp(e.path().string());
        return text;
    }
    // Ctrl+C in the terminal: the whole foreground group gets SIGINT.
    bool Interrupt(int* status) {
        ::kill(-m_run->Pid(), SIGINT);
        return m_run->Wait(30000, status);
    }
    // SIGTERM to the script alone, as timeout(1) or an operator's kill sends it.
    bool Terminate(int* status) {
        ::kill(m_run->Pid(), SIGTERM);
        return m_run->Wait(30000, status);
    }
    pid_t ManagerPid() const { return m_managerPid; }
    pid_t ScriptPid() const { return m_run->Pid(); }
    // SIGKILL to the script alone: what it started runs on.
    bool KillScript() {
        ::kill(m_run->Pid(), SIGKILL);
        int status = 0;
        return m_run->Wait(30000, &status);
    }
    // The messaging daemon that the manager runs as the service "qzmd" now; 0 when none runs.
    static pid_t DaemonPid() {
        qz_platform::ServiceProcessStatus daemon;
        if (!qz_platform::ServiceManagerClient().Query("qzmd", &daemon)) return 0;
        return static_cast<pid_t>(daemon.processId);
    }
    void KillManager() {
        if (m_managerPid > 0) ::kill(-m_managerPid, SIGKILL);
        m_managerPid = 0;
    }

private:
    TestEnvironment m_env;
    std::string m_work = m_env.Dir() + "/run";
    std::string m_out = m_env.Dir() + "/run.out";
    std::unique_ptr<ChildProcess> m_run;
    bool m_up = false;
    pid_t m_managerPid = 0;
};

}  // namespace palvoren_testing
