#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "messaging/QZMException.h"
#include "messaging/message/Subject.h"

namespace qz_stream_ns::detail {

// The texts with which one call site reports what a handler threw: a QZMException as the
// prefix followed by its text, a std::exception through a format holding one "%s".
struct HandlerErrorTexts {
    const char* qzmPrefix;
    uint32_t qzmId;
    const char* stdFormat;
    uint32_t stdId;
};

inline constexpr HandlerErrorTexts kOnTimerErrors{"DOVmCallback::onTimer() QZMException: ", 10000705,
                                                  "DOVmCallback::onTimer() std::exception: %s", 10000706};
inline constexpr HandlerErrorTexts kOnDataErrors{"QZMException, DOVmCallback::onData: ", 10000707,
                                                 "std::exception, DOVmCallback::onData: %s", 10000708};
inline constexpr HandlerErrorTexts kOnCloseErrors{"QZMException, DOVmCallback::onClose: ", 10000712,
                                                  "std::exception, DOVmCallback::onClose: %s", 10000713};
inline constexpr HandlerErrorTexts kTimerCloseErrors{"QZMException, DOVmTimerCallback::Close: ", 10000722,
                                                     "std::exception, DOVmTimerCallback::Close: %s", 10000723};

// One line at severity ERROR on the core logger.
void ReportHandlerError(const HandlerErrorTexts& texts, const QZMException& error);
void ReportHandlerError(const HandlerErrorTexts& texts, const std::exception& error);
// "DOVMessaging, line: %d %s" (ERROR, 10000709): a dispatch step failed on what a peer sent.
// origin names where the input came from (subject and reply address). As outside input can
// repeat without end, each line number is logged for its first 20 reports, then for every
// 1000th, with its count.
void ReportDOVMessagingLine(int line, const char* text, const std::string& origin = std::string());
// Starts the counts of ReportDOVMessagingLine afresh.
void ResetDOVMessagingLineCounts();
// " (subject S, reply address R)" of a received message.
std::string DescribeOrigin(qzm::message::cSubject& subject, qzm::message::cSubject& reply);
// "Received empty subject in OnDataIsNOTHooked" (INFO, 10000720).
void ReportEmptySubject();

// Runs the step; what it throws as a QZMException or std::exception is reported with the
// site's texts and goes no further.
template <class Step>
void RunReported(const HandlerErrorTexts& texts, Step&& step) {
    try {
        step();
    } catch (const QZMException& error) {
        ReportHandlerError(texts, error);
    } catch (const std::exception& error) {
        ReportHandlerError(texts, error);
    }
}

}  // namespace qz_stream_ns::detail
