#include "platform/runtime/service_notify.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

ProcessEnvironment withNotifySocket(std::optional<std::string> value) {
    ProcessEnvironment environment;
    environment.get = [value](std::string_view name) -> std::optional<std::string> {
        return name == "NOTIFY_SOCKET" ? value : std::nullopt;
    };
    environment.unset = [](std::string_view) {};
    environment.pid = [] { return ::getpid(); };
    return environment;
}

// A manager's notification socket: a datagram socket bound to a path or an abstract name.
class NotifyReceiver {
public:
    explicit NotifyReceiver(bool abstract) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string unique = "ph-notify-test-" + std::to_string(::getpid());
        socklen_t length = 0;
        if (abstract) {
            m_name = "@" + unique;
            std::memcpy(address.sun_path + 1, unique.data(), unique.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + unique.size());
        } else {
            char directory[] = "/tmp/ph-notify-XXXXXX";
            m_directory = ::mkdtemp(directory);
            m_name = m_directory + "/notify";
            std::memcpy(address.sun_path, m_name.data(), m_name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_name.size() + 1);
        }
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NotifyReceiver() {
        ::close(m_fd);
        if (!m_directory.empty()) {
            ::unlink(m_name.c_str());
            ::rmdir(m_directory.c_str());
        }
    }
    [[nodiscard]] bool bound() const { return m_bound; }
    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] std::string receive() const {
        char buffer[256];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::string m_name;
    std::string m_directory;
};

TEST(ServiceNotify, SendsTheStateToAPathOrAnAbstractName) {
    for (bool abstract : {false, true}) {
        NotifyReceiver receiver(abstract);
        ASSERT_TRUE(receiver.bound()) << receiver.name();
        auto ready = notifyServiceManager("READY=1", withNotifySocket(receiver.name()));
        ASSERT_TRUE(ready) << ready.error().describe();
        auto stopping = notifyServiceManager("STOPPING=1", withNotifySocket(receiver.name()));
        ASSERT_TRUE(stopping) << stopping.error().describe();
        EXPECT_EQ(receiver.receive(), "READY=1") << receiver.name();
        EXPECT_EQ(receiver.receive(), "STOPPING=1") << receiver.name();
    }
}

TEST(ServiceNotify, NothingToDoWithoutANotifySocket) {
    EXPECT_TRUE(notifyServiceManager("READY=1", withNotifySocket(std::nullopt)));
}

TEST(ServiceNotify, BadAddressesAndUnreachableSockets) {
    const std::string tooLong = "/" + std::string(sizeof(sockaddr_un::sun_path), 'a');
    const std::string abstractTooLong = "@" + std::string(sizeof(sockaddr_un::sun_path), 'a');
    for (const std::string& address :
         {std::string(), std::string("relative/path"), std::string("vsock:2:1"), tooLong, abstractTooLong}) {
        auto sent = notifyServiceManager("READY=1", withNotifySocket(address));
        ASSERT_FALSE(sent) << address;
        EXPECT_EQ(sent.error().code, "notify.address") << address;
    }
    auto nobody = notifyServiceManager("READY=1", withNotifySocket("/nonexistent-dir-ph/notify"));
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().code, "notify.send");
}

} // namespace
} // namespace platform
