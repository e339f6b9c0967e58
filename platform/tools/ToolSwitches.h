#pragma once
// The two questions every program of the platform answers, given as its only argument, on
// standard output with exit code 0: "--help" (or "-h") its usage, "--version" (or "-v") its
// version line, as the server and the daemon print theirs: "<program> <version> (compiled ...)".
#include <cstdio>
#include <cstring>

#ifndef QZ_TOOL_VERSION
#error "QZ_TOOL_VERSION (the program's version numbers) comes from the build"
#endif

namespace qz_platform_tools {

// True when the arguments were one of the questions and it was answered.
inline bool AnswerQuestion(int argc, char** argv, const char* program, const char* usage) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(usage, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s %s (compiled %s %s)\n", program, QZ_TOOL_VERSION, __DATE__, __TIME__);
        return true;
    }
    return false;
}

}  // namespace qz_platform_tools
