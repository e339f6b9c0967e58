#pragma once
#include <cstdint>
#include <string>

namespace qz_platform {

// The calling thread's last error code, in the numbering the system's callers expect
// (0 success, 2 not found, 5 access denied, 183 already exists, ...). Every call of this
// library that reports through a boolean or a null result stores its reason here.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Well-known codes used by the stand-ins.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidData = 13,
    kErrorGenFailure = 31,
    kErrorInvalidParameter = 87,
    kErrorInvalidName = 123,
    kErrorAlreadyExists = 183,
    kErrorMoreData = 234,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorTooManyPosts = 298,
    kErrorNotOwner = 288,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceNoThread = 1054,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceSpecificError = 1066,
    kErrorProcessAborted = 1067,
    kErrorInvalidServiceControl = 1052,
    kErrorRegistryCorrupt = 1015,
    kErrorRegistryIoFailed = 1016,
    kErrorKeyDeleted = 1018,
    kErrorShutdownInProgress = 1115,
    kErrorServiceNotInExe = 1083,
    kErrorRpcServerUnavailable = 1722,
};

// Maps an errno value to the nearest code above.
uint32_t ErrorFromErrno(int err);
// The errno value a code stands for, 0 when none does.
int ErrnoFromError(uint32_t code);

// The system's message text for a code (without a line end), or an empty string for a code
// it does not know.
std::string SystemErrorText(uint32_t code);

}  // namespace qz_platform
