#pragma once
// A smoke run of the benchmarks (QZ_BENCH_SMOKE set, as the tests run each benchmark once): the
// cases that fix a long time of their own run briefly instead.
#include <cstdlib>

inline bool SmokeRun() {
    const char* value = std::getenv("QZ_BENCH_SMOKE");
    return value != nullptr && *value != '\0';
}

// The shortest time of a case: the one given, or a moment in a smoke run.
inline double MinTimeOr(double seconds) { return SmokeRun() ? 0.001 : seconds; }
