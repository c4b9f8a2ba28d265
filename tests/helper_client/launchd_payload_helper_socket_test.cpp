// LaunchdPayloadHelper over real Unix sockets in a temporary directory: refused service names, and a service
// that goes away while the connection is idle.
#include "client_test_support.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/launchd_payload_helper.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/operation_queue.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace agent {
namespace {

using platform::Ref;
using platform::ipc::XpcConnection;

const std::string kErrorLine =
    "Payload Helper: XPCService error: Couldn\u2019t communicate with a helper application.";
const std::string kInvalidatedLine = "Payload Helper: XPC Connection Invalidated\n";
const std::string kTerminatedLine = "Payload Helper: xpcHelperConnection Connection Terminated";

class SocketClient final : public LaunchdPayloadHelper {
public:
    explicit SocketClient(Dependencies dependencies) : LaunchdPayloadHelper(std::move(dependencies)) {}
};

// A client on the real transport under a temporary directory layout.
class SocketHarness {
public:
    explicit SocketHarness(std::string serviceName) {
        directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
        LaunchdPayloadHelper::Dependencies dependencies;
        dependencies.serviceName = std::move(serviceName);
        dependencies.mainQueue = &mainQueue;
        dependencies.makeConnection = [this](const std::string& name, std::uint64_t options) {
            platform::ipc::ConnectionSetup setup;
            setup.directories = directories;
            Ref<XpcConnection> connection = XpcConnection::create(name, options, std::move(setup));
            std::lock_guard lock(m_mutex);
            connections.push_back(connection);
            return connection;
        };
        dependencies.log = [this](platform::LogPriority /*priority*/, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        };
        client = platform::makeRef<SocketClient>(std::move(dependencies));
    }

    ~SocketHarness() {
        for (const Ref<XpcConnection>& connection : snapshot()) {
            connection->setInvalidationHandler(nullptr);
            connection->setInterruptionHandler(nullptr);
            connection->setExportedObject(nullptr);
            connection->invalidate();
            connection->drainQueue();
        }
    }

    SocketHarness(const SocketHarness&) = delete;
    SocketHarness& operator=(const SocketHarness&) = delete;

    std::vector<Ref<XpcConnection>> snapshot() {
        std::lock_guard lock(m_mutex);
        return connections;
    }
    void drain() {
        for (const Ref<XpcConnection>& connection : snapshot()) {
            connection->drainQueue();
        }
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Events from the socket's reader arrive on their own; wait for the line rather than guess a delay.
    bool waitForLines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            drain();
            if (lines().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    test::TempDir tmp;
    platform::ipc::ServiceDirectories directories;
    platform::OperationQueue mainQueue;
    std::vector<Ref<XpcConnection>> connections;
    Ref<SocketClient> client;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(LaunchdPayloadHelperSocketTest, RefusedServiceNamesTouchNoFileAndEndInInvalidation) {
    const std::vector<std::string> refused{
        "",     "a/b",        "..",        "../etc/passwd", ".hidden",           "-flag",
        "a..b", "with space", "tab\tname", "caf\u00e9",     std::string(65, 'x')};
    for (const std::string& name : refused) {
        SCOPED_TRACE("name '" + name + "'");
        SocketHarness harness(name);
        harness.client->executeTaskScript(ScheduleTask("s", "r", true));
        harness.drain();
        EXPECT_EQ(harness.lines(), std::vector<std::string>{kErrorLine});
        ASSERT_EQ(harness.snapshot().size(), 1U);
        EXPECT_FALSE(harness.snapshot()[0]->invalidationHandler());
        EXPECT_EQ(harness.mainQueue.runPendingOperations(), 1U);
        EXPECT_EQ(harness.lines(), (std::vector<std::string>{kErrorLine, kInvalidatedLine}));
        EXPECT_TRUE(std::filesystem::is_empty(harness.tmp.path())) << "a refused name touches no file";
    }
}

TEST(LaunchdPayloadHelperSocketTest, ServiceGoingAwayWhileIdleInterruptsThenTheNextRequestFindsNoService) {
    const std::string name = "com.example.helper-client.idle";
    SocketHarness harness(name);
    auto registry = test::platformRegistry();
    std::mutex receivedMutex;
    std::vector<std::string> received;
    auto listen = [&] {
        platform::ipc::ListenerSetup setup;
        setup.serviceName = name;
        setup.privileged = true;
        setup.directories = harness.directories;
        setup.interface = helperProtocolInterface();
        setup.registry = registry;
        setup.onInvocation = [&](const platform::ipc::Invocation& invocation) {
            std::lock_guard lock(receivedMutex);
            received.push_back(invocation.selector());
        };
        setup.log = [](platform::LogPriority, std::string_view) {};
        return platform::ipc::XpcListener::create(std::move(setup));
    };
    // The lock is let go before sleeping: held through the sleep, it kept the listener's handler from
    // recording the request for seconds at a time.
    auto waitForReceived = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                const std::lock_guard lock(receivedMutex);
                if (received.size() >= count || std::chrono::steady_clock::now() >= deadline) {
                    return received.size();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (geteuid() != 0) {
        GTEST_SKIP() << "a privileged service must run as root; run the tests as root to cover this";
    }

    auto listener = listen();
    ASSERT_TRUE(listener) << listener.error().describe();
    harness.client->executeTaskScript(ScheduleTask("s", "r", true));
    EXPECT_EQ(waitForReceived(1), 1U);

    listener->reset(); // the service goes away; the client's connection sits idle
    ASSERT_TRUE(harness.waitForLines(1));
    EXPECT_EQ(harness.lines(), std::vector<std::string>{kTerminatedLine});
    Ref<XpcConnection> connection = harness.snapshot().at(0);
    EXPECT_FALSE(connection->interruptionHandler());
    EXPECT_TRUE(connection->invalidationHandler());

    // The slot still holds the connection: the next request reuses it, connects again, and finds no service.
    harness.client->executeTaskScript(ScheduleTask("s", "r", true));
    harness.drain();
    EXPECT_EQ(harness.snapshot().size(), 1U);
    EXPECT_EQ(harness.lines(), (std::vector<std::string>{kTerminatedLine, kErrorLine}));
    EXPECT_FALSE(connection->invalidationHandler());

    // Both handlers' operations empty the slot; only the invalidation's writes a line.
    EXPECT_EQ(harness.mainQueue.runPendingOperations(), 2U);
    EXPECT_EQ(harness.lines(), (std::vector<std::string>{kTerminatedLine, kErrorLine, kInvalidatedLine}));

    // With the service back, a new connection is made and the request arrives.
    auto again = listen();
    ASSERT_TRUE(again) << again.error().describe();
    harness.client->executeTaskScript(ScheduleTask("s", "r", false));
    EXPECT_EQ(harness.snapshot().size(), 2U);
    EXPECT_EQ(waitForReceived(2), 2U);
}

} // namespace
} // namespace agent
