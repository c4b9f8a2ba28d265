// Peer credentials: the kernel's answer on a real socket, the client's rule and the listener's policies.
#include "platform/ipc/peer_credentials.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace platform::ipc;

TEST(PeerCredentials, ReadsTheKernelsAnswerOnAConnectedSocket) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto peer = readPeerCredentials(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer.hasValue()) << peer.error().describe();
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
}

TEST(PeerCredentials, FailsOnSomethingThatIsNotAUnixSocket) {
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    auto peer = readPeerCredentials(pipeFds[0]);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_FALSE(peer.hasValue());
    EXPECT_EQ(peer.error().code, "ipc.peer.credentials");
}

TEST(PeerCredentials, ServiceMustRunAsRootForPrivilegedNamesAndAsTheCallerOtherwise) {
    EXPECT_EQ(requiredServiceUid(true, 1000), 0U);
    EXPECT_EQ(requiredServiceUid(false, 1000), 1000U);
    const struct {
        uid_t serviceUid;
        uid_t required;
        bool accepted;
    } cases[] = {{0, 0, true}, {65534, 0, false}, {1000, 1000, true}, {0, 1000, false}, {1001, 1000, false}};
    for (const auto& c : cases) {
        auto checked = checkServicePeer(PeerCredentials{.pid = 1, .uid = c.serviceUid, .gid = 0}, c.required);
        EXPECT_EQ(checked.hasValue(), c.accepted) << c.serviceUid << " vs " << c.required;
        if (!checked.hasValue()) {
            EXPECT_EQ(checked.error().code, "ipc.peer.uid");
        }
    }
}

TEST(PeerPolicy, DecidesFromTheClientsUser) {
    const uid_t own = ::geteuid();
    const auto peer = [](uid_t uid) { return PeerCredentials{.pid = 10, .uid = uid, .gid = uid}; };
    const auto sameOrRoot = PeerPolicy::sameUserOrRoot();
    EXPECT_TRUE(sameOrRoot.allows(peer(own)));
    EXPECT_TRUE(sameOrRoot.allows(peer(0)));
    EXPECT_FALSE(sameOrRoot.allows(peer(own == 4242 ? 4243 : 4242)));

    const auto listed = PeerPolicy::users({501, 502});
    EXPECT_TRUE(listed.allows(peer(501)));
    EXPECT_TRUE(listed.allows(peer(502)));
    EXPECT_FALSE(listed.allows(peer(0)));
    EXPECT_EQ(listed.description(), "users 501 502");

    EXPECT_TRUE(PeerPolicy::anyUser().allows(peer(65534)));
}

} // namespace
