#include "service_manager.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

namespace payload_task {
namespace {

// We ignore SIGPIPE to report write errors; systemctl expects the default, as from a shell.
int spawnWithDefaultSignals(pid_t& child, std::vector<char*>& argv) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

} // namespace

platform::Expected<void> ServiceManager::reload() const {
    return systemctl({"daemon-reload"});
}

platform::Expected<void> ServiceManager::enableNow(const std::string& unit) const {
    return systemctl({"enable", "--now", "--", unit});
}

platform::Expected<void> ServiceManager::disableNow(const std::string& unit) const {
    return systemctl({"disable", "--now", "--", unit});
}

platform::Expected<void> ServiceManager::systemctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words = {"systemctl"};
    if (m_user) {
        words.emplace_back("--user");
    }
    // Nothing of ours waits for an answer on a terminal: no pager, no password prompt.
    words.emplace_back("--no-pager");
    words.emplace_back("--no-ask-password");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The command as a person would type it, for the message.
    std::string command;
    for (const std::string& word : words) {
        if (word != "--no-pager" && word != "--no-ask-password" && word != "--") {
            command += (command.empty() ? "" : " ") + word;
        }
    }
    pid_t child = -1;
    const int spawned = spawnWithDefaultSignals(child, argv);
    if (spawned != 0) {
        return platform::makeError("manager.systemctl",
                                   "cannot run `" + command + "`: " + std::strerror(spawned));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return platform::makeError("manager.systemctl",
                                       "cannot wait for `" + command + "`: " + std::strerror(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    return platform::makeError("manager.systemctl", "`" + command + "` failed (" + how + ")");
}

} // namespace payload_task
