#pragma once
#include <cstdint>

#include "messaging/client/QZMInit.h"

namespace qz_stream_ns::detail {

// Holds one reference on the messaging facade: the client starts with the first reference that
// brings settings and shuts down when the last reference goes.
class DOVmFiniHelper {
public:
    DOVmFiniHelper() = default;
    virtual ~DOVmFiniHelper();
    DOVmFiniHelper(const DOVmFiniHelper&) = delete;
    DOVmFiniHelper& operator=(const DOVmFiniHelper&) = delete;

    // The core start-up's reference; with settings the first reference starts the client.
    bool Init(const QZMInitSettings* settings);
    // Takes a reference only while the facade is in use.
    bool Acquire();
    void Release();
    bool Holds() const { return m_holds != 0; }

    static bool IsApiActive();
    static int32_t UseCount();
    static void ExitHook();

private:
    void Hold();
    uint8_t m_holds = 0;
};

}  // namespace qz_stream_ns::detail
