// Caller identity: SO_PEERCRED plus the peer's pidfd.
#include "platform/ipc/caller_identity.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
// Older headers lack the option; newer ones define it as a macro, which a constant would clash with.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define SO_PEERPIDFD 77
#endif

namespace platform::ipc {
namespace {

int peerPidfd(int fd, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof(pidfd);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && length == sizeof(pidfd) &&
        pidfd >= 0) {
        return pidfd;
    }
#ifdef SYS_pidfd_open
    if (pid > 0) {
        const long opened = ::syscall(SYS_pidfd_open, pid, 0);
        if (opened >= 0) {
            const int result = static_cast<int>(opened);
            (void)::fcntl(result, F_SETFD, FD_CLOEXEC);
            return result;
        }
    }
#endif
    return -1;
}

} // namespace

Expected<CallerIdentity> readCallerIdentity(int fd) {
    auto credentials = readPeerCredentials(fd);
    if (!credentials) {
        return Unexpected{credentials.error()};
    }
    const int pidfd = peerPidfd(fd, credentials->pid);
    return CallerIdentity(*credentials, pidfd >= 0 ? std::make_shared<const UniqueFd>(pidfd) : nullptr);
}

} // namespace platform::ipc
