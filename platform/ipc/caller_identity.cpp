// Caller identity: SO_PEERCRED plus the peer's pidfd.
#include "platform/ipc/caller_identity.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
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

int pidfdFromSocket(int fd) {
    int pidfd = -1;
    socklen_t length = sizeof(pidfd);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && length == sizeof(pidfd) &&
        pidfd >= 0) {
        return pidfd;
    }
    return -1;
}

int pidfdFromPid(pid_t pid) {
#ifdef SYS_pidfd_open
    if (pid > 0) {
        const long opened = ::syscall(SYS_pidfd_open, pid, 0);
        if (opened >= 0) {
            const int result = static_cast<int>(opened);
            (void)::fcntl(result, F_SETFD, FD_CLOEXEC);
            return result;
        }
    }
#else
    (void)pid;
#endif
    return -1;
}

// Whether this kernel names a socket's peer by pidfd, learnt from the first connection that asks.
enum class PeerPidfd : int { Unknown, Offered, Absent };
std::atomic<PeerPidfd> gPeerPidfd{PeerPidfd::Unknown};

} // namespace

// The pidfd once taken, or the socket to take it from.
class CallerIdentity::ProcessHandle {
public:
    ProcessHandle(std::shared_ptr<const UniqueFd> pidfd, std::shared_ptr<const UniqueFd> socket)
        : m_socket(std::move(socket)), m_pidfd(std::move(pidfd)) {}

    int pidfd() {
        std::call_once(m_taken, [this] {
            if (!m_pidfd && m_socket) {
                if (const int taken = pidfdFromSocket(m_socket->get()); taken >= 0) {
                    m_pidfd = std::make_shared<const UniqueFd>(taken);
                }
            }
            m_socket.reset();
        });
        return m_pidfd ? m_pidfd->get() : -1;
    }

private:
    std::once_flag m_taken;
    std::shared_ptr<const UniqueFd> m_socket; // until the pidfd is taken
    std::shared_ptr<const UniqueFd> m_pidfd;
};

CallerIdentity::CallerIdentity(PeerCredentials credentials, std::shared_ptr<const UniqueFd> pidfd)
    : m_facts(CallerFacts::of(credentials)),
      m_process(pidfd ? std::make_shared<ProcessHandle>(std::move(pidfd), nullptr) : nullptr) {}

CallerIdentity CallerIdentity::fromSocketOnDemand(PeerCredentials credentials,
                                                  std::shared_ptr<const UniqueFd> socket) {
    CallerIdentity identity(credentials, nullptr);
    identity.m_process = std::make_shared<ProcessHandle>(nullptr, std::move(socket));
    return identity;
}

int CallerIdentity::pidfd() const {
    return m_process ? m_process->pidfd() : -1;
}

namespace {

Expected<CallerIdentity> identityOf(const std::shared_ptr<const UniqueFd>& socket) {
    auto credentials = readPeerCredentials(socket->get());
    if (!credentials) {
        return Unexpected{credentials.error()};
    }
    if (gPeerPidfd.load(std::memory_order_relaxed) == PeerPidfd::Offered) {
        return CallerIdentity::fromSocketOnDemand(*credentials, socket);
    }
    // Not known yet, or known absent: taken now.
    int pidfd = pidfdFromSocket(socket->get());
    if (pidfd >= 0) {
        gPeerPidfd.store(PeerPidfd::Offered, std::memory_order_relaxed);
    } else {
        if (errno == ENOPROTOOPT) {
            gPeerPidfd.store(PeerPidfd::Absent, std::memory_order_relaxed);
        }
        pidfd = pidfdFromPid(credentials->pid);
    }
    return CallerIdentity(*credentials, pidfd >= 0 ? std::make_shared<const UniqueFd>(pidfd) : nullptr);
}

} // namespace

Expected<CallerIdentity> readCallerIdentity(const std::shared_ptr<const UniqueFd>& socket,
                                            CallerFact wanted) {
    auto identity = identityOf(socket);
    if (identity && wanted != CallerFact::None) {
        // What goes through the pid needs the pidfd now, to tell whether the pid was still the client's.
        const bool throughPid = hasFact(wanted, CallerFact::Unit) || hasFact(wanted, CallerFact::CommandName);
        readCallerFacts(socket->get(), throughPid ? identity->pidfd() : -1, wanted, identity->m_facts);
    }
    return identity;
}

} // namespace platform::ipc
