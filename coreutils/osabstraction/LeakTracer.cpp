#include "coreutils/osabstraction/LeakTracer.h"

#include <iomanip>

namespace qz_coreutils_ns {

LeakTracer::LeakTracer() : m_section(3000) {}

LeakTracer::~LeakTracer() { Clear(); }

void LeakTracer::AddObject(const void* address) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    std::vector<uintptr_t>& stack = m_objects[reinterpret_cast<uintptr_t>(address)];
    m_debugHelp.CaptureCurrentStack(stack, 2, 30);
}

void LeakTracer::RemoveObject(const void* address) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    m_objects.erase(reinterpret_cast<uintptr_t>(address));
}

void LeakTracer::Clear() {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    m_objects.clear();
}

void LeakTracer::Dump(std::ostream& os) {
    QZCriticalSectionLock lock(m_section, false);
    lock.LockDirect();
    os << "Number of leaks: " << m_uLeakCount << '\n' << "****************" << '\n';
    for (const auto& [address, stack] : m_objects) {
        os << "Object@ 0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << address
           << std::dec << std::nouppercase << std::setfill(' ') << "; allocation stack trace:" << '\n';
        m_debugHelp.PrintStack(stack, os);
        os << "****************" << '\n';
    }
}

}  // namespace qz_coreutils_ns
