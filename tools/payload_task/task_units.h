// The unit files of one task: a timer on the task's calendar and the one-shot service it starts.
#pragma once

#include "task_definition.h"

#include <string>
#include <string_view>

namespace payload_task {

// Every unit payload-task writes carries "X-Payload-Task=<name>" in its [Unit] section; units without it are
// someone else's and are never replaced or removed. The package's purge relies on the same marker.
inline constexpr std::string_view kUnitMarkerKey = "X-Payload-Task";

// The .timer text. Persistent=yes, so that a run missed while the machine was off happens at the next boot.
[[nodiscard]] std::string renderTimerUnit(const TaskDefinition& task);

// The .service text: starts the launcher on the task's file, which starts payload-helper with the argument
// list the scheduler gives it. The script and the reference are only in that file.
[[nodiscard]] std::string renderServiceUnit(const TaskDefinition& task);

// Whether a unit's text carries the marker of task `name` in its [Unit] section.
[[nodiscard]] bool isUnitOfTask(std::string_view unitText, std::string_view name);

// The calendar recorded in a timer this tool wrote (its OnCalendar= value), for listing; empty if none.
[[nodiscard]] std::string calendarOfTimerUnit(const std::string& timerText);

} // namespace payload_task
