// payload-task: schedules one script task as a systemd timer and service that start payload-helper with the
// argument list a scheduled job gives it; lists and removes such tasks.
#include "calendar_check.h"
#include "task_definition.h"
#include "task_units.h"
#include "tools/common/program_information.h"
#include "unit_files.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using payload_task::TaskDefinition;

constexpr std::string_view kUsage =
    "usage: payload-task add NAME --calendar WHEN --reference ID (--script TEXT | --script-file FILE)\n"
    "                        [--report] [--unit-dir DIR] [--helper PATH]\n"
    "       payload-task list [--unit-dir DIR]\n"
    "       payload-task remove NAME [--unit-dir DIR]\n"
    "  --calendar WHEN     when to run, in systemd's OnCalendar= form (\"daily\", \"Mon..Fri 09:00\")\n"
    "  --reference ID      the script's reference identifier\n"
    "  --script TEXT       the script's content; --script-file FILE reads it, byte for byte (- : stdin)\n"
    "  --report            the service reports the outcome to the server\n"
    "  --unit-dir DIR      where the units go (default /etc/systemd/system)\n"
    "  --helper PATH       payload-helper to start (default " PH_INSTALLED_HELPER ")\n"
    "After add or remove, run `systemctl daemon-reload`; `systemctl enable --now payload-task-NAME.timer`\n"
    "starts the schedule.\n";

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

struct CommandLine {
    std::string command;
    std::string name;
    TaskDefinition task;
    std::string scriptFile;
    bool haveScript = false;
    bool haveReference = false;
    std::string unitDir = "/etc/systemd/system";
};

int fail(const std::string& message) {
    std::cerr << "payload-task: " << message << "\n";
    return kFailure;
}

int usage() {
    std::cerr << kUsage;
    return kUsageError;
}

bool parse(int argc, char** argv, CommandLine& line) {
    if (argc < 2) {
        return false;
    }
    line.command = argv[1];
    line.task.helperPath = PH_INSTALLED_HELPER;
    int i = 2;
    if ((line.command == "add" || line.command == "remove") && i < argc) {
        line.name = argv[i++];
    } else if (line.command != "list") {
        return false;
    }
    for (; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--unit-dir" && hasValue) {
            line.unitDir = argv[++i];
            continue;
        }
        // Every other option belongs to "add", and all but --report take a value.
        if (line.command != "add" || (option != "--report" && !hasValue)) {
            return false;
        }
        if (option == "--report") {
            line.task.reportToServer = true;
        } else if (option == "--calendar") {
            line.task.calendar = argv[++i];
        } else if (option == "--reference") {
            line.task.reference = argv[++i];
            line.haveReference = true;
        } else if (option == "--script" && !line.haveScript) {
            line.task.script = argv[++i];
            line.haveScript = true;
        } else if (option == "--script-file" && !line.haveScript) {
            line.scriptFile = argv[++i];
            line.haveScript = true;
        } else if (option == "--helper") {
            line.task.helperPath = argv[++i];
        } else {
            return false;
        }
    }
    return line.command != "add" || (line.haveScript && line.haveReference && !line.task.calendar.empty());
}

// Reads at most one byte past the limit, so that an oversized script is refused without reading it all.
platform::Expected<std::string> readScript(const std::string& path) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return platform::makeError("task.script", "cannot open " + path);
    }
    std::string text;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > payload_task::kMaxScriptBytes) {
            break;
        }
    }
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    if (n < 0) {
        return platform::makeError("task.script", "cannot read " + path);
    }
    return text;
}

int addTask(CommandLine& line) {
    line.task.name = line.name;
    if (!line.scriptFile.empty()) {
        platform::Expected<std::string> script = readScript(line.scriptFile);
        if (!script) {
            return fail(script.error().message);
        }
        line.task.script = std::move(*script);
    }
    if (auto valid = payload_task::validateTask(line.task); !valid) {
        return fail(valid.error().message);
    }
    if (auto accepted = payload_task::checkCalendar(line.task.calendar); !accepted) {
        return fail(accepted.error().message);
    }
    // The service first: a timer that appears names a service already in place.
    const std::vector<payload_task::UnitFile> files = {
        {payload_task::serviceUnitName(line.task.name), payload_task::renderServiceUnit(line.task)},
        {payload_task::timerUnitName(line.task.name), payload_task::renderTimerUnit(line.task)},
    };
    if (auto written = payload_task::writeUnitFiles(line.unitDir, files); !written) {
        return fail(written.error().message);
    }
    std::cout << "wrote " << line.unitDir << "/" << files[0].name << " and " << files[1].name << "\n";
    return 0;
}

int listTasks(const CommandLine& line) {
    platform::Expected<std::vector<std::string>> names = payload_task::listTaskNames(line.unitDir);
    if (!names) {
        return fail(names.error().message);
    }
    for (const std::string& name : *names) {
        platform::Expected<std::string> timer =
            payload_task::readUnitFile(line.unitDir, payload_task::timerUnitName(name));
        std::cout << name << "\t" << (timer ? payload_task::calendarOfTimerUnit(*timer) : "?") << "\n";
    }
    return 0;
}

int removeTask(const CommandLine& line) {
    if (auto valid = payload_task::validateTaskName(line.name); !valid) {
        return fail(valid.error().message);
    }
    // The timer first, so that it never starts a service already gone.
    platform::Expected<bool> removed = payload_task::removeUnitFiles(
        line.unitDir, {payload_task::timerUnitName(line.name), payload_task::serviceUnitName(line.name)});
    if (!removed) {
        return fail(removed.error().message);
    }
    if (!*removed) {
        return fail("no task " + line.name + " in " + line.unitDir);
    }
    std::cout << "removed task " << line.name << "\n";
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        return tools::printHelp(kUsage);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        return tools::printVersion("payload-task");
    }
    CommandLine line;
    if (!parse(argc, argv, line)) {
        return usage();
    }
    if (line.command == "add") {
        return addTask(line);
    }
    if (line.command == "list") {
        return listTasks(line);
    }
    return removeTask(line);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        return fail(std::string("internal error: ") + error.what());
    }
}
