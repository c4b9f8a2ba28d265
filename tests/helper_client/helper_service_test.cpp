// runHelperService as a service manager sees it: a socket handed over by activation, READY=1, STOPPING=1 at
// SIGTERM, a request half-sent at that moment still served, a connection still in the backlog left unread
// for the next instance, exit with the signal. The service runs in a forked child (it waits for signals,
// which must not reach the test program's other threads).
#include "../support/forked_child.h"
#include "client_test_support.h"
#include "helper_client/helper_client.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_service.h"
#include "helper_protocol_stub.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/socket_activation.h"
#include "platform/values/string.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace agent {
namespace {

constexpr const char* kName = "com.example.helper-service-test";

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

int boundSocket(int type, const std::string& path) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string receiveDatagram(int fd, int timeoutMs = 10000) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) {
        return "<timeout>";
    }
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::byte> executeRequest(const std::string& reference) {
    const platform::ipc::RemoteOperation& operation =
        helperOperation(HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID);
    const platform::ipc::Argument values[] = {
        platform::Ref<platform::Object>(
            platform::makeRef<platform::String>(platform::String::fromUtf8(reference).value())),
        platform::Ref<platform::Object>(
            platform::makeRef<platform::String>(platform::String::fromUtf8("echo hi").value())),
        true};
    auto payload = platform::ipc::encodePayload(operation.selector, operation.arguments, values);
    EXPECT_TRUE(payload) << payload.error().describe();
    auto frame = platform::ipc::encodeFrame(platform::ipc::FrameKind::OneWayRequest, 1, *payload);
    EXPECT_TRUE(frame) << frame.error().describe();
    return *frame;
}

bool sendBytes(int fd, std::span<const std::byte> bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The manager's side of the environment, for the child: its own pid, one named descriptor, a notify socket.
platform::ProcessEnvironment managedEnvironment(std::map<std::string, std::string> variables) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(variables));
    platform::ProcessEnvironment environment;
    environment.get = [shared](std::string_view name) -> std::optional<std::string> {
        auto found = shared->find(std::string(name));
        return found == shared->end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    environment.unset = [shared](std::string_view name) { shared->erase(std::string(name)); };
    environment.pid = [] { return ::getpid(); };
    return environment;
}

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(fd, line.data(), line.size());
}

// Runs the service in a forked child on an activation socket; the child reports what it got and how it
// ended through a pipe.
class ServiceChild {
public:
    ServiceChild(int listening, const std::string& notifyPath)
        : m_child(SIGKILL, [&](int out) { runService(out, listening, notifyPath); }) {}
    [[nodiscard]] pid_t pid() const { return m_child.pid(); }

    // Everything the child wrote, and its wait status, once it has ended.
    std::pair<std::string, int> finish() {
        std::string text;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(m_child.output(), buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return {text, m_child.reap()};
    }

private:
    // The manager passes two named descriptors at 3 and 4; ours is the second.
    [[noreturn]] static void runService(int out, int listening, const std::string& notifyPath) {
        const int report = ::fcntl(out, F_DUPFD_CLOEXEC, 100);
        ::dup2(listening, platform::kActivationFirstFd + 1);
        ::dup2(listening, platform::kActivationFirstFd);
        HelperServiceOptions options;
        options.serviceName = kName;
        options.drainGrace = std::chrono::milliseconds(5000);
        options.log = [report](platform::LogPriority /*priority*/, std::string_view line) {
            writeLine(report, "log " + std::string(line));
        };
        options.environment = managedEnvironment({{"LISTEN_PID", std::to_string(::getpid())},
                                                  {"LISTEN_FDS", "2"},
                                                  {"LISTEN_FDNAMES", std::string("other:") + kName},
                                                  {"NOTIFY_SOCKET", notifyPath}});
        auto stopped = runHelperService(
            [report](const platform::ipc::Invocation& invocation) {
                const auto& object = std::get<platform::Ref<platform::Object>>(invocation.arguments()[0]);
                const auto* reference = dynamic_cast<const platform::String*>(object.get());
                writeLine(report, "got " + (reference ? std::string(reference->utf8()) : std::string("?")));
            },
            std::move(options));
        writeLine(report, stopped ? "stopped " + std::to_string(stopped->signal)
                                  : "failed " + stopped.error().describe());
        std::_Exit(stopped ? 0 : 1);
    }

    test::RunningChild m_child;
};

// A service as its manager starts it: the listening socket the manager hands over (dir/service) and the
// socket it is notified on (dir/notify), both closed when the test ends.
class ActivatedHelperService : public ::testing::Test {
protected:
    void SetUp() override {
        listening = boundSocket(SOCK_STREAM, socketPath);
        ASSERT_GE(listening, 0);
        ASSERT_EQ(::listen(listening, 16), 0);
        notify = boundSocket(SOCK_DGRAM, notifyPath);
        ASSERT_GE(notify, 0);
    }
    void TearDown() override {
        for (const int fd : {notify, listening}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // What the manager tells a service it starts with the one socket.
    [[nodiscard]] platform::ProcessEnvironment activationEnvironment() const {
        return managedEnvironment(
            {{"LISTEN_PID", std::to_string(::getpid())}, {"LISTEN_FDS", "1"}, {"NOTIFY_SOCKET", notifyPath}});
    }
    // A backend the tested service's implementations forward to, listening under the test's directory.
    [[nodiscard]] platform::ipc::ServiceDirectories backendDirectories() const {
        return platform::ipc::ServiceDirectories::underBase(dir.str(), dir.str());
    }
    [[nodiscard]] platform::ipc::ListenerSetup
    backendSetup(const std::string& name, std::function<void(platform::ipc::Invocation)> onInvocation) const {
        platform::ipc::ListenerSetup backend;
        backend.serviceName = name;
        backend.directories = backendDirectories();
        backend.interface = helperProtocolInterface();
        backend.registry = registry;
        backend.log = [](platform::LogPriority, std::string_view) {};
        backend.onInvocation = std::move(onInvocation);
        return backend;
    }

    test::TempDir dir;
    const std::string socketPath = dir.str() + "/service";
    const std::string notifyPath = dir.str() + "/notify";
    std::shared_ptr<platform::ClassRegistry> registry = test::platformRegistry();
    int listening = -1;
    int notify = -1;
};

TEST_F(ActivatedHelperService, ActivatedServiceNotifiesDrainsAcceptedRequestsAndLeavesTheBacklog) {
    ServiceChild service(listening, notifyPath);
    ASSERT_GT(service.pid(), 0);
    ASSERT_EQ(receiveDatagram(notify), "READY=1");

    // Half a request on a connection the service has accepted (a whole one ahead of it shows the accept).
    const std::vector<std::byte> first = executeRequest("ref-first");
    const std::vector<std::byte> inFlight = executeRequest("ref-in-flight");
    const int client = connectTo(socketPath);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendBytes(client, first));
    ASSERT_TRUE(sendBytes(client, std::span(inFlight).first(25)));
    ::usleep(200 * 1000);

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    ASSERT_EQ(receiveDatagram(notify), "STOPPING=1");
    // STOPPING=1 goes out just before the listener stops accepting, and nothing tells when it has: give it
    // ample time (it is waiting for the rest of the request in flight meanwhile).
    ::usleep(300 * 1000);
    // Arrives after the stop: stays in the backlog for the next instance.
    const int late = connectTo(socketPath);
    ASSERT_GE(late, 0);
    ASSERT_TRUE(sendBytes(late, executeRequest("ref-late")));
    ASSERT_TRUE(sendBytes(client, std::span(inFlight).subspan(25)));

    auto [output, status] = service.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("log listening on " + socketPath + " (socket from the service manager)"),
              std::string::npos)
        << output;
    const std::size_t firstAt = output.find("got ref-first\n");
    const std::size_t inFlightAt = output.find("got ref-in-flight\n");
    EXPECT_NE(firstAt, std::string::npos) << output;
    EXPECT_NE(inFlightAt, std::string::npos) << output;
    EXPECT_LT(firstAt, inFlightAt) << output;
    EXPECT_EQ(output.find("ref-late"), std::string::npos) << output;
    EXPECT_NE(output.find("stopped " + std::to_string(SIGTERM)), std::string::npos) << output;

    // The next instance (here: the test) accepts the late connection and finds its request unread.
    pollfd pending{listening, POLLIN, 0};
    ASSERT_EQ(::poll(&pending, 1, 0), 1) << "the late connection was taken from the backlog";
    const int next = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(next, 0);
    std::vector<std::byte> waiting(executeRequest("ref-late").size());
    EXPECT_EQ(::recv(next, waiting.data(), waiting.size(), MSG_WAITALL),
              static_cast<ssize_t>(waiting.size()));
    EXPECT_EQ(waiting, executeRequest("ref-late"));
    for (int fd : {next, late, client}) {
        ::close(fd);
    }
}

// What a HelperProtocol implementation's calls and replies become: the implementation here forwards every
// call to a backend service (the client API's proxy over a real connection), which records and answers.
TEST_F(ActivatedHelperService, DispatchesToAHelperProtocolImplementationAndSendsItsReplies) {
    const std::string backendName = "com.example.helper-service-backend";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(listening, platform::kActivationFirstFd);
        HelperClientOptions backend;
        backend.serviceName = backendName;
        backend.privileged = false;
        backend.directories = backendDirectories();
        backend.registry = registry;
        auto forward = connectToHelperService(std::move(backend));
        if (!forward) {
            std::_Exit(2);
        }
        HelperServiceOptions options;
        options.serviceName = kName;
        options.log = [](platform::LogPriority, std::string_view) {};
        options.environment = activationEnvironment();
        auto stopped = runHelperService((*forward)->service(), std::move(options));
        std::_Exit(stopped && stopped->signal == SIGTERM ? 0 : 1);
    }
    // The backend starts after the fork, so that the child is forked from a process without its threads.
    std::mutex mutex;
    std::vector<std::string> received;
    auto backendListener = platform::ipc::XpcListener::create(
        backendSetup(backendName, [&](const platform::ipc::Invocation& invocation) {
            std::lock_guard lock(mutex);
            received.push_back(invocation.selector());
            if (invocation.expectsReply()) {
                const platform::ipc::Argument enrolled[] = {true};
                EXPECT_TRUE(invocation.reply(enrolled));
            }
        }));
    ASSERT_TRUE(backendListener) << backendListener.error().describe();
    ASSERT_EQ(receiveDatagram(notify), "READY=1");

    const int client = connectTo(socketPath);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendBytes(client, executeRequest("ref-forwarded")));
    const platform::ipc::RemoteOperation& isEnrolled = helperOperation(HelperOperation::IsEnrolledWithReply);
    auto payload = platform::ipc::encodePayload(isEnrolled.selector, isEnrolled.arguments, {});
    ASSERT_TRUE(payload);
    auto frame = platform::ipc::encodeFrame(platform::ipc::FrameKind::RequestExpectingReply, 9, *payload);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(sendBytes(client, *frame));

    timeval timeout{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::vector<std::byte> header(platform::ipc::kFrameHeaderSize);
    ASSERT_EQ(::recv(client, header.data(), header.size(), MSG_WAITALL), static_cast<ssize_t>(header.size()));
    auto parsed = platform::ipc::parseFrameHeader(header);
    ASSERT_TRUE(parsed) << parsed.error().describe();
    EXPECT_EQ(parsed->kind, platform::ipc::FrameKind::Reply);
    EXPECT_EQ(parsed->messageId, 9u);
    std::vector<std::byte> replyPayload(parsed->payloadLength);
    ASSERT_EQ(::recv(client, replyPayload.data(), replyPayload.size(), MSG_WAITALL),
              static_cast<ssize_t>(replyPayload.size()));
    auto reply = platform::ipc::decodePayload(
        replyPayload, [&](std::string_view) { return &isEnrolled.replies; }, *registry);
    ASSERT_TRUE(reply) << reply.error().describe();
    ASSERT_EQ(reply->arguments.size(), 1u);
    EXPECT_EQ(reply->arguments[0], platform::ipc::Argument(true));

    ::kill(child, SIGTERM);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received,
              (std::vector<std::string>{
                  helperOperation(HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID).selector,
                  isEnrolled.selector}));
    ::close(client);
}

// A service that makes one implementation per client learns who each client is: the factory runs once per
// connection, with the uid and pid the kernel recorded for it, and every request of that connection reaches
// the implementation it made. Two connections from this process and one from a forked client.
TEST_F(ActivatedHelperService, MakesOneImplementationPerClientFromTheClientsIdentity) {
    const std::string backendName = "com.example.helper-service-per-client";
    int reportPipe[2];
    ASSERT_EQ(::pipe2(reportPipe, O_CLOEXEC), 0);

    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        ::close(reportPipe[0]);
        const int report = reportPipe[1];
        ::dup2(listening, platform::kActivationFirstFd);
        HelperServiceOptions options;
        options.serviceName = kName;
        options.log = [](platform::LogPriority, std::string_view) {};
        options.environment = activationEnvironment();
        // Each client's implementation forwards to the backend over a connection of its own.
        auto stopped = runHelperService(
            [&](const platform::ipc::CallerIdentity& caller) -> platform::Ref<HelperProtocol> {
                writeLine(report, "caller " + std::to_string(caller.pid()) + " " +
                                      std::to_string(caller.uid()) +
                                      (caller.pidfd() >= 0 ? " pidfd" : " no-pidfd"));
                platform::ipc::ConnectionSetup connectionSetup;
                connectionSetup.directories = backendDirectories();
                connectionSetup.registry = registry;
                auto connection =
                    platform::ipc::XpcConnection::create(backendName, 0, std::move(connectionSetup));
                connection->setRemoteObjectInterface(helperProtocolInterface());
                connection->resume();
                return platform::makeRef<HelperProtocolProxy>(
                    connection->remoteObjectProxyWithErrorHandler([](const platform::ipc::XpcError&) {}));
            },
            std::move(options));
        std::_Exit(stopped && stopped->signal == SIGTERM ? 0 : 1);
    }
    ::close(reportPipe[1]);

    std::mutex mutex;
    std::vector<std::string> references;
    auto backendListener = platform::ipc::XpcListener::create(
        backendSetup(backendName, [&](const platform::ipc::Invocation& invocation) {
            const auto& object = std::get<platform::Ref<platform::Object>>(invocation.arguments()[0]);
            const auto* reference = dynamic_cast<const platform::String*>(object.get());
            std::lock_guard lock(mutex);
            references.emplace_back(reference != nullptr ? reference->utf8() : "?");
        }));
    ASSERT_TRUE(backendListener) << backendListener.error().describe();
    ASSERT_EQ(receiveDatagram(notify), "READY=1");

    const int first = connectTo(socketPath);
    const int second = connectTo(socketPath);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(sendBytes(first, executeRequest("first-a")));
    ASSERT_TRUE(sendBytes(second, executeRequest("second")));
    ASSERT_TRUE(sendBytes(first, executeRequest("first-b")));
    test_support::ChildOutcome forked = test_support::runInForkedChild([&](int report) {
        const int own = connectTo(socketPath);
        const bool sent = own >= 0 && sendBytes(own, executeRequest("forked"));
        writeLine(report, std::to_string(::getpid()));
        // Leaves at once, as payload-helper does: the kernel recorded who connected.
        std::_Exit(sent ? 0 : 1);
    });
    ASSERT_TRUE(forked.exitedWithZero()) << forked.output;
    const std::string forkedPid = forked.output.substr(0, forked.output.find('\n'));

    // The service reads a request before it makes that client's implementation; wait for all four.
    for (int waited = 0; waited < 1000; ++waited) {
        std::lock_guard lock(mutex);
        if (references.size() == 4) {
            break;
        }
        ::usleep(10 * 1000);
    }
    ::close(first);
    ::close(second);
    ::kill(service, SIGTERM);
    int status = -1;
    ::waitpid(service, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string report;
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(reportPipe[0], buffer, sizeof(buffer))) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }

    const std::string self = std::to_string(::getpid()) + " " + std::to_string(::getuid());
    std::vector<std::string> callers;
    for (std::size_t at = 0, end = 0; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        callers.push_back(report.substr(at, end - at));
    }
    // A live client always has a pidfd; one that has left has one only where the kernel records it at
    // connect.
    for (std::string& caller : callers) {
        if (caller.starts_with("caller " + forkedPid + " ") && caller.ends_with(" no-pidfd")) {
            caller.replace(caller.size() - 9, 9, " pidfd");
        }
    }
    std::sort(callers.begin(), callers.end());
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> expected{"caller " + self + " pidfd", "caller " + self + " pidfd",
                                      "caller " + forkedPid + " " + uid + " pidfd"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(callers, expected) << report;
    std::lock_guard lock(mutex);
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references, (std::vector<std::string>{"first-a", "first-b", "forked", "second"}));
    ::close(reportPipe[0]);
}

// Answers isEnrolledWithReply: no sooner than a while after the first request came, by which time the
// client that sent them has left.
class LateEnrolledAnswers : public test::HelperProtocolStub {
public:
    platform::Expected<void> isEnrolledWithReply(Reply<bool> reply) override {
        std::call_once(m_first, [this] { m_answerFrom = std::chrono::steady_clock::now() + kDelay; });
        std::this_thread::sleep_until(m_answerFrom);
        reply(true);
        return {};
    }

private:
    static constexpr std::chrono::milliseconds kDelay{300};
    std::once_flag m_first;
    std::chrono::steady_clock::time_point m_answerFrom;
};

// A client that sends requests and leaves before their replies makes every reply fail; what that costs the
// service's log is the client's budget of lines, not a line per request.
TEST_F(ActivatedHelperService, AClientThatAbandonsItsRequestsGetsItsBudgetOfLinesNotOnePerRequest) {
    constexpr int kConnections = 4;
    constexpr int kRequestsEach = 50; // under the outstanding cap, so each connection is read whole at once
    const std::size_t budget = platform::ipc::ListenerLimits{}.maxLinesPerUser;
    test::RunningChild service(SIGKILL, [&](int out) {
        const int report = ::fcntl(out, F_DUPFD_CLOEXEC, 100);
        ::dup2(listening, platform::kActivationFirstFd);
        HelperServiceOptions options;
        options.serviceName = kName;
        options.log = [report](platform::LogPriority, std::string_view line) {
            writeLine(report, std::string(line));
        };
        options.environment = activationEnvironment();
        LateEnrolledAnswers answers;
        auto stopped = runHelperService(answers, std::move(options));
        std::_Exit(stopped ? 0 : 1);
    });
    ASSERT_GT(service.pid(), 0);
    ASSERT_EQ(receiveDatagram(notify), "READY=1");

    const platform::ipc::RemoteOperation& isEnrolled = helperOperation(HelperOperation::IsEnrolledWithReply);
    auto payload = platform::ipc::encodePayload(isEnrolled.selector, isEnrolled.arguments, {});
    ASSERT_TRUE(payload);
    for (int connection = 0; connection < kConnections; ++connection) {
        const int client = connectTo(socketPath);
        ASSERT_GE(client, 0);
        for (int request = 0; request < kRequestsEach; ++request) {
            auto frame = platform::ipc::encodeFrame(platform::ipc::FrameKind::RequestExpectingReply,
                                                    static_cast<std::uint64_t>(request + 1), *payload);
            ASSERT_TRUE(frame);
            ASSERT_TRUE(sendBytes(client, *frame));
        }
        ::close(client);
    }
    const auto failedReplies = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("reply to "); at != std::string::npos;
             at = text.find("reply to ", at + 1)) {
            ++count;
        }
        return count;
    };
    // Stopped once the budget is spent: the stop drains what accepted clients sent, and by then (the replies
    // come late) every connection has long been accepted.
    std::string output;
    char buffer[4096];
    pollfd readable{service.output(), POLLIN, 0};
    while (failedReplies(output) < budget && ::poll(&readable, 1, 10000) == 1) {
        const ssize_t n = ::read(service.output(), buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    for (ssize_t n = 0; (n = ::read(service.output(), buffer, sizeof(buffer))) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    const int status = service.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    EXPECT_EQ(failedReplies(output), budget) << output;
    const std::size_t leftOut = kConnections * kRequestsEach - budget;
    EXPECT_NE(output.find("left out " + std::to_string(leftOut) + " more lines about requests of uid " +
                          std::to_string(::geteuid())),
              std::string::npos)
        << output;
}

TEST(HelperService, UnusableActivationFailsBeforeServing) {
    test_support::ChildOutcome outcome = test_support::runInForkedChild([](int report) {
        HelperServiceOptions options;
        options.serviceName = kName;
        options.log = [](platform::LogPriority, std::string_view) {};
        options.environment =
            managedEnvironment({{"LISTEN_PID", std::to_string(::getpid())}, {"LISTEN_FDS", "x"}});
        auto stopped = runHelperService([](const platform::ipc::Invocation&) {}, std::move(options));
        writeLine(report, stopped ? "served" : stopped.error().code);
    });
    EXPECT_EQ(outcome.output, "activation.env\n");
}

} // namespace
} // namespace agent
