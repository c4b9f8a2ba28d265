// Whether the service manager accepts a calendar expression, asked of the manager's own parser.
#pragma once

#include "platform/core/expected.h"

#include <string>

namespace payload_task {

// Runs `systemd-analyze calendar -- <calendar>` (found on PATH) and succeeds when it does. Fails with
// "task.calendar" carrying the first line of its complaint, or saying it could not be run.
[[nodiscard]] platform::Expected<void> checkCalendar(const std::string& calendar);

} // namespace payload_task
