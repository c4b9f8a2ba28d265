// The process-wide, read-only argument lists of the payload-helper program.
#pragma once

#include <string>
#include <vector>

namespace agent {

// Fills `arguments` from argv (element 0 is the program's path) and `scriptArgs` with a whole copy of it.
// Only the first call has an effect; later calls are ignored, so the lists never change once read.
void setProcessArguments(int argc, const char* const* argv);

// The process's argument list as the entry point read it; empty before setProcessArguments.
[[nodiscard]] const std::vector<std::string>& arguments();

// A copy of `arguments`, all elements including element 0: what PayloadHelper receives.
[[nodiscard]] const std::vector<std::string>& scriptArgs();

} // namespace agent
