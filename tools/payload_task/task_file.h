// The task file: the argument list a task's unit starts payload-helper with, kept where only root reads it.
//
// The unit names only this file, so neither the script nor the reference is in anything another user can
// read. The launcher reads it back and starts the program with exactly these arguments.
//
// Format (every count and length in decimal, without sign or leading zeros):
//
//     payload-task-arguments 1\n
//     COUNT\n
//     LENGTH\n BYTES\n          (COUNT times)
//
// Nothing may follow the last argument.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace payload_task {

inline constexpr std::string_view kTaskFileHeader = "payload-task-arguments 1\n";
// A program and the scheduler's four arguments, with room for what a later scheduler may add.
inline constexpr std::size_t kMaxTaskArguments = 16;
// The kernel refuses a program argument of 128 KiB or more including its NUL (MAX_ARG_STRLEN).
inline constexpr std::size_t kMaxTaskArgumentBytes = 131071;
// Two full-size arguments and the small ones; a file larger than this was not written by payload-task.
inline constexpr std::size_t kMaxTaskFileBytes = std::size_t{320} * 1024;

// Fails with "taskfile.arguments" when the list cannot be a program's: empty, too many, an argument too long
// or holding a NUL byte, or a program path that is not absolute.
[[nodiscard]] platform::Expected<std::string> encodeTaskFile(const std::vector<std::string>& arguments);

// Reads a task file's bytes as untrusted: every count and length is checked against the limits above and
// against the bytes present. Fails with "taskfile.header", "taskfile.count", "taskfile.length",
// "taskfile.truncated", "taskfile.argument" or "taskfile.trailing", naming the argument at fault.
[[nodiscard]] platform::Expected<std::vector<std::string>> parseTaskFile(std::string_view bytes);

} // namespace payload_task
