#include "task_commands.h"

#include "calendar_check.h"
#include "service_manager.h"
#include "task_file.h"
#include "task_state.h"
#include "task_units.h"
#include "tools/common/program_information.h"
#include "unit_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace payload_task {
namespace {

constexpr int kFailure = 1;
constexpr std::string_view kProgram = "payload-task";

int fail(const std::string& message) {
    tools::printError(kProgram, message);
    return kFailure;
}

int say(const std::string& line) {
    return tools::writeStandardOutput(kProgram, line + "\n");
}

// Reads at most one byte past the limit, so that an oversized script is refused without reading it all.
platform::Expected<std::string> readScript(const std::string& path) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return platform::makeError("task.script", "cannot open " + path + ": " + std::strerror(errno));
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
        if (text.size() > kMaxScriptBytes) {
            break;
        }
    }
    const int error = errno;
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    if (n < 0) {
        return platform::makeError("task.script", "cannot read " + path + ": " + std::strerror(error));
    }
    return text;
}

// What is on disk under a task's unit names.
struct ExistingTask {
    bool any = false;     // a unit of that name exists
    bool foreign = false; // one of them lacks our marker
    std::string foreignUnit;
};

platform::Expected<ExistingTask> inspectUnits(const std::string& unitDir, const std::string& name) {
    ExistingTask found;
    for (const std::string& unit : {serviceUnitName(name), timerUnitName(name)}) {
        platform::Expected<std::string> text = readUnitFile(unitDir, unit);
        if (!text && text.error().code == "unit.missing") {
            continue;
        }
        if (!text) {
            return platform::Unexpected{text.error()};
        }
        found.any = true;
        if (!isUnitOfTask(*text, name)) {
            found.foreign = true;
            found.foreignUnit = unit;
        }
    }
    return found;
}

// What is on disk under the task's unit names, refused when any of it is someone else's.
platform::Expected<ExistingTask> unitsOfOurs(const CommandLine& line) {
    platform::Expected<ExistingTask> found = inspectUnits(line.unitDir, line.task.name);
    if (found && found->foreign) {
        return platform::makeError("unit.foreign", line.unitDir + "/" + found->foreignUnit +
                                                       " was not written by payload-task (it has no " +
                                                       std::string(kUnitMarkerKey) +
                                                       "= line); it is left alone");
    }
    return found;
}

// Where the manager keeps a persistent timer's last run: the system's, or the user's data folder.
std::string timerStampPath(const CommandLine& line, const std::string& name) {
    std::string folder = "/var/lib/systemd/timers";
    if (line.userManager) {
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        folder = data != nullptr && data[0] == '/'
                     ? std::string(data) + "/systemd/timers"
                     : std::string(home != nullptr ? home : "") + "/.local/share/systemd/timers";
    }
    return folder + "/stamp-" + timerUnitName(name);
}

// Removes a file if it is there; returns an error text otherwise empty.
std::string removeIfPresent(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return path + ": " + std::strerror(errno);
}

// Removes one task of ours: the manager told first (so that the timer is stopped and its link gone before
// the files are), then the units, a link and stamp the manager left, and the task file. Returns how many
// faults were reported.
int removeOneTask(const CommandLine& line, const ServiceManager& manager, const std::string& name) {
    int faults = 0;
    // A task file left without its units has no timer for the manager to stop.
    struct stat timer {};
    const std::string timerPath = line.unitDir + "/" + timerUnitName(name);
    if (line.touchManager && ::lstat(timerPath.c_str(), &timer) == 0) {
        if (auto disabled = manager.disableNow(timerUnitName(name)); !disabled) {
            faults += fail(disabled.error().message);
        }
    }
    // The timer first, so that it never starts a service already gone.
    if (auto removed = removeUnitFiles(line.unitDir, {timerUnitName(name), serviceUnitName(name)});
        !removed) {
        faults += fail(removed.error().message);
    }
    for (const std::string& path :
         {line.unitDir + "/timers.target.wants/" + timerUnitName(name), timerStampPath(line, name),
          line.task.stateDir + "/" + taskFileName(name)}) {
        if (const std::string error = removeIfPresent(path); !error.empty()) {
            faults += fail("cannot remove " + error);
        }
    }
    return faults;
}

// The names of every task of ours: marked timers or services in the unit folder, and task files whose
// units are gone.
platform::Expected<std::vector<std::string>> namesOfOurTasks(const CommandLine& line, bool withTaskFiles) {
    std::vector<std::string> names;
    for (const std::string_view suffix : {kTimerSuffix, std::string_view(".service")}) {
        auto listed = listTaskNames(line.unitDir, kUnitPrefix, suffix);
        if (!listed) {
            return platform::Unexpected{listed.error()};
        }
        for (const std::string& name : *listed) {
            const std::string unit = std::string(kUnitPrefix) + name + std::string(suffix);
            platform::Expected<std::string> text = readUnitFile(line.unitDir, unit);
            if (text && isUnitOfTask(*text, name)) {
                names.push_back(name);
            }
        }
    }
    if (withTaskFiles) {
        // A missing state folder holds no task.
        if (auto files = listTaskNames(line.task.stateDir, "", kTaskFileSuffix); files) {
            names.insert(names.end(), files->begin(), files->end());
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

int addTask(CommandLine& line) {
    if (!line.scriptFile.empty()) {
        platform::Expected<std::string> script = readScript(line.scriptFile);
        if (!script) {
            return fail(script.error().message);
        }
        line.task.script = std::move(*script);
    }
    if (auto valid = validateTask(line.task); !valid) {
        return fail(valid.error().message);
    }
    if (auto accepted = checkCalendar(line.task.calendar); !accepted) {
        return fail(accepted.error().message);
    }
    platform::Expected<ExistingTask> existing = unitsOfOurs(line);
    if (!existing) {
        return fail(existing.error().message);
    }
    if (existing->any && !line.replace) {
        return fail("task " + line.task.name + " exists in " + line.unitDir + " (--replace replaces it)");
    }
    platform::Expected<std::string> taskFile = encodeTaskFile(schedulerArguments(line.task));
    if (!taskFile) {
        return fail(taskFile.error().message);
    }
    if (auto prepared = prepareStateFolder(line.task.stateDir); !prepared) {
        return fail(prepared.error().message);
    }
    // The task file first, then the service that reads it, then the timer that starts the service.
    if (auto written = writeTaskFile(line.task.stateDir, line.task.name, *taskFile); !written) {
        return fail(written.error().message);
    }
    const std::vector<UnitFile> files = {
        {serviceUnitName(line.task.name), renderServiceUnit(line.task)},
        {timerUnitName(line.task.name), renderTimerUnit(line.task)},
    };
    if (auto written = writeUnitFiles(line.unitDir, files); !written) {
        return fail(written.error().message);
    }
    if (int status = say("wrote " + line.unitDir + "/" + files[0].name + " and " + files[1].name);
        status != 0) {
        return status;
    }
    if (!line.touchManager) {
        return 0;
    }
    const ServiceManager manager(line.userManager);
    const std::string timer = timerUnitName(line.task.name);
    if (auto reloaded = manager.reload(); !reloaded) {
        return fail(reloaded.error().message + "; the task is written but not scheduled");
    }
    if (auto enabled = manager.enableNow(timer); !enabled) {
        return fail(enabled.error().message + "; the task is written but not scheduled");
    }
    return say("scheduled " + timer);
}

int listTasks(const CommandLine& line) {
    platform::Expected<std::vector<std::string>> names = namesOfOurTasks(line, false);
    if (!names) {
        return fail(names.error().message);
    }
    std::string text;
    for (const std::string& name : *names) {
        platform::Expected<std::string> timer = readUnitFile(line.unitDir, timerUnitName(name));
        text += name + "\t" + (timer ? calendarOfTimerUnit(*timer) : "?") + "\n";
    }
    return tools::writeStandardOutput(kProgram, text);
}

int removeTasks(const CommandLine& line) {
    std::vector<std::string> names;
    if (line.all) {
        platform::Expected<std::vector<std::string>> ours = namesOfOurTasks(line, true);
        if (!ours) {
            return fail(ours.error().message);
        }
        names = std::move(*ours);
    } else {
        if (auto valid = validateTaskName(line.task.name); !valid) {
            return fail(valid.error().message);
        }
        platform::Expected<ExistingTask> existing = unitsOfOurs(line);
        if (!existing) {
            return fail(existing.error().message);
        }
        struct stat info {};
        const std::string taskFile = line.task.stateDir + "/" + taskFileName(line.task.name);
        if (!existing->any && ::lstat(taskFile.c_str(), &info) != 0) {
            return fail("no task " + line.task.name + " in " + line.unitDir);
        }
        names.push_back(line.task.name);
    }
    const ServiceManager manager(line.userManager);
    int faults = 0;
    std::string removed;
    for (const std::string& name : names) {
        faults += removeOneTask(line, manager, name);
        removed += "removed task " + name + "\n";
    }
    if (line.touchManager && !names.empty()) {
        if (auto reloaded = manager.reload(); !reloaded) {
            faults += fail(reloaded.error().message);
        }
    }
    const int status = tools::writeStandardOutput(kProgram, removed);
    return faults > 0 ? kFailure : status;
}

} // namespace payload_task
