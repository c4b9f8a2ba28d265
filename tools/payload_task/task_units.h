// The unit files of one task: a timer on the task's calendar and the one-shot service it starts.
#pragma once

#include "task_definition.h"

#include <string>

namespace payload_task {

// The .timer text. Persistent=yes, so that a run missed while the machine was off happens at the next boot.
[[nodiscard]] std::string renderTimerUnit(const TaskDefinition& task);

// The .service text: starts payload-helper with the argument list the scheduler gives it
// (program, task name, script, reference identifier, "true" or "false").
[[nodiscard]] std::string renderServiceUnit(const TaskDefinition& task);

// The calendar recorded in a timer this tool wrote (its OnCalendar= value), for listing; empty if none.
[[nodiscard]] std::string calendarOfTimerUnit(const std::string& timerText);

} // namespace payload_task
