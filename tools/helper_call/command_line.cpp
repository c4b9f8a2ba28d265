// The command line of helper-call.
#include "tools/helper_call/command_line.h"

#include "tools/common/number_text.h"

#include <cmath>
#include <optional>

namespace helper_call {
namespace {

platform::Unexpected usage(std::string message) {
    return platform::makeError("usage", std::move(message));
}

// Seconds as a decimal number above zero and at most maxTimeout, in milliseconds (at least one).
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text) {
    const auto seconds = tools::json::parseDouble(text);
    if (!seconds || !(*seconds > 0) || *seconds * 1000 > static_cast<double>(maxTimeout.count())) {
        return std::nullopt;
    }
    const auto milliseconds = static_cast<std::int64_t>(std::ceil(*seconds * 1000));
    return std::chrono::milliseconds(milliseconds);
}

// An option without a value; false when `word` is none of them.
bool takeFlag(std::string_view word, CommandLine& command) {
    if (word == "--list") {
        command.action = CommandLine::Action::List;
    } else if (word == "--describe") {
        command.action = CommandLine::Action::Describe;
    } else if (word == "--user") {
        command.user = true;
    } else if (word == "--show-secrets") {
        command.showSecrets = true;
    } else {
        return false;
    }
    return true;
}

// The words after the options: nothing for an action that takes none, else SELECTOR and its arguments.
platform::Expected<CommandLine> withOperands(CommandLine command,
                                             std::span<const std::string_view> operands) {
    if (command.action == CommandLine::Action::List || command.action == CommandLine::Action::Describe) {
        if (!operands.empty()) {
            return usage(std::string(command.action == CommandLine::Action::List ? "--list" : "--describe") +
                         " takes no selector or arguments");
        }
        return command;
    }
    if (operands.empty()) {
        return usage("no SELECTOR given");
    }
    command.selector = operands.front();
    for (const std::string_view word : operands.subspan(1)) {
        command.argumentTexts.emplace_back(word);
    }
    if (!command.argumentsFile.empty() && !command.argumentTexts.empty()) {
        return usage("the arguments come either from --arguments FILE or after the selector, not both");
    }
    return command;
}

} // namespace

platform::Expected<CommandLine> parseCommandLine(std::span<const std::string_view> words) {
    CommandLine command;
    std::size_t i = 0;
    const auto nextValue = [&]() -> std::optional<std::string_view> {
        if (i + 1 >= words.size()) {
            return std::nullopt;
        }
        return words[++i];
    };
    for (; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word.front() != '-') {
            break;
        }
        if (word == "--help" || word == "-h") {
            command.action = CommandLine::Action::Help;
            return command;
        }
        if (word == "--version") {
            command.action = CommandLine::Action::Version;
            return command;
        }
        if (takeFlag(word, command)) {
            continue;
        }
        if (word == "--name" || word == "--base" || word == "--timeout" || word == "--arguments") {
            const auto value = nextValue();
            if (!value) {
                return usage(std::string(word) + " needs a value");
            }
            if (word == "--name") {
                command.serviceName = *value;
            } else if (word == "--base") {
                command.base = *value;
            } else if (word == "--arguments") {
                command.argumentsFile = *value;
            } else if (auto timeout = parseTimeout(*value)) {
                command.timeout = *timeout;
            } else {
                return usage("--timeout takes seconds above 0 and at most 86400");
            }
        } else {
            return usage("unknown option '" + std::string(word) + "'");
        }
    }
    if (command.user && !command.base.empty()) {
        return usage("--base places privileged sockets; a --user service lives in $XDG_RUNTIME_DIR/xpc");
    }
    return withOperands(std::move(command), words.subspan(i));
}

} // namespace helper_call
