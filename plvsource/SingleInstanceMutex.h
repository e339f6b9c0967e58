#pragma once
// A named mutex that marks one running instance of a program.
#include <cstdint>
#include <string>

#include "coreutils/osabstraction/NamedMutex.h"

class SingleInstanceMutex {
public:
    // Creates the mutex (not owned) or opens the existing one. On failure the text
    // "Mutex creation failed: <system text>" goes to *errorText when given, else it is logged
    // with the error code (core logger, ERROR, 10136313).
    bool Create(const char* name, std::string* errorText = nullptr);
    // Waits for ownership; abandoned counts as taken. Any other outcome is logged (10136314).
    bool Lock(uint32_t timeoutMs);
    // Closes the handle without releasing ownership; true.
    bool Close();

private:
    qz_coreutils_ns::NamedMutex m_mutex;
};
