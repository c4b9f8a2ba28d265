#include "calendar_check.h"

#include "platform/runtime/log_quote.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace payload_task {
namespace {

// Enough for the complaint's first line; the rest is read and dropped so that the child never blocks.
constexpr std::size_t kMaxComplaintBytes = 4096;

std::string readComplaint(int fd) {
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (text.size() < kMaxComplaintBytes) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace

platform::Expected<void> checkCalendar(const std::string& calendar) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return platform::makeError("task.calendar",
                                   std::string("cannot check the calendar: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::string program = "systemd-analyze";
    std::string verb = "calendar";
    std::string endOfOptions = "--";
    std::string expression = calendar;
    char* argv[] = {program.data(), verb.data(), endOfOptions.data(), expression.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return platform::makeError("task.calendar",
                                   std::string("cannot run systemd-analyze to check the calendar: ") +
                                       std::strerror(spawned));
    }
    const std::string complaint = readComplaint(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return platform::makeError("task.calendar", "the service manager refuses the calendar " +
                                                    platform::quoteForLog(calendar) + ": " +
                                                    platform::quoteForLog(complaint));
}

} // namespace payload_task
