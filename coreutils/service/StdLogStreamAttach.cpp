// Attaching a console log stream to a logger.
#include "coreutils/service/ServiceHost.h"

#include "coreutils/log/QZLogger.h"

namespace qz_coreutils_ns {

bool AddStdLogStream(qz_log::QZLogger* logger, std::ostream& stream, int mode, const std::string& consoleMutexName) {
    return qz_log::AddStdLogStream(logger, stream, mode, consoleMutexName.c_str());
}

}  // namespace qz_coreutils_ns
