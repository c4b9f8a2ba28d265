// Who is at the other end of a Unix socket, and the rules each side applies to it.
#pragma once

#include "platform/core/expected.h"

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <sys/types.h>

namespace platform::ipc {

// The credentials the kernel recorded for the peer (SO_PEERCRED): for a service, those it had when it called
// listen(); for a client, those it had when it called connect().
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Reads the peer's credentials from a connected Unix socket. Fails with "ipc.peer.credentials" when the
// kernel gives none.
[[nodiscard]] Expected<PeerCredentials> readPeerCredentials(int fd);

// The user a client requires the service to run as: root for a privileged name (only a root daemon may answer
// to a system-wide name), the client's own effective user otherwise.
[[nodiscard]] uid_t requiredServiceUid(bool privileged, uid_t ownUid);

// Accepts the service when it runs as `requiredUid`; otherwise fails with "ipc.peer.uid" naming both users.
[[nodiscard]] Expected<void> checkServicePeer(const PeerCredentials& service, uid_t requiredUid);

// Which clients a listener is willing to serve. The listener reads each client's credentials as it accepts
// the connection and closes, without reading or writing a byte, a connection the policy refuses.
class PeerPolicy {
public:
    using Predicate = std::function<bool(const PeerCredentials&)>;

    PeerPolicy(std::string description, Predicate predicate);

    // The default: clients running as the listener's own effective user, or as root.
    [[nodiscard]] static PeerPolicy sameUserOrRoot();
    // Clients running as one of the given users.
    [[nodiscard]] static PeerPolicy users(std::initializer_list<uid_t> uids);
    // Any client that can reach the socket; its file permissions are then the only barrier.
    [[nodiscard]] static PeerPolicy anyUser();

    [[nodiscard]] bool allows(const PeerCredentials& peer) const { return m_predicate(peer); }
    [[nodiscard]] const std::string& description() const { return m_description; }

private:
    std::string m_description;
    Predicate m_predicate;
};

} // namespace platform::ipc
