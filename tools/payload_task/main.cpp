// payload-task: schedules one script task as a systemd timer and service that start payload-helper with the
// argument list a scheduled job gives it; lists and removes such tasks.
#include "command_line.h"
#include "installed_paths.h"
#include "task_commands.h"
#include "tools/common/program_information.h"

#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kProgram = "payload-task";
constexpr std::string_view kHelperProgram = "payload-helper";
constexpr std::string_view kLauncherProgram = "payload-task-launcher";

std::string usageText(const std::string& helperFolder) {
    const std::string shown = helperFolder.empty() ? "<unknown: give the path>" : helperFolder;
    return "usage: payload-task add NAME --calendar WHEN --reference ID (--script TEXT | --script-file "
           "FILE)\n"
           "                        [--report] [--replace] [--no-enable] [COMMON] [--state-dir DIR]\n"
           "                        [--helper PATH] [--launcher PATH]\n"
           "       payload-task list [COMMON]\n"
           "       payload-task remove (NAME | --all) [--no-disable] [COMMON] [--state-dir DIR]\n"
           "       payload-task --help | --version\n"
           "  --calendar WHEN     when to run, in systemd's OnCalendar= form (\"daily\", \"Mon..Fri "
           "09:00\")\n"
           "  --reference ID      the script's reference identifier\n"
           "  --script TEXT       the script's content; --script-file FILE reads it, byte for byte (- : "
           "stdin)\n"
           "  --report            the service reports the outcome to the server\n"
           "  --replace           replace a task of that name that payload-task wrote\n"
           "  --no-enable         write the files only; `systemctl daemon-reload` and\n"
           "                      `systemctl enable --now payload-task-NAME.timer` schedule it\n"
           "  --no-disable        remove the files only, without telling the service manager\n"
           "  --all               remove every task payload-task wrote\n"
           "  --state-dir DIR     the root-only folder of the tasks' scripts (default "
           "/var/lib/payload-task)\n"
           "  --helper PATH       payload-helper to start (default " +
           shown + "/" + std::string(kHelperProgram) +
           ")\n"
           "  --launcher PATH     the launcher the unit starts (default " +
           shown + "/" + std::string(kLauncherProgram) +
           ")\n"
           "COMMON: --unit-dir DIR (default /etc/systemd/system), --user (the user's service manager)\n"
           "Exit status: 0 done, 1 refused or failed, 64 wrong command line. See payload-task(8).\n";
}

std::string helperFolderOrEmpty() {
    platform::Expected<std::string> folder = payload_task::installedHelperFolder();
    return folder ? *folder : std::string();
}

int run(int argc, char** argv) {
    const std::string_view first = argc == 2 ? std::string_view(argv[1]) : std::string_view();
    if (first == "--help" || first == "-h") {
        return tools::printHelp(kProgram, usageText(helperFolderOrEmpty()));
    }
    if (first == "--version") {
        return tools::printVersion(kProgram);
    }
    platform::Expected<payload_task::CommandLine> line = payload_task::parseCommandLine(argc, argv);
    if (!line) {
        return tools::usageError(kProgram, line.error().message, usageText(helperFolderOrEmpty()));
    }
    if (line->command == "add") {
        if (!line->haveHelper || !line->haveLauncher) {
            platform::Expected<std::string> folder = payload_task::installedHelperFolder();
            if (!folder) {
                tools::printError(kProgram, folder.error().message + "; give --helper and --launcher");
                return 1;
            }
            if (!line->haveHelper) {
                line->task.helperPath = *folder + "/" + std::string(kHelperProgram);
            }
            if (!line->haveLauncher) {
                line->task.launcherPath = *folder + "/" + std::string(kLauncherProgram);
            }
        }
        return payload_task::addTask(*line);
    }
    if (line->command == "list") {
        return payload_task::listTasks(*line);
    }
    return payload_task::removeTasks(*line);
}

} // namespace

int main(int argc, char** argv) {
    tools::prepareStandardOutput();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        tools::printError(kProgram, std::string("internal error: ") + error.what());
        return 1;
    }
}
