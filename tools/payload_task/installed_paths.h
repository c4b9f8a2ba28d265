// Where the programs a task starts are installed, found from where this program runs.
//
// The same build is installed under /usr/local by `cmake --install` and under /usr by the package, so no
// path is fixed when the build is configured: each is taken relative to this program's own file.
#pragma once

#include "platform/core/expected.h"

#include <string>
#include <string_view>

namespace payload_task {

// The folder holding payload-helper and the launcher, for a payload-task installed at `selfPath`
// (`<prefix>/bin/payload-task` gives `<prefix>/libexec/payload-helper`). `fromBinDir` is that folder
// relative to the program's own folder, as the build lays the two out.
[[nodiscard]] std::string helperFolderFor(std::string_view selfPath, std::string_view fromBinDir);

// helperFolderFor applied to this process's /proc/self/exe. Fails with "install.self" when it cannot be
// read.
[[nodiscard]] platform::Expected<std::string> installedHelperFolder();

} // namespace payload_task
