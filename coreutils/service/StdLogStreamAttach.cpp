// Attaching a console log stream to a logger. Until the console stream exists this attaches
// nothing and reports success, so that console mode runs unchanged.
#include "coreutils/service/ServiceHost.h"

namespace qz_coreutils_ns {

bool AddStdLogStream(qz_log::QZLogger* logger, std::ostream& stream, int mode, const std::string& consoleMutexName) {
    (void)logger;
    (void)stream;
    (void)mode;
    (void)consoleMutexName;
    return true;
}

}  // namespace qz_coreutils_ns
