#include "task_units.h"

#include "exec_quote.h"

#include <sstream>

namespace payload_task {
namespace {

constexpr std::string_view kOnCalendar = "OnCalendar=";

// payload-helper reads its arguments, connects to one Unix socket, writes one request and exits: everything
// else a process could do is taken away. Each line is one the system manager applies as root; docs/systemd.md
// says why each is there and what a user manager leaves out.
constexpr std::string_view kLockdown = "NoNewPrivileges=yes\n"
                                       "CapabilityBoundingSet=\n"
                                       "AmbientCapabilities=\n"
                                       "ProtectSystem=strict\n"
                                       "ProtectHome=yes\n"
                                       "PrivateTmp=yes\n"
                                       "PrivateDevices=yes\n"
                                       "PrivateNetwork=yes\n"
                                       "PrivateIPC=yes\n"
                                       "RestrictAddressFamilies=AF_UNIX\n"
                                       "RestrictNamespaces=yes\n"
                                       "RestrictRealtime=yes\n"
                                       "RestrictSUIDSGID=yes\n"
                                       "LockPersonality=yes\n"
                                       "MemoryDenyWriteExecute=yes\n"
                                       "ProtectKernelTunables=yes\n"
                                       "ProtectKernelModules=yes\n"
                                       "ProtectKernelLogs=yes\n"
                                       "ProtectControlGroups=yes\n"
                                       "ProtectClock=yes\n"
                                       "ProtectHostname=yes\n"
                                       "ProtectProc=invisible\n"
                                       "ProcSubset=pid\n"
                                       "SystemCallArchitectures=native\n"
                                       "SystemCallFilter=@system-service\n"
                                       "SystemCallFilter=~@privileged @resources\n"
                                       "SystemCallErrorNumber=EPERM\n"
                                       "UMask=0077\n";

std::string unitSection(const TaskDefinition& task) {
    std::string text;
    text += "[Unit]\nDescription=Scheduled script task " + task.name + "\n";
    text += std::string(kUnitMarkerKey) + "=" + task.name + "\n";
    text += "Documentation=man:payload-task(8)\n\n";
    return text;
}

} // namespace

std::string renderTimerUnit(const TaskDefinition& task) {
    std::string text;
    text += "# Written by payload-task: scheduled script task " + task.name + ".\n";
    text += unitSection(task);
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
    text += "# Written by payload-task: scheduled script task " + task.name +
            ". Its script is in the task file, which only root reads.\n";
    text += unitSection(task);
    text += "[Service]\nType=oneshot\n";
    text += "ExecStart=" + quoteExecArgument(task.launcherPath) + " " +
            quoteExecArgument(task.stateDir + "/" + taskFileName(task.name)) + "\n";
    text += kLockdown;
    return text;
}

bool isUnitOfTask(std::string_view unitText, std::string_view name) {
    const std::string marker = std::string(kUnitMarkerKey) + "=" + std::string(name);
    bool inUnitSection = false;
    std::size_t start = 0;
    while (start < unitText.size()) {
        std::size_t end = unitText.find('\n', start);
        if (end == std::string_view::npos) {
            end = unitText.size();
        }
        const std::string_view line = unitText.substr(start, end - start);
        if (!line.empty() && line.front() == '[') {
            inUnitSection = line == "[Unit]";
        } else if (inUnitSection && line == marker) {
            return true;
        }
        start = end + 1;
    }
    return false;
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
