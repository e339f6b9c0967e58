#include "platform/LastError.h"

#include <cerrno>

namespace qz_platform {
namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t ErrorFromErrno(int err) {
    switch (err) {
        case 0: return kErrorSuccess;
        case ENOENT: return kErrorFileNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EINVAL: return kErrorInvalidParameter;
        case ENAMETOOLONG: return kErrorInvalidName;
        case EEXIST: return kErrorAlreadyExists;
        case ETIMEDOUT: return kErrorWaitTimeout;
        case ECONNREFUSED:
        case ENOTSOCK: return kErrorFailedServiceControllerConnect;
        default: return kErrorGenFailure;
    }
}

int ErrnoFromError(uint32_t code) {
    switch (code) {
        case kErrorFileNotFound: return ENOENT;
        case kErrorAccessDenied: return EACCES;
        case kErrorInvalidHandle: return EBADF;
        case kErrorNotEnoughMemory: return ENOMEM;
        case kErrorInvalidParameter: return EINVAL;
        case kErrorInvalidName: return ENAMETOOLONG;
        case kErrorAlreadyExists: return EEXIST;
        case kErrorWaitTimeout: return ETIMEDOUT;
        case kErrorRegistryIoFailed: return EIO;
        default: return 0;
    }
}

std::string SystemErrorText(uint32_t code) {
    const char* text = nullptr;
    switch (code) {
        case kErrorSuccess: text = "The operation completed successfully."; break;
        case kErrorInvalidFunction: text = "Incorrect function."; break;
        case kErrorFileNotFound: text = "The system cannot find the file specified."; break;
        case kErrorAccessDenied: text = "Access is denied."; break;
        case kErrorInvalidHandle: text = "The handle is invalid."; break;
        case kErrorNotEnoughMemory: text = "Not enough memory resources are available to process this command."; break;
        case kErrorInvalidData: text = "The data is invalid."; break;
        case kErrorGenFailure: text = "A device attached to the system is not functioning."; break;
        case kErrorInvalidParameter: text = "The parameter is incorrect."; break;
        case kErrorInvalidName: text = "The filename, directory name, or volume label syntax is incorrect."; break;
        case kErrorAlreadyExists: text = "Cannot create a file when that file already exists."; break;
        case kErrorMoreData: text = "More data is available."; break;
        case kErrorWaitTimeout: text = "The wait operation timed out."; break;
        case kErrorNoMoreItems: text = "No more data is available."; break;
        case kErrorNotOwner: text = "Attempt to release mutex not owned by caller."; break;
        case kErrorTooManyPosts: text = "Too many posts were made to a semaphore."; break;
        case kErrorRegistryCorrupt: text = "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted."; break;
        case kErrorRegistryIoFailed: text = "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry."; break;
        case kErrorKeyDeleted: text = "Illegal operation attempted on a registry key that has been marked for deletion."; break;
        case kErrorInvalidServiceControl: text = "The requested control is not valid for this service."; break;
        case kErrorServiceRequestTimeout: text = "The service did not respond to the start or control request in a timely fashion."; break;
        case kErrorServiceNoThread: text = "A thread could not be created for the service."; break;
        case kErrorServiceAlreadyRunning: text = "An instance of the service is already running."; break;
        case kErrorServiceDisabled: text = "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."; break;
        case kErrorServiceDoesNotExist: text = "The specified service does not exist as an installed service."; break;
        case kErrorServiceCannotAcceptCtrl: text = "The service cannot accept control messages at this time."; break;
        case kErrorServiceNotActive: text = "The service has not been started."; break;
        case kErrorFailedServiceControllerConnect: text = "The service process could not connect to the service controller."; break;
        case kErrorServiceSpecificError: text = "The service has returned a service-specific error code."; break;
        case kErrorProcessAborted: text = "The process terminated unexpectedly."; break;
        case kErrorServiceNotInExe: text = "The executable program that this service is configured to run in does not implement the service."; break;
        case kErrorRpcServerUnavailable: text = "The RPC server is unavailable."; break;
        case kErrorShutdownInProgress: text = "A system shutdown is in progress."; break;
        default: return std::string();
    }
    return text;
}

}  // namespace qz_platform
