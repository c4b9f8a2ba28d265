#include "task_units.h"

#include "exec_quote.h"

#include <sstream>

namespace payload_task {
namespace {

constexpr std::string_view kOnCalendar = "OnCalendar=";

} // namespace

std::string renderTimerUnit(const TaskDefinition& task) {
    std::string text;
    text += "# Written by payload-task: scheduled script task " + task.name + ".\n";
    text += "[Unit]\nDescription=Scheduled script task " + task.name + "\n\n";
    text += "[Timer]\n";
    text += std::string(kOnCalendar) + task.calendar + "\n";
    text += "Persistent=yes\n";
    // A scheduled script is expected at its time, not somewhere in the manager's default minute of slack.
    text += "AccuracySec=1s\n";
    text += "Unit=" + serviceUnitName(task.name) + "\n\n";
    text += "[Install]\nWantedBy=timers.target\n";
    return text;
}

std::string renderServiceUnit(const TaskDefinition& task) {
    std::string text;
    text += "# Written by payload-task: scheduled script task " + task.name + ".\n";
    text += "[Unit]\nDescription=Scheduled script task " + task.name + "\n\n";
    text += "[Service]\nType=oneshot\n";
    text += "ExecStart=" + quoteExecArgument(task.helperPath) + " " + quoteExecArgument(task.name) + " " +
            quoteExecArgument(task.script) + " " + quoteExecArgument(task.reference) + " " +
            (task.reportToServer ? "true" : "false") + "\n";
    // payload-helper only hands the task over a Unix socket: it needs no privilege to change anything.
    text +=
        "NoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\nPrivateDevices=yes\n";
    text += "RestrictAddressFamilies=AF_UNIX\n";
    return text;
}

std::string calendarOfTimerUnit(const std::string& timerText) {
    std::istringstream lines(timerText);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(kOnCalendar, 0) == 0) {
            return line.substr(kOnCalendar.size());
        }
    }
    return {};
}

} // namespace payload_task
