#include "task_file.h"

#include <charconv>

namespace payload_task {
namespace {

using platform::makeError;

// The longest decimal number a count or a length may be written with: that of kMaxTaskArgumentBytes.
constexpr std::size_t kMaxNumberDigits = 6;

platform::Expected<void> checkArgument(std::string_view argument, std::size_t index) {
    const std::string which = "argument " + std::to_string(index);
    if (argument.size() > kMaxTaskArgumentBytes) {
        return makeError("taskfile.argument",
                         which + " is longer than " + std::to_string(kMaxTaskArgumentBytes) + " bytes");
    }
    if (argument.find('\0') != std::string_view::npos) {
        return makeError("taskfile.argument",
                         which + " holds a NUL byte, which no program argument can carry");
    }
    if (index == 0 && (argument.empty() || argument.front() != '/')) {
        return makeError("taskfile.argument", "the program to start is not an absolute path");
    }
    return {};
}

// Reads one line holding a number at `offset`, moving `offset` past its line feed.
platform::Expected<std::size_t> readNumber(std::string_view bytes, std::size_t& offset, const char* code,
                                           const std::string& what) {
    const std::size_t end = bytes.find('\n', offset);
    if (end == std::string_view::npos) {
        return makeError("taskfile.truncated", "the file ends before " + what);
    }
    const std::string_view digits = bytes.substr(offset, end - offset);
    if (digits.empty() || digits.size() > kMaxNumberDigits || (digits.size() > 1 && digits.front() == '0')) {
        return makeError(code, what + " is not a decimal number of 1 to " + std::to_string(kMaxNumberDigits) +
                                   " digits without leading zeros");
    }
    std::size_t value = 0;
    const auto [last, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc() || last != digits.data() + digits.size()) {
        return makeError(code, what + " is not a decimal number");
    }
    offset = end + 1;
    return value;
}

} // namespace

platform::Expected<std::string> encodeTaskFile(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > kMaxTaskArguments) {
        return makeError("taskfile.arguments", "a task starts a program with 1 to " +
                                                   std::to_string(kMaxTaskArguments) + " arguments");
    }
    std::string bytes(kTaskFileHeader);
    bytes += std::to_string(arguments.size()) + "\n";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (auto valid = checkArgument(arguments[i], i); !valid) {
            return makeError("taskfile.arguments", valid.error().message);
        }
        bytes += std::to_string(arguments[i].size()) + "\n";
        bytes += arguments[i];
        bytes += '\n';
    }
    return bytes;
}

platform::Expected<std::vector<std::string>> parseTaskFile(std::string_view bytes) {
    if (bytes.size() > kMaxTaskFileBytes) {
        return makeError("taskfile.length",
                         "the file is larger than " + std::to_string(kMaxTaskFileBytes) + " bytes");
    }
    if (bytes.substr(0, kTaskFileHeader.size()) != kTaskFileHeader) {
        return makeError("taskfile.header", "the file does not start with the task file header");
    }
    std::size_t offset = kTaskFileHeader.size();
    auto count = readNumber(bytes, offset, "taskfile.count", "the argument count");
    if (!count) {
        return platform::Unexpected{count.error()};
    }
    if (*count == 0 || *count > kMaxTaskArguments) {
        return makeError("taskfile.count", "the argument count " + std::to_string(*count) + " is not 1 to " +
                                               std::to_string(kMaxTaskArguments));
    }
    std::vector<std::string> arguments;
    arguments.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const std::string which = "argument " + std::to_string(i);
        auto length = readNumber(bytes, offset, "taskfile.length", "the length of " + which);
        if (!length) {
            return platform::Unexpected{length.error()};
        }
        if (*length > kMaxTaskArgumentBytes) {
            return makeError("taskfile.length", "the length of " + which + " is over " +
                                                    std::to_string(kMaxTaskArgumentBytes) + " bytes");
        }
        // The argument and its closing line feed must both be there.
        if (bytes.size() - offset < *length + 1) {
            return makeError("taskfile.truncated", "the file ends inside " + which);
        }
        const std::string_view argument = bytes.substr(offset, *length);
        if (bytes[offset + *length] != '\n') {
            return makeError("taskfile.length",
                             which + " is not followed by a line feed where its length ends");
        }
        if (auto valid = checkArgument(argument, i); !valid) {
            return makeError("taskfile.argument", valid.error().message);
        }
        arguments.emplace_back(argument);
        offset += *length + 1;
    }
    if (offset != bytes.size()) {
        return makeError("taskfile.trailing",
                         std::to_string(bytes.size() - offset) + " bytes follow the last argument");
    }
    return arguments;
}

} // namespace payload_task
