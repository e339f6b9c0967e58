#include <gtest/gtest.h>

#include <sstream>

#include "messaging/QZMException.h"

using qz_stream_ns::DOVmException;

TEST(Exceptions, DOVmExceptionTexts) {
    DOVmException e("Could not initialize cQZMPublisher while constructing DOVmSender");
    EXPECT_EQ(e.what(), "Could not initialize cQZMPublisher while constructing DOVmSender");
    const QZMException& base = e;
    EXPECT_EQ(base.what(), e.what());  // virtual: the message, not the empty base text
    std::ostringstream out;
    e.Print(out);
    EXPECT_EQ(out.str(), e.what());
    DOVmException copy(e);
    EXPECT_EQ(copy.what(), e.what());
    EXPECT_EQ(DOVmException(std::string("from string")).what(), "from string");
    EXPECT_EQ(DOVmException(static_cast<const char*>(nullptr)).what(), "");
}

TEST(Exceptions, CaughtAsQZMException) {
    try {
        throw DOVmException("message");
    } catch (const QZMException& e) {
        EXPECT_EQ(e.what(), "message");
    }
    EXPECT_EQ(QZMException("base").what(), "base");
}

TEST(Exceptions, LeakTraceSwitches) {
    struct Case {
        const char* line;
        bool dov, intrusive;
    } cases[] = {
        {"palvoren NOSVC", false, false},
        {"palvoren -traceIntrusivePtrLeaks", false, true},
        {"palvoren /TRACEDOVLEAKS", true, false},
        {"palvoren -xtraceDovLeaks", false, false},
        {"palvoren --traceDovLeaksNow", true, false},
        {"palvoren traceDovLeaks", false, false},
        {"palvoren -tracedovleaks /traceintrusiveptrleaks", true, true},
    };
    for (const auto& tc : cases) {
        const auto s = qzm::util::ParseLeakTraceSwitches(tc.line);
        EXPECT_EQ(s.dovLeaks, tc.dov) << tc.line;
        EXPECT_EQ(s.intrusivePtrLeaks, tc.intrusive) << tc.line;
    }
    // The test binary's own command line holds neither switch.
    EXPECT_FALSE(qzm::util::EvaluateLeakTraceSwitches());
    EXPECT_FALSE(qzm::util::IsIntrusivePtrLeakTraceOn());
}
