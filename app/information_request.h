// The payload-helper's answers to --help and --version.
#pragma once

namespace agent {

// Answers a run whose only argument is "--help" or "--version" with the usage text or the program's name and
// version on standard output, and returns true; returns false, having done nothing, for any other list.
// Such a list is short of the five elements a scheduled task needs and would send nothing anyway, while a
// task whose script or reference identifier is literally "--help" has five or more and is delivered as
// usual.
[[nodiscard]] bool answerInformationRequest(int argc, const char* const* argv);

} // namespace agent
