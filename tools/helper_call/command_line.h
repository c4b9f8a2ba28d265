// The command line of helper-call.
#pragma once

#include "platform/core/expected.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace helper_call {

// The longest reply wait accepted, and the default one.
inline constexpr std::chrono::milliseconds maxTimeout{std::chrono::hours(24)};
inline constexpr std::chrono::milliseconds defaultTimeout{std::chrono::seconds(10)};

struct CommandLine {
    enum class Action { Call, List, Describe, Help, Version };
    Action action = Action::Call;
    // Empty: the helper's own service name.
    std::string serviceName;
    bool user = false;
    // Non-empty: privileged sockets live in BASE/run/xpc instead of /run/xpc.
    std::string base;
    std::chrono::milliseconds timeout = defaultTimeout;
    bool showSecrets = false;
    // Non-empty: the arguments are one JSON array read from this file ("-": standard input).
    std::string argumentsFile;
    std::string selector;
    // One JSON text per argument, when no arguments file is given.
    std::vector<std::string> argumentTexts;
};

// Reads argv without its program path: options first, then SELECTOR, then every remaining word is an
// argument's JSON text (so "-1" after the selector is a number, not an option). Fails with "usage" and what
// is wrong.
[[nodiscard]] platform::Expected<CommandLine> parseCommandLine(std::span<const std::string_view> words);

} // namespace helper_call
