// ScheduleTaskConverter: turns the process's argument list into the ScheduleTask it describes.
#pragma once

#include "helper_client/schedule_task.h"

#include <optional>
#include <span>
#include <string>

namespace agent {

class ScheduleTaskConverter {
public:
    // Used only through its class-level operation; no instance is ever made.
    ScheduleTaskConverter() = delete;

    // Element 2 becomes scriptContent, element 3 scriptRefID, and reportToServer is true exactly when element
    // 4 is "true" (whole element, case-sensitive). Elements 0, 1 and 5 onward are not read. On failure (fewer
    // than 5 elements, or element 2 or 3 not valid UTF-8) writes "TK: Invalid arguments supplied" to the
    // system log and yields no task.
    [[nodiscard]] static std::optional<ScheduleTask> toSchduleTask(std::span<const std::string> from);
};

} // namespace agent
