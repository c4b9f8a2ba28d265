// Who made a request: the credentials the kernel recorded for the client's socket, what else a caller rule
// needed to know about it (its groups, label, unit), and, where the kernel offers one, a pidfd naming the
// client process itself.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/caller_facts.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/ipc/socket_io.h"

#include <memory>
#include <sys/types.h>

namespace platform::ipc {

// Copyable; every copy shares one pidfd, closed when the last copy goes. A pid alone can name another
// process once the client has exited; the pidfd cannot, so checks that matter (reading the process's
// executable, sending it a signal) go through it. Where the kernel names a socket's peer by pidfd
// (SO_PEERPIDFD), the pidfd is taken when first asked for, from the connection itself, which the identity
// keeps open until then, and most clients are served without anyone asking. It names the process that
// connected, but that process may have exited by then: a pidfd taken after a one-shot client is gone names
// a process that no longer exists, and older kernels give none. Elsewhere it is opened from the pid at once,
// while that pid is surely still the client's.
class CallerIdentity {
public:
    CallerIdentity() = default;
    // `pidfd` opened already (or null: none).
    CallerIdentity(PeerCredentials credentials, std::shared_ptr<const UniqueFd> pidfd);
    // The pidfd to be taken from `socket`, a connected Unix socket whose peer has these credentials.
    static CallerIdentity fromSocketOnDemand(PeerCredentials credentials,
                                             std::shared_ptr<const UniqueFd> socket);

    [[nodiscard]] const PeerCredentials& credentials() const { return m_facts.credentials; }
    [[nodiscard]] pid_t pid() const { return m_facts.credentials.pid; }
    [[nodiscard]] uid_t uid() const { return m_facts.credentials.uid; }
    [[nodiscard]] gid_t gid() const { return m_facts.credentials.gid; }
    // The credentials and whatever else was read at accept (readCallerIdentity's `wanted`).
    [[nodiscard]] const CallerFacts& facts() const { return m_facts; }
    // The client's pidfd, or -1 when the kernel gave none. Owned by the identity: do not close it. Any thread
    // may ask.
    [[nodiscard]] int pidfd() const;

private:
    class ProcessHandle;

    friend Expected<CallerIdentity> readCallerIdentity(const std::shared_ptr<const UniqueFd>& socket,
                                                       CallerFact wanted);

    CallerFacts m_facts;
    std::shared_ptr<ProcessHandle> m_process;
};

// Reads the identity of a connected Unix socket's peer, with the facts `wanted` (read now, while the peer is
// most likely alive; what goes through its pid is kept only if it still was after the read). The pidfd comes
// from SO_PEERPIDFD, which names the process that connected even if its pid has since been reused; on kernels
// without it, from pidfd_open on the recorded pid, which is right unless that process exited before this
// call. Fails with "ipc.peer.credentials" when the kernel gives no credentials; a missing pidfd or fact is
// not an error.
[[nodiscard]] Expected<CallerIdentity> readCallerIdentity(const std::shared_ptr<const UniqueFd>& socket,
                                                          CallerFact wanted = CallerFact::None);

} // namespace platform::ipc
