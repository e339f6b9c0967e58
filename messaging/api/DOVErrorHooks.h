#pragma once
// The messaging facade's error hooks: a chain that the data callbacks run, in mode 1, when the
// record of a received message cannot be created. The chain belongs to the facade and holds no
// hook until a program registers one.
#include <string>

#include "coreutils/InitHookRegistryOf.h"

namespace qz_stream_ns {

// What an error hook is told: "DOV (error): " followed by what went wrong.
struct DOVErrorHookArg {
    std::string text;
};

using DOVErrorHookRegistry = InitHookRegistryOf<DOVErrorHookArg>;

// The process-wide chain, created on first use; it is never destroyed, so that a receiving
// thread may still run it while the process exits.
DOVErrorHookRegistry* GetDOVErrorHookRegistry();

namespace detail {

// Runs the chain, when it holds hooks, for a record that could not be created: under its
// lock, in mode 1, with "DOV (error): exception creating object: " and the exception's text;
// afterwards a state of 1 becomes 0.
void RunRecordCreationErrorHooks(const std::string& exceptionText);

}  // namespace detail

}  // namespace qz_stream_ns
