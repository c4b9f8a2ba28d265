// The task units on disk: written atomically, listed and removed.
#pragma once

#include "platform/core/expected.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace payload_task {

// Unit files are small; anything larger in a name of ours is not one this tool wrote.
inline constexpr std::size_t kMaxUnitFileBytes = std::size_t{1024} * 1024;

struct UnitFile {
    std::string name; // file name inside the unit folder
    std::string text;
};

// Unit files are read by the manager and by anyone; task files by root only.
inline constexpr mode_t kUnitFileMode = 0644;
inline constexpr mode_t kPrivateFileMode = 0600;

// Writes every file, in order, through a temporary file in `unitDir` and a rename, so that no reader ever
// sees half a file; callers order them so that a file appears only after what it names. The folder must
// exist. Fails with "unit.write" naming the file; files already renamed into place stay, the failing one's
// temporary file is removed.
[[nodiscard]] platform::Expected<void>
writeUnitFiles(const std::string& unitDir, const std::vector<UnitFile>& files, mode_t mode = kUnitFileMode);

// The valid task names of the files in `folder` named `prefix`NAME`suffix`, sorted. Fails with "unit.list".
[[nodiscard]] platform::Expected<std::vector<std::string>>
listTaskNames(const std::string& folder, std::string_view prefix, std::string_view suffix);

// Reads one unit file. Fails with "unit.read"; with "unit.missing" when there is no such file.
[[nodiscard]] platform::Expected<std::string> readUnitFile(const std::string& unitDir,
                                                           const std::string& name);

// Removes the named files (missing ones are fine). Returns whether any existed. Fails with "unit.remove".
[[nodiscard]] platform::Expected<bool> removeUnitFiles(const std::string& unitDir,
                                                       const std::vector<std::string>& names);

} // namespace payload_task
