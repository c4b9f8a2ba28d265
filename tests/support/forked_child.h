// Runs part of a test in a forked child process, which starts with the forking thread only, and hands back
// what the child wrote and how it ended.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

struct ChildOutcome {
    std::string output; // every byte the child wrote to its descriptor
    int status = -1;    // as waitpid() reports it; -1 when no child could be made

    [[nodiscard]] bool exitedWithZero() const {
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Forks; the child calls body(fd), fd being the write end of a pipe to the parent, then ends with _Exit(0)
// unless the body ended it first (std::exit, to go through the process's exit path). The parent reads until
// the child and everything it started have closed the pipe, then reaps the child. When the pipe or the fork
// fails, the outcome is empty with status -1.
template <typename Body> ChildOutcome runInForkedChild(Body&& body) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (child == 0) {
        ::close(fds[0]);
        body(fds[1]);
        std::_Exit(0);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child) {
        outcome.status = status;
    }
    return outcome;
}

} // namespace test_support
