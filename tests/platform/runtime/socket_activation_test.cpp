#include "platform/runtime/socket_activation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// A manager's environment played in memory; the descriptors are real (a socketpair each), placed at a high
// number so that no descriptor of the test program is disturbed.
class FakeManager {
public:
    static constexpr int kFirstFd = 700;
    static constexpr pid_t kOurPid = 4242;

    ~FakeManager() {
        for (int fd : m_fds) {
            ::close(fd);
        }
    }

    void set(std::string name, std::string value) { m_variables[std::move(name)] = std::move(value); }
    [[nodiscard]] bool has(const std::string& name) const { return m_variables.count(name) != 0; }

    // Opens `count` descriptors from kFirstFd on, without close-on-exec, as a manager passes them.
    void openDescriptors(int count) {
        for (int i = 0; i < count; ++i) {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            ASSERT_EQ(::dup2(pair[0], kFirstFd + i), kFirstFd + i);
            ::close(pair[0]);
            ::close(pair[1]);
            m_fds.push_back(kFirstFd + i);
        }
    }

    [[nodiscard]] ProcessEnvironment environment() {
        ProcessEnvironment environment;
        environment.get = [this](std::string_view name) -> std::optional<std::string> {
            auto found = m_variables.find(std::string(name));
            return found == m_variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        environment.unset = [this](std::string_view name) { m_variables.erase(std::string(name)); };
        environment.pid = [] { return kOurPid; };
        return environment;
    }

private:
    std::map<std::string, std::string> m_variables;
    std::vector<int> m_fds;
};

bool closeOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(SocketActivation, NotActivatedWithoutListenPid) {
    FakeManager manager;
    manager.set("LISTEN_FDS", "1");
    auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
    ASSERT_TRUE(sockets) << sockets.error().describe();
    EXPECT_TRUE(sockets->empty());
    EXPECT_TRUE(manager.has("LISTEN_FDS")) << "variables are left alone when they were not meant for anyone";
}

TEST(SocketActivation, DescriptorsMeantForAnotherProcessAreNotTakenButTheVariablesGo) {
    FakeManager manager;
    manager.openDescriptors(1);
    manager.set("LISTEN_PID", "1");
    manager.set("LISTEN_FDS", "1");
    auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
    ASSERT_TRUE(sockets) << sockets.error().describe();
    EXPECT_TRUE(sockets->empty());
    EXPECT_FALSE(manager.has("LISTEN_PID"));
    EXPECT_FALSE(manager.has("LISTEN_FDS"));
    EXPECT_FALSE(closeOnExec(FakeManager::kFirstFd));
}

TEST(SocketActivation, TakesNamedDescriptorsMarksThemCloseOnExecAndUnsetsTheVariables) {
    FakeManager manager;
    manager.openDescriptors(2);
    manager.set("LISTEN_PID", std::to_string(FakeManager::kOurPid));
    manager.set("LISTEN_FDS", "2");
    manager.set("LISTEN_FDNAMES", "other:com.example.service");
    auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
    ASSERT_TRUE(sockets) << sockets.error().describe();
    ASSERT_EQ(sockets->size(), 2u);
    EXPECT_EQ((*sockets)[0].fd, FakeManager::kFirstFd);
    EXPECT_EQ((*sockets)[0].name, "other");
    EXPECT_EQ((*sockets)[1].fd, FakeManager::kFirstFd + 1);
    EXPECT_EQ((*sockets)[1].name, "com.example.service");
    EXPECT_TRUE(closeOnExec(FakeManager::kFirstFd));
    EXPECT_TRUE(closeOnExec(FakeManager::kFirstFd + 1));
    EXPECT_FALSE(manager.has("LISTEN_PID"));
    EXPECT_FALSE(manager.has("LISTEN_FDS"));
    EXPECT_FALSE(manager.has("LISTEN_FDNAMES"));

    auto chosen = chooseActivatedSocket(*sockets, "com.example.service");
    ASSERT_TRUE(chosen) << chosen.error().describe();
    EXPECT_EQ(*chosen, FakeManager::kFirstFd + 1);
}

TEST(SocketActivation, UnnamedDescriptorsAreCalledUnknown) {
    FakeManager manager;
    manager.openDescriptors(1);
    manager.set("LISTEN_PID", std::to_string(FakeManager::kOurPid));
    manager.set("LISTEN_FDS", "1");
    auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
    ASSERT_TRUE(sockets) << sockets.error().describe();
    ASSERT_EQ(sockets->size(), 1u);
    EXPECT_EQ((*sockets)[0].name, "unknown");
    auto chosen = chooseActivatedSocket(*sockets, "com.example.service");
    ASSERT_TRUE(chosen) << chosen.error().describe();
    EXPECT_EQ(*chosen, FakeManager::kFirstFd);
}

TEST(SocketActivation, MalformedVariablesAreRefusedAndStillUnset) {
    struct Case {
        const char* pid; // nullptr: our own pid
        const char* fds;
        const char* names; // nullptr: unset
    };
    const Case cases[] = {
        {"", "1", nullptr},        {"0", "1", nullptr},       {"-5", "1", nullptr},
        {" 4242", "1", nullptr},   {"4242x", "1", nullptr},   {"+4242", "1", nullptr},
        {nullptr, "", nullptr},    {nullptr, "-1", nullptr},  {nullptr, "1 ", nullptr},
        {nullptr, "0x1", nullptr}, {nullptr, "257", nullptr}, {nullptr, "99999999999999999999", nullptr},
        {nullptr, "2", "one"},     {nullptr, "1", "a:b"},
    };
    for (const Case& c : cases) {
        FakeManager manager;
        manager.openDescriptors(2);
        manager.set("LISTEN_PID", c.pid ? c.pid : std::to_string(FakeManager::kOurPid));
        manager.set("LISTEN_FDS", c.fds);
        if (c.names) {
            manager.set("LISTEN_FDNAMES", c.names);
        }
        auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
        ASSERT_FALSE(sockets) << "pid " << (c.pid ? c.pid : "ours") << " fds " << c.fds;
        EXPECT_EQ(sockets.error().code, "activation.env");
        EXPECT_FALSE(manager.has("LISTEN_PID"));
        EXPECT_FALSE(manager.has("LISTEN_FDNAMES"));
    }
}

TEST(SocketActivation, ADescriptorThatIsNotOpenIsAnError) {
    FakeManager manager; // nothing opened at kFirstFd
    manager.set("LISTEN_PID", std::to_string(FakeManager::kOurPid));
    manager.set("LISTEN_FDS", "1");
    auto sockets = takeActivatedSockets(manager.environment(), FakeManager::kFirstFd);
    ASSERT_FALSE(sockets);
    EXPECT_EQ(sockets.error().code, "activation.fd");
}

TEST(SocketActivation, ChoosingAmongDescriptors) {
    const std::vector<ActivatedSocket> none;
    auto empty = chooseActivatedSocket(none, "svc");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());

    const std::vector<ActivatedSocket> named = {{3, "a"}, {4, "b"}};
    auto missing = chooseActivatedSocket(named, "svc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "activation.name");

    const std::vector<ActivatedSocket> oneNamedOther = {{3, "svc.socket"}};
    EXPECT_FALSE(chooseActivatedSocket(oneNamedOther, "svc")) << "a name that differs is not ours";

    const std::vector<ActivatedSocket> unnamed = {{3, "unknown"}, {4, "unknown"}};
    auto ambiguous = chooseActivatedSocket(unnamed, "svc");
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().code, "activation.name");
}

} // namespace
} // namespace platform
