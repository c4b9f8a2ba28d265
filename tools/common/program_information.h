// The answers to --help and --version, usage errors, the error line, and writes to standard output, as
// every tool gives them.
#pragma once

#include <string_view>

namespace tools {

// A command line the tool cannot take (BSD's EX_USAGE).
inline constexpr int kExitUsage = 64;
// Standard output could not be written.
inline constexpr int kExitWriteFailed = 1;

// Called first in main(): a closed pipe then fails the write that meets it, which is reported with its
// reason, instead of ending the process silently on SIGPIPE. Programs a tool starts get SIGPIPE back.
void prepareStandardOutput();

// Writes `text` to standard output and flushes it. Returns 0, or kExitWriteFailed after reporting
// "<program>: cannot write to standard output: <reason>" (a full disk, a closed pipe).
[[nodiscard]] int writeStandardOutput(std::string_view program, std::string_view text);

// Writes `usage` to standard output. Returns the exit status as writeStandardOutput does.
[[nodiscard]] int printHelp(std::string_view program, std::string_view usage);

// Writes "<program> <project version>" and a line feed to standard output. Returns the exit status as
// writeStandardOutput does.
[[nodiscard]] int printVersion(std::string_view program);

// Writes "<program>: <text>" as one line on standard error, every control character in `text` shown as '?'
// (the text may quote a file name or a peer's words, which must not start lines of their own).
void printError(std::string_view program, std::string_view text);

// Reports what was wrong with the command line, then the usage text, on standard error. Returns kExitUsage.
[[nodiscard]] int usageError(std::string_view program, std::string_view message, std::string_view usage);

} // namespace tools
