// payload-task's commands: add, list and remove tasks of its own, and tell the manager.
#pragma once

#include "command_line.h"

namespace payload_task {

// Each returns the exit status: 0 done, 1 refused or failed (said on standard error, one line per fault).
[[nodiscard]] int addTask(CommandLine& line);
[[nodiscard]] int listTasks(const CommandLine& line);
[[nodiscard]] int removeTasks(const CommandLine& line);

} // namespace payload_task
