// The run routine's option parsing, the service marker's repair, the GUI events and the
// single-instance mutex, in the test process.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "coreutils/osabstraction/SysThreadCondition.h"
#include "platform/Registry.h"
#include "platform/testing/TestEnvironment.h"
#include "plvsource/MFCEvents.h"
#include "plvsource/PalvorenRun.h"
#include "plvsource/ProgramArguments.h"
#include "plvsource/RegistryRepair.h"
#include "plvsource/SingleInstanceMutex.h"

using qz_platform_testing::TestEnvironment;

TEST(StartupWait, IsFiveSecondsOrTheLastSleepOptionAtMostTwoMinutes) {
    struct Case {
        std::vector<const char*> args;
        int seconds;
    } cases[] = {
        {{"NOSVC"}, 5},
        {{"NOSVC", "-SLEEP", "0"}, 0},
        {{"NOSVC", "-SLEEP", "500"}, 120},
        {{"NOSVC", "-SLEEP", "120"}, 120},
        {{"NOSVC", "-SLEEP", "x"}, 0},
        {{"NOSVC", "-SLEEP", "3", "-SLEEP", "7"}, 7},
        {{"NOSVC", "-SLEEP"}, 5},                // no value follows
        {{"-SLEEP", "9"}, 5},                    // the first position is the mode word
        {{"NOSVC", "-SLEEPY", "4"}, 4},          // six characters are compared
        {{"NOSVC", "-sleep", "4"}, 5},           // with case
        {{"NOSVC", "-SLEEP", "-3"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartupWaitSeconds(static_cast<int>(c.args.size()), c.args.data()), c.seconds)
            << (c.args.size() > 2 ? c.args[2] : "");
    }
}

namespace {

qz_platform::RegKey ServicesKey() {
    qz_platform::RegKey key;
    key.Create(qz_platform::RegistryHive::LocalMachine, "SOFTWARE\\Quenmark\\Services", qz_platform::kKeyAllAccess);
    return key;
}

}  // namespace

TEST(RegistryRepair, RewritesTheCapitalisedMarkerAsADword) {
    struct Case {
        const char* storedName;
        std::vector<uint8_t> data;
        bool repaired;
    } cases[] = {
        {"Palvoren", {4, 0, 0, 0}, true},
        {"palvoren", {4, 0, 0, 0}, false},         // only the capitalised name is repaired
        {"Palvoren", {1, 2, 3, 4, 5, 6}, false},   // more than 4 bytes: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedName);
        TestEnvironment env;
        {
            qz_platform::RegKey key = ServicesKey();
            ASSERT_EQ(key.SetValue(c.storedName, qz_platform::kRegBinary, c.data.data(), c.data.size()), 0u);
        }
        EXPECT_TRUE(RepairServiceRegistryValue());
        std::vector<qz_platform::RegistryValue> values;
        ServicesKey().ListValues(&values);
        ASSERT_EQ(values.size(), 1u);
        if (c.repaired) {
            EXPECT_EQ(values[0].name, "palvoren");
            EXPECT_EQ(values[0].type, qz_platform::kRegDword);
        } else {
            EXPECT_EQ(values[0].name, c.storedName);
            EXPECT_EQ(values[0].type, qz_platform::kRegBinary);
        }
        EXPECT_EQ(values[0].data, c.data);
    }
}

TEST(RegistryRepair, AMissingKeyIsReported) {
    TestEnvironment env;
    EXPECT_FALSE(RepairServiceRegistryValue());
}

TEST(MFCEvents, EachMessageIdSignalsItsNamedEvent) {
    TestEnvironment env;
    MFCEvents events;
    BindMFCEvents(&events);
    for (int i = 0; i < MFCEvents::kCount; ++i) {
        SCOPED_TRACE(MFCEvents::kNames[i]);
        // The GUI's side: the same event opened by its name.
        qz_coreutils_ns::SysHandleHolder gui;
        ASSERT_TRUE(qz_coreutils_ns::SysNamedEventCreate(gui, false, MFCEvents::kNames[i]));
        SendMessage2MFC(1070);  // not an event of the table
        EXPECT_FALSE(qz_coreutils_ns::SysConditionWait(gui, 0));
        SendMessage2MFC(1064 + i);
        EXPECT_TRUE(qz_coreutils_ns::SysConditionWait(gui, 0));
        EXPECT_FALSE(qz_coreutils_ns::SysConditionWait(gui, 0));  // auto-reset
    }
    BindMFCEvents(nullptr);
    qz_coreutils_ns::SysHandleHolder term;
    ASSERT_TRUE(qz_coreutils_ns::SysNamedEventCreate(term, false, "Global\\QZPALVOREN_PALV_TERM_EVENT"));
    SendMessage2MFC(kMFCPalvorenTerm);  // without a table: logged, nothing signalled
    EXPECT_FALSE(qz_coreutils_ns::SysConditionWait(term, 0));
}

TEST(SingleInstanceMutex, ASecondHolderWaitsUntilTheFirstOneEnds) {
    TestEnvironment env;
    std::string error = "x";
    SingleInstanceMutex first;
    ASSERT_TRUE(first.Create("Global\\Mutex_Test_Is_Running", &error));
    EXPECT_EQ(error, "");
    ASSERT_TRUE(first.Lock(1000));
    bool taken = true;
    std::thread([&] {
        SingleInstanceMutex second;
        taken = second.Create("Global\\Mutex_Test_Is_Running") && second.Lock(20);
    }).join();
    EXPECT_FALSE(taken);
    SingleInstanceMutex bad;
    EXPECT_FALSE(bad.Create("", &error));
    EXPECT_EQ(error.rfind("Mutex creation failed: ", 0), 0u) << error;
}

TEST(SingleInstanceMutex, AnOwnerThatEndedLeavesItAbandonedAndTakeable) {
    TestEnvironment env;
    std::thread([] {
        SingleInstanceMutex owner;
        ASSERT_TRUE(owner.Create("Global\\Mutex_Test_Is_Running") && owner.Lock(1000));
        owner.Close();  // never released
    }).join();
    SingleInstanceMutex next;
    ASSERT_TRUE(next.Create("Global\\Mutex_Test_Is_Running"));
    EXPECT_TRUE(next.Lock(1000));
}

// Each reader of the command line takes what it matches, as loosely as it matches it; what is
// left is reported with what is wrong with it: a switch out of its place is named as such, a
// word the server does not know with the switch it was probably meant as.
TEST(ProgramArguments, WhatNoReaderTakesIsUnreadAndSaysWhy) {
    using Args = std::vector<std::string>;
    const auto unknown = [](const std::string& a, const std::string& why = std::string()) {
        return UnreadArgument{{a}, "the argument \"" + a + "\" is not used" + why, false};
    };
    const std::string inService = " read only in console mode (NOSVC first)";
    struct Case {
        Args arguments;
        std::vector<UnreadArgument> unread;
    } cases[] = {
        {{"NOSVC", "L2C", "-SLEEP", "0", "-aconfigpath", "/etc/x"}, {}},
        {{"nosvc", "l2c", "-SLEEP", "abc"}, {}},  // read, and read as 0
        {{"NOSVC", "-aconfigpath/etc/x", "-aconfigpath", "/other"},
         {unknown("-aconfigpath"), unknown("/other")}},  // the first counts
        {{"NOSVC", "-diag", "250", "/traceDovLeaks", "-TRACEINTRUSIVEPTRLEAKS", "-enableMessageTimestamping"}, {}},
        {{"NOSVC", "/diag:40", "7"}, {unknown("7")}},
        // Its reader minds the case.
        {{"NOSVC", "-enablemessagetimestamping"},
         {unknown("-enablemessagetimestamping", ": did you mean \"-enableMessageTimestamping\"?")}},
        {{"-SLEEP", "3", "NOSVC"},
         {{{"-SLEEP", "3"}, "the arguments \"-SLEEP\" \"3\" are not read as the first arguments: NOSVC goes first", true}}},
        {{"NOSVC", "-SLEEP"}, {unknown("-SLEEP", ": no number follows it")}},
        // Service mode: the start request's arguments count, not the command line's.
        {{"-SLEEP", "3"},
         {{{"-SLEEP", "3"},
           "the arguments \"-SLEEP\" \"3\" are" + inService + ": a service takes -SLEEP from its start request",
           true}}},
        {{"-aconfigpath", "/etc/x", "L2C"}, {{{"L2C"}, "the argument \"L2C\" is" + inService, true}}},
        {{"NOSVC", "--verbose", "stray"}, {unknown("--verbose"), unknown("stray")}},
        // Mistyped switches: a letter wrong, missing, swapped or too many, or the switch cut short.
        {{"NOSVC", "-aconfigpth", "/etc/x"}, {unknown("-aconfigpth", ": did you mean \"-aconfigpath\"?"), unknown("/etc/x")}},
        {{"NOSVC", "-aconfig", "x"}, {unknown("-aconfig", ": did you mean \"-aconfigpath\"?"), unknown("x")}},
        {{"NOSVC", "/aconfigpath", "x"}, {unknown("/aconfigpath", ": did you mean \"-aconfigpath\"?"), unknown("x")}},
        {{"NOSVC", "-aconfgipath", "x"}, {unknown("-aconfgipath", ": did you mean \"-aconfigpath\"?"), unknown("x")}},
        {{"NOSVC", "-traceDovLeak"}, {unknown("-traceDovLeak", ": did you mean \"-traceDovLeaks\"?")}},
        {{"NOSVC", "-sleep", "0"}, {unknown("-sleep", ": did you mean \"-SLEEP\"?"), unknown("0")}},
        {{"NOSVC", "-help"}, {unknown("-help", ": did you mean \"--help\"?")}},
        {{"NOSVC", "-aconfigpath"}, {unknown("-aconfigpath", ": no folder follows it")}},
        {{"NOSVC", "-config", "x"}, {unknown("-config", ": did you mean \"-aconfigpath\"?"), unknown("x")}},
        {{"NOSVC", "-ac", "-path", "-verbose"}, {unknown("-ac"), unknown("-path"), unknown("-verbose")}},  // none near
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& a : c.arguments) text += a + " ";
        const std::vector<UnreadArgument> unread = UnreadArguments(c.arguments);
        ASSERT_EQ(unread.size(), c.unread.size()) << text;
        for (size_t i = 0; i < unread.size(); ++i) {
            EXPECT_EQ(unread[i].words, c.unread[i].words) << text;
            EXPECT_EQ(unread[i].text, c.unread[i].text) << text;
            EXPECT_EQ(unread[i].misplaced, c.unread[i].misplaced) << text;
        }
    }
}
