// One scheduled script task, checked before any file is written.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace payload_task {

// A task name becomes part of two unit names: letters, digits, '.', '_' and '-', not starting with '.' or
// '-'.
inline constexpr std::size_t kMaxTaskNameBytes = 64;
// The kernel refuses a program argument longer than 128 KiB including its NUL (MAX_ARG_STRLEN), so a longer
// script could be written but never started.
inline constexpr std::size_t kMaxScriptBytes = 131071;
// A reference identifier is an identifier, not a document.
inline constexpr std::size_t kMaxReferenceBytes = 1024;
// Longer than any calendar expression a person writes.
inline constexpr std::size_t kMaxCalendarBytes = 256;

struct TaskDefinition {
    std::string name;
    std::string script;
    std::string reference;
    bool reportToServer = false;
    std::string calendar;     // in OnCalendar= form, e.g. "Mon..Fri 09:00" or "hourly"
    std::string helperPath;   // payload-helper, which the launcher starts
    std::string launcherPath; // payload-task-launcher, which the unit starts
    std::string stateDir;     // the root-only folder of task files
};

// Fails with "task.name", "task.script", "task.reference", "task.calendar", "task.helper", "task.launcher"
// or "task.state-dir", naming the rule broken. The calendar is only checked for its bytes here (printable
// ASCII without '%' or '\'); whether the manager accepts it is checked by checkCalendar.
[[nodiscard]] platform::Expected<void> validateTask(const TaskDefinition& task);
[[nodiscard]] platform::Expected<void> validateTaskName(const std::string& name);

// The unit names of a task: "payload-task-<name>.timer" and ".service".
[[nodiscard]] std::string timerUnitName(const std::string& name);
[[nodiscard]] std::string serviceUnitName(const std::string& name);
inline constexpr std::string_view kUnitPrefix = "payload-task-";
inline constexpr std::string_view kTimerSuffix = ".timer";

// The task's file in the state folder: "<name>.task".
[[nodiscard]] std::string taskFileName(const std::string& name);
inline constexpr std::string_view kTaskFileSuffix = ".task";

// The argument list the scheduler gives payload-helper: program, task name, script, reference identifier,
// "true" or "false".
[[nodiscard]] std::vector<std::string> schedulerArguments(const TaskDefinition& task);

} // namespace payload_task
