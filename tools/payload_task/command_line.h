// payload-task's command line: which command, for which task, with which folders and programs.
#pragma once

#include "platform/core/expected.h"
#include "task_definition.h"

#include <string>

namespace payload_task {

struct CommandLine {
    std::string command; // "add", "list" or "remove"
    TaskDefinition task; // the name for add and remove, the rest for add
    std::string scriptFile;
    bool haveScript = false;
    bool haveReference = false;
    bool haveHelper = false;
    bool haveLauncher = false;
    bool replace = false;     // add: an existing task of ours is replaced
    bool touchManager = true; // add without --no-enable, remove without --no-disable
    bool userManager = false; // --user: systemctl --user
    bool all = false;         // remove --all
    std::string unitDir = "/etc/systemd/system";
};

// The default state folder, which the package's purge relies on.
inline constexpr std::string_view kDefaultStateDir = "/var/lib/payload-task";

// Fails with "usage" and a message saying what is wrong with the words given; argv[0] is not read.
[[nodiscard]] platform::Expected<CommandLine> parseCommandLine(int argc, const char* const* argv);

} // namespace payload_task
