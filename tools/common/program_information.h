// The answers to --help and --version, and the error line, as every tool gives them.
#pragma once

#include <string_view>

namespace tools {

// Writes `usage` to standard output. Returns the exit status: 0, or 1 when standard output cannot be written.
[[nodiscard]] int printHelp(std::string_view usage);

// Writes "<program> <project version>" and a line feed to standard output. Returns the exit status as
// printHelp does.
[[nodiscard]] int printVersion(std::string_view program);

// Writes "<program>: <text>" as one line on standard error, every control character in `text` shown as '?'
// (the text may quote a file name or a peer's words, which must not start lines of their own).
void printError(std::string_view program, std::string_view text);

} // namespace tools
