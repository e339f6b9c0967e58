#pragma once
#include <string>

namespace qzm::sys {

// The process's command line as one text: the arguments joined by single spaces.
std::string GetProcessCommandLine();

// Whether the switch name follows "-" or "/" anywhere in the command line (also inside a longer
// argument): in exactly the given letter case when caseSensitive is set, else in any case.
bool HasSwitch(const std::string& commandLine, const char* name, bool caseSensitive);

}  // namespace qzm::sys
