// The task units on disk: written atomically, listed and removed.
#pragma once

#include "platform/core/expected.h"

#include <string>
#include <vector>

namespace payload_task {

// Unit files are small; anything larger in a name of ours is not one this tool wrote.
inline constexpr std::size_t kMaxUnitFileBytes = std::size_t{1024} * 1024;

struct UnitFile {
    std::string name; // file name inside the unit folder
    std::string text;
};

// Writes every file through a temporary file in `unitDir` and a rename, so that the manager never reads
// half a unit; the timer last, so that a timer never names a service not yet there. The folder must exist.
// Fails with "unit.write" naming the file; files already renamed into place stay, the failing one's
// temporary file is removed.
[[nodiscard]] platform::Expected<void> writeUnitFiles(const std::string& unitDir,
                                                      const std::vector<UnitFile>& files);

// The task names whose timer this tool wrote in `unitDir`, sorted. Fails with "unit.list".
[[nodiscard]] platform::Expected<std::vector<std::string>> listTaskNames(const std::string& unitDir);

// Reads one unit file of ours. Fails with "unit.read".
[[nodiscard]] platform::Expected<std::string> readUnitFile(const std::string& unitDir,
                                                           const std::string& name);

// Removes the named files (missing ones are fine). Returns whether any existed. Fails with "unit.remove".
[[nodiscard]] platform::Expected<bool> removeUnitFiles(const std::string& unitDir,
                                                       const std::vector<std::string>& names);

} // namespace payload_task
