#include <gtest/gtest.h>

#include "config/QZVersion.h"
#include "config/agile/RuntimeCollections.h"

TEST(QZVersion, ServerRecordText) {
    std::string text;
    qz_core_ns::GetServerVersion().FormatVersion(text);
    EXPECT_EQ(text,
              "PALVOREN 7.17.72.40.\r\n"
              "PALVOREN compiled: Wednesday, November 15, 2017 12:57:25 PM\r\n"
              "* API Version: 7.9.2.570 Compiled: Wednesday, November 15, 2017 12:57:25 PM");
    EXPECT_EQ(qz_core_ns::GetServerVersion().GetProgramName(), "PALVOREN");
    EXPECT_EQ(qz_core_ns::GetServerVersion().GetFixPart(), "40");
}

TEST(QZVersion, ExchangeAndExtraText) {
    {
        AgileNS::EnumUpdater u("ExchIds");
        u->SetValue(79, "GLOBAL79");
    }
    struct Case {
        int32_t exchange;
        const char* extra;
        const char* expected;
    } cases[] = {
        {79, nullptr,
         "P 1.2.3.4 for exchange GLOBAL79.\r\nP compiled: today\r\n* API Version: 7.9.2.570 Compiled: Wednesday, "
         "November 15, 2017 12:57:25 PM"},
        {0, "extra words",
         "P 1.2.3.4.\r\nP compiled: today\r\nP extra words\r\n* API Version: 7.9.2.570 Compiled: Wednesday, "
         "November 15, 2017 12:57:25 PM"},
        {5, "",
         "P 1.2.3.4 for exchange .\r\nP compiled: today\r\n* API Version: 7.9.2.570 Compiled: Wednesday, "
         "November 15, 2017 12:57:25 PM"},
    };
    for (const Case& c : cases) {
        qz_core_ns::QZVersion v("1", "2", "3", "4", "today", "P", c.exchange, c.extra);
        std::string text;
        v.FormatVersion(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(QZVersion, CoreVersionReport) {
    std::string report = "old";
    BuildCoreVersionReport(report);
    size_t core = report.find("\r\nCore Version: 7.9.2.570\r\nExecutable Date: ");
    ASSERT_NE(core, std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(report.find("old"), std::string::npos);
}
