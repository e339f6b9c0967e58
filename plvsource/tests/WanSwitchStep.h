#pragma once
// How long one step of a WAN switch takes in the tests: 100 ms instead of the product's 1 s,
// and 400 ms under ThreadSanitizer, where a stopping daemon needs more than ten short steps.

namespace plvsource_testing {

#if defined(__SANITIZE_THREAD__)
constexpr int kSwitchStepMs = 400;
#else
constexpr int kSwitchStepMs = 100;
#endif

}  // namespace plvsource_testing
