// The payload-helper's answers to --help and --version.
#pragma once

namespace agent {

// answerInformationRequest answers a run whose only argument is "--help" or "--version" with the usage text
// or the program's name and version on standard output, and returns the exit status: 0, or 1 when standard
// output cannot be written (the reason said on standard error). It returns kNotAnInformationRequest, having
// done nothing, for any other list (answerLoneArgument does the answering for that one argument). Such a list
// is short of the five elements a scheduled task needs and would send nothing anyway, while a task whose
// script or reference identifier is literally "--help" has five or more and is delivered as usual.
inline constexpr int kNotAnInformationRequest = -1;
[[nodiscard]] int answerLoneArgument(const char* lone);

// Inline, so that a normal run costs one comparison and touches no code of its own: the helper's start-up
// pages are laid out for the functions a run executes, and a call out of them costs a page fault.
[[nodiscard]] inline int answerInformationRequest(int argc, const char* const* argv) {
    return argc == 2 ? answerLoneArgument(argv[1]) : kNotAnInformationRequest;
}

} // namespace agent
