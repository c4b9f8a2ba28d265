// The state folder: one root-only file per task, holding the argument list its unit starts payload-helper
// with (task_file.h).
#pragma once

#include "platform/core/expected.h"

#include <string>

namespace payload_task {

// The folder must be owned by us and closed to everyone else (mode 0700). A missing folder is made so; an
// existing one that others may enter is refused, never changed: it may be a folder of someone else's
// that a mistyped --state-dir named. Fails with "state.folder".
[[nodiscard]] platform::Expected<void> prepareStateFolder(const std::string& stateDir);

// Writes the task file (mode 0600) through a temporary file and a rename. Fails with "unit.write".
[[nodiscard]] platform::Expected<void> writeTaskFile(const std::string& stateDir, const std::string& name,
                                                     const std::string& bytes);

} // namespace payload_task
