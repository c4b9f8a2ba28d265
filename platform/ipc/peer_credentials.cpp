// Peer credentials: SO_PEERCRED, the client's rule for services and the listener's policies for clients.
#include "platform/ipc/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform::ipc {

Expected<PeerCredentials> readPeerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
        return makeError("ipc.peer.credentials", "the socket's peer credentials cannot be read");
    }
    return PeerCredentials{.pid = cred.pid, .uid = cred.uid, .gid = cred.gid};
}

uid_t requiredServiceUid(bool privileged, uid_t ownUid) {
    return privileged ? 0 : ownUid;
}

Expected<void> checkServicePeer(const PeerCredentials& service, uid_t requiredUid) {
    if (service.uid != requiredUid) {
        return makeError("ipc.peer.uid", "the service runs as uid " + std::to_string(service.uid) +
                                             ", expected uid " + std::to_string(requiredUid));
    }
    return {};
}

PeerPolicy::PeerPolicy(std::string description, Predicate predicate)
    : m_description(std::move(description)), m_predicate(std::move(predicate)) {}

PeerPolicy PeerPolicy::sameUserOrRoot() {
    const uid_t own = ::geteuid();
    return {"the listener's own user or root",
            [own](const PeerCredentials& peer) { return peer.uid == own || peer.uid == 0; }};
}

PeerPolicy PeerPolicy::users(std::initializer_list<uid_t> uids) {
    std::set<uid_t> allowed(uids);
    std::string description = "users";
    for (const uid_t uid : allowed) {
        description += " " + std::to_string(uid);
    }
    return {std::move(description), [allowed = std::move(allowed)](const PeerCredentials& peer) {
                return allowed.contains(peer.uid);
            }};
}

PeerPolicy PeerPolicy::anyUser() {
    return {"any user", [](const PeerCredentials& /*peer*/) { return true; }};
}

} // namespace platform::ipc
