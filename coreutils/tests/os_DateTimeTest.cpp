#include <gtest/gtest.h>

#include <time.h>

#include <boost/date_time/gregorian/gregorian.hpp>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "coreutils/osabstraction/QZDate.h"
#include "coreutils/osabstraction/QZTime.h"
#include "coreutils/osabstraction/SysClock.h"

using namespace qz_coreutils_ns;

TEST(OsDateText, Cases) {
    struct Case {
        int day, month, year;
        char separator;
        const char* text;
    };
    const Case cases[] = {
        {7, 3, 2024, '/', "07/03/2024"},   {0, 3, 2024, '/', "00/03/2024"},  {31, 2, 2024, '/', "31/02/2024"},
        {5, 11, 2017, '.', "05.11.2017"},  {1, 1, 1, '-', "01-01-0001"},     {31, 12, 9999, '.', "31.12.9999"},
        {0, 0, 0, '.', "    GTC   "},      {-1, -1, -1, '/', "    GTD   "},  {-2, -2, -2, ':', "    GIS   "},
        {0, 0, 5, '.', "inval date"},      {32, 1, 2024, '.', "inval date"}, {1, 13, 2024, '.', "inval date"},
        {1, 1, 10000, '.', "inval date"},  {-1, 1, 2024, '.', "inval date"}, {-1, -1, 0, '.', "inval date"},
    };
    for (const Case& c : cases) {
        QZDate date(c.day, c.month, c.year);
        EXPECT_EQ(date.ToString(c.separator), c.text) << c.day << " " << c.month << " " << c.year;
        EXPECT_EQ(std::strlen(c.text), 10u);
        if (c.separator == '.') {
            EXPECT_EQ(FormatDateWithDots(date), c.text);
        }
    }
}

TEST(OsTimeText, Cases) {
    struct Case {
        int hour, minute, second, ms;
        char separator;
        const char* text;
    };
    const Case cases[] = {
        {24, 60, 60, 1000, ':', "24:60:60.000"}, {25, 0, 0, 0, ':', "invalid time"},
        {9, 5, 3, 7, ':', "09:05:03.007"},       {23, 59, 59, 999, '-', "23-59-59.999"},
        {0, 0, 0, -1, ':', "00:00:00.000"},      {12, 61, 0, 0, ':', "invalid time"},
        {12, 0, -1, 0, ':', "invalid time"},     {-1, 0, 0, 0, ':', "invalid time"},
    };
    for (const Case& c : cases) {
        QZTime time(c.hour, c.minute, c.second, c.ms);
        EXPECT_EQ(time.ToString(c.separator), c.text) << c.hour << ":" << c.minute << ":" << c.second;
    }
    EXPECT_EQ(FormatTimeWithColons(QZTime(1, 2, 3, 4)), "01:02:03.004");
}

TEST(OsDateText, ShortBufferIsNeverOverrun) {
    char buffer[6];
    std::memset(buffer, 'x', sizeof buffer);
    QZDate(7, 3, 2024).Format(buffer, 5, '/');
    EXPECT_STREQ(buffer, "07/0");
    EXPECT_EQ(buffer[5], 'x');
    QZTime(1, 2, 3, 4).Format(buffer, 5, ':');
    EXPECT_STREQ(buffer, "01:0");
}

TEST(OsDate, AddDays) {
    struct Case {
        QZDate from;
        int days;
        QZDate to;
    };
    const Case cases[] = {
        {QZDate(1, 3, 2024), -1, QZDate(29, 2, 2024)},
        {QZDate(1, 1, 2024), 366, QZDate(1, 1, 2025)},
        {QZDate(28, 2, 2023), 1, QZDate(1, 3, 2023)},
        {QZDate(31, 12, 1999), 0, QZDate(31, 12, 1999)},
    };
    for (const Case& c : cases) {
        QZDate date = c.from;
        EXPECT_TRUE(date.AddDays(c.days));
        EXPECT_EQ(date, c.to) << date.ToString('.');
    }
    QZDate bad(31, 2, 2024);
    EXPECT_THROW(bad.AddDays(1), boost::gregorian::bad_day_of_month);
    EXPECT_EQ(bad, QZDate(31, 2, 2024)) << "left as it was";
    QZDate gtc;
    EXPECT_THROW(gtc.AddDays(1), boost::gregorian::bad_day_of_month);
    QZDate badMonth(1, 13, 2024);
    EXPECT_THROW(badMonth.AddDays(1), boost::gregorian::bad_month);
    QZDate badYear(1, 1, 1399);
    EXPECT_THROW(badYear.AddDays(1), boost::gregorian::bad_year);
}

TEST(OsTime, Comparison) {
    EXPECT_TRUE(QZTime(10, 0, 0, 0) >= QZTime(10, 0, 0, 0));
    EXPECT_TRUE(QZTime(10, 0, 0, 0) >= QZTime(9, 59, 59, 999));
    EXPECT_FALSE(QZTime(9, 59, 59, 999) >= QZTime(10, 0, 0, 0));
    EXPECT_FALSE(QZTime(10, 0, 0, 1) >= QZTime(10, 0, 1, 0));
    EXPECT_FALSE(QZDate(1, 2, 2024) == QZDate(2, 1, 2024));
}

namespace {
// 2024-02-29 23:59:58.250 UTC
std::chrono::system_clock::time_point FixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1709251198250LL));
}
}  // namespace

TEST(OsClock, ReadersTakeOneReadingOfTheInstalledClock) {
    SysWallClock previous = SetSysWallClock(&FixedNow);
    QZTime time;
    QZDate date;
    EXPECT_TRUE(SysGetSystemDateTime(time, date));
    EXPECT_EQ(date.ToString('.'), "29.02.2024");
    EXPECT_EQ(time.ToString(':'), "23:59:58.250");
    QZDate utcDate;
    EXPECT_TRUE(SysGetSystemDate(utcDate));
    EXPECT_EQ(utcDate, date);

    time_t seconds = 1709251198;
    struct tm local {};
    localtime_r(&seconds, &local);
    const QZDate localDate(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    const QZTime localTime(local.tm_hour, local.tm_min, local.tm_sec, 250);
    EXPECT_TRUE(SysGetLocalDateTime(time, date));
    EXPECT_EQ(date, localDate);
    EXPECT_EQ(time.ToString(':'), localTime.ToString(':'));
    EXPECT_EQ(GetLocalDateTime(time, date), 0);
    EXPECT_TRUE(SysGetLocalTime(time));
    EXPECT_EQ(time.ToString(':'), localTime.ToString(':'));
    EXPECT_EQ(GetLocalTimeOfDay(time), 0);
    QZDate d;
    EXPECT_TRUE(SysGetLocalDate(d));
    EXPECT_EQ(d, localDate);
    EXPECT_TRUE(SysGetDate(d));
    EXPECT_EQ(d, localDate);
    EXPECT_EQ(GetLocalDate(d), 0);
    SetSysWallClock(previous);
}

TEST(OsClock, HighResTicksDoNotGoBack) {
    uint64_t a = 0, b = 0;
    SysGetHighResTicks(a);
    SysGetHighResTicks(b);
    EXPECT_GE(b, a);
}
