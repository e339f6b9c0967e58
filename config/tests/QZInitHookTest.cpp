#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/InitHookRegistry.h"
#include "config/QZInit.h"

namespace {

using qz_core_ns::QZInitHookArg;
using qz_hook_ns::HookContext;

struct Recorder {
    std::vector<std::string> calls;
    InitHookRegistry::Hook Hook(const std::string& name, int32_t setState = -1) {
        return [this, name, setState](HookContext& c, const QZInitHookArg&) {
            calls.push_back(name);
            if (setState >= 0) c.state = setState;
        };
    }
};

TEST(QZInitHooks, EqualOrdersKeepRegistrationOrderAndModeTwoReverses) {
    struct Case {
        int32_t mode;
        std::vector<std::string> expected;
    } cases[] = {{1, {"49a", "49b", "50"}}, {2, {"50", "49b", "49a"}}};
    for (const Case& c : cases) {
        InitHookRegistry chain;
        Recorder r;
        chain.Add(r.Hook("50"), 50);
        chain.Add(r.Hook("49a"), 49);
        chain.Add(r.Hook("49b"), 49);
        chain.RunInMode(c.mode, QZInitHookArg{true, "APP"});
        EXPECT_EQ(r.calls, c.expected) << c.mode;
        EXPECT_EQ(chain.Context().mode, 0);  // restored
    }
}

TEST(QZInitHooks, StateTwoEndsTheRunAndTheNextRunStartsAfresh) {
    InitHookRegistry chain;
    Recorder r;
    chain.Add(r.Hook("first", 2), 1);
    chain.Add(r.Hook("second"), 2);
    chain.RunInMode(1, {});
    EXPECT_EQ(r.calls, std::vector<std::string>{"first"});
    EXPECT_EQ(chain.Context().state, 0);
    r.calls.clear();
    chain.RunInMode(1, {});
    EXPECT_EQ(r.calls, std::vector<std::string>{"first"});
}

TEST(QZInitHooks, StateThreeEmptiesTheChainWithoutRunning) {
    InitHookRegistry chain;
    Recorder r;
    chain.Add(r.Hook("never"), 1);
    chain.Context().state = 3;
    chain.RunInMode(1, {});
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(chain.Count(), 0u);
    EXPECT_EQ(chain.Context().state, 3);
}

TEST(QZInitHooks, ProcessChainIsCreatedOnceAndHoldsTheCoreHook) {
    InitHookRegistry* chain = GetInitHookRegistry();
    InitHookRegistry other;
    EXPECT_EQ(GetInitHookRegistry(&other), chain);
    EXPECT_GE(chain->Count(), 1u);  // the core hook at order 49
}

TEST(QZInitDiag, CommandLineOptionGivesTheInterval) {
    struct Case {
        const char* line;
        int32_t interval;  // -1: not asked
    } cases[] = {
        {"palvoren -diag", 1000},     {"palvoren /DIAG", 1000},     {"palvoren -diag:", 1000},
        {"palvoren -diagnose", 1000}, {"palvoren -diag:500", 500},  {"palvoren /diag 250", 250},
        {"palvoren -Diag:40", 40},    {"palvoren /diag:30", 30},    {"palvoren /DIAG:30 -x", 30},
        {"/opt/-diagtools/palvoren", 1000}, {"palvoren diag", -1},  {"palvoren -dia g", -1},
        {"palvoren", -1},
    };
    for (const Case& c : cases) {
        const std::optional<int32_t> got = QZ::DiagIntervalFromCommandLine(c.line);
        EXPECT_EQ(got.value_or(-1), c.interval) << c.line;
    }
}

}  // namespace
