// LaunchdPayloadHelper over the in-memory transport: one lazily made connection, the request's argument
// order, and the error, invalidation and interruption handlers with their lines, threads and main-queue
// operations.
#include "client_test_support.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/launchd_payload_helper.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/runtime/operation_queue.h"
#include "platform/values/string.h"
#include "tests/support/fake_transport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace agent {
namespace {

using platform::Ref;
using platform::ipc::FakeService;
using platform::ipc::FakeTransport;
using platform::ipc::XpcConnection;

const std::string kErrorLine =
    "Payload Helper: XPCService error: Couldn\u2019t communicate with a helper application.";
const std::string kInvalidatedLine = "Payload Helper: XPC Connection Invalidated\n";
const std::string kTerminatedLine = "Payload Helper: xpcHelperConnection Connection Terminated";
const std::string kExecuteSelector = "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:";

// A client of its own, as the tests may make; counts its destruction so cycles can be checked.
class TestClient : public LaunchdPayloadHelper {
public:
    TestClient(Dependencies dependencies, std::atomic<int>* destroyed)
        : LaunchdPayloadHelper(std::move(dependencies)), m_destroyed(destroyed) {}
    ~TestClient() override {
        if (m_destroyed != nullptr) {
            ++*m_destroyed;
        }
    }

private:
    std::atomic<int>* m_destroyed;
};

struct LogLine {
    std::string text;
    bool onConnectionQueue = false;
    platform::LogPriority priority = platform::LogPriority::Notice;
};

// A client on a FakeService with its own main queue and log, and every connection it asked for.
class ClientHarness {
public:
    explicit ClientHarness(std::string serviceName = HelperConstants::machServiceName()) {
        LaunchdPayloadHelper::Dependencies dependencies;
        dependencies.serviceName = std::move(serviceName);
        dependencies.mainQueue = &mainQueue;
        dependencies.makeConnection = [this](const std::string& name, std::uint64_t options) {
            platform::ipc::ConnectionSetup setup;
            setup.transport = std::make_unique<FakeTransport>(service);
            setup.directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), "");
            Ref<XpcConnection> connection = XpcConnection::create(name, options, std::move(setup));
            std::lock_guard lock(m_mutex);
            requests.emplace_back(name, options);
            connections.push_back(connection);
            return connection;
        };
        dependencies.log = [this](platform::LogPriority priority, std::string_view text) {
            bool onQueue = false;
            std::lock_guard lock(m_mutex);
            for (const Ref<XpcConnection>& connection : connections) {
                onQueue = onQueue || connection->isOnQueue();
            }
            lines.push_back(LogLine{std::string(text), onQueue, priority});
        };
        client = platform::makeRef<TestClient>(std::move(dependencies), &destroyed);
    }

    // Breaks the cycles the handlers and the exported object make, so that everything is freed.
    ~ClientHarness() {
        for (const Ref<XpcConnection>& connection : connectionsSnapshot()) {
            connection->setInvalidationHandler(nullptr);
            connection->setInterruptionHandler(nullptr);
            connection->setExportedObject(nullptr);
            connection->drainQueue();
        }
    }

    ClientHarness(const ClientHarness&) = delete;
    ClientHarness& operator=(const ClientHarness&) = delete;

    std::vector<Ref<XpcConnection>> connectionsSnapshot() {
        std::lock_guard lock(m_mutex);
        return connections;
    }
    Ref<XpcConnection> connection(std::size_t index) { return connectionsSnapshot().at(index); }
    std::size_t connectionCount() { return connectionsSnapshot().size(); }

    std::vector<std::string> texts() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> result;
        for (const LogLine& line : lines) {
            result.push_back(line.text);
        }
        return result;
    }
    std::vector<LogLine> logLines() {
        std::lock_guard lock(m_mutex);
        return lines;
    }

    // Waits until the handler calls queued on every connection have run.
    void drainConnections() {
        for (const Ref<XpcConnection>& connection : connectionsSnapshot()) {
            connection->drainQueue();
        }
    }

    test::TempDir tmp;
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    platform::OperationQueue mainQueue;
    std::atomic<int> destroyed{0};
    std::vector<std::pair<std::string, std::uint64_t>> requests;
    std::vector<Ref<XpcConnection>> connections;
    std::vector<LogLine> lines;
    Ref<TestClient> client;

private:
    std::mutex m_mutex;
};

std::vector<platform::ipc::DecodedMessage> deliveredRequests(const FakeService& service) {
    auto registry = test::platformRegistry();
    std::vector<platform::ipc::DecodedMessage> messages;
    for (const platform::ipc::Frame& frame : service.deliveredFrames()) {
        EXPECT_EQ(frame.header.kind, platform::ipc::FrameKind::OneWayRequest);
        auto decoded = test::decodeRequest(frame, *registry);
        EXPECT_TRUE(decoded.hasValue()) << (decoded ? "" : decoded.error().describe());
        if (decoded) {
            messages.push_back(std::move(decoded).value());
        }
    }
    return messages;
}

std::string textOf(const platform::ipc::Argument& argument) {
    auto text = platform::refCast<platform::String>(std::get<Ref<platform::Object>>(argument));
    return text ? std::string(text->utf8()) : "<not a string>";
}

TEST(LaunchdPayloadHelperTest, TwoTasksShareOneConnectionMadeConfiguredAndResumedOnce) {
    ClientHarness harness;
    harness.client->executeTaskScript(ScheduleTask("first", "ref-1", true));
    harness.client->executeTaskScript(ScheduleTask("second", "ref-2", false));

    ASSERT_EQ(harness.connectionCount(), 1U);
    EXPECT_EQ(harness.requests.front().first, HelperConstants::machServiceName());
    EXPECT_EQ(harness.requests.front().second, 4096U);
    Ref<XpcConnection> connection = harness.connection(0);
    EXPECT_EQ(connection->exportedObject().get(), harness.client.get());
    EXPECT_EQ(connection->remoteObjectInterface(), helperProtocolInterface());
    EXPECT_TRUE(connection->invalidationHandler());
    EXPECT_TRUE(connection->interruptionHandler());
    EXPECT_EQ(harness.service->openCount(), 1U);

    std::vector<platform::ipc::DecodedMessage> messages = deliveredRequests(*harness.service);
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(textOf(messages[0].arguments[1]), "first");
    EXPECT_EQ(textOf(messages[1].arguments[1]), "second");
    harness.drainConnections();
    EXPECT_TRUE(harness.texts().empty());
}

TEST(LaunchdPayloadHelperTest, RequestCarriesReferenceThenContentThenFlag) {
    struct Case {
        const char* name;
        ScheduleTask task;
    };
    const std::vector<Case> cases{
        {"plain", ScheduleTask("echo hello", "ref-42", true)},
        {"flag false", ScheduleTask("echo hello", "ref-42", false)},
        {"both empty", ScheduleTask("", "", true)},
        {"empty content", ScheduleTask("", "ref", false)},
        {"empty reference", ScheduleTask("content", "", true)},
        {"same texts", ScheduleTask("same", "same", true)},
        {"selector-like texts", ScheduleTask("script:reportToServer:", "executeTask:", false)},
        {"unicode and controls", ScheduleTask("echo '\u00e4\u20ac\U0001F600'\n\t\r", "r\u00e9f", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHarness harness;
        harness.client->executeTaskScript(c.task);
        std::vector<platform::ipc::DecodedMessage> messages = deliveredRequests(*harness.service);
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_EQ(messages[0].selector, kExecuteSelector);
        ASSERT_EQ(messages[0].arguments.size(), 3U);
        EXPECT_EQ(textOf(messages[0].arguments[0]), c.task.scriptRefID());
        EXPECT_EQ(textOf(messages[0].arguments[1]), c.task.scriptContent());
        EXPECT_EQ(std::get<bool>(messages[0].arguments[2]), c.task.reportToServer());
    }
}

TEST(LaunchdPayloadHelperTest, SendTaskSchedularTaskSendsTheListUnchangedAsOneArray) {
    using namespace platform::literals;
    ClientHarness harness;
    auto list = platform::makeRef<platform::Array>(std::vector<Ref<platform::Object>>{
        platform::makeRef<platform::String>("task-a"_str),
        platform::makeRef<platform::Number>(platform::Number::fromInt64(-7)),
        platform::makeRef<platform::Array>()});
    harness.client->sendTaskSchedularTask(list);

    std::vector<platform::ipc::DecodedMessage> messages = deliveredRequests(*harness.service);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].selector, "sendTaskSchedularTask:");
    ASSERT_EQ(messages[0].arguments.size(), 1U);
    Ref<platform::Object> received = std::get<Ref<platform::Object>>(messages[0].arguments[0]);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->isEqual(*list));
}

TEST(LaunchdPayloadHelperTest, UnreachableServiceLogsTheErrorThenInvalidationEmptiesTheSlotWhenServiced) {
    ClientHarness harness;
    harness.service->refuseConnections();
    harness.client->executeTaskScript(ScheduleTask("s", "r", true));
    harness.drainConnections();

    std::vector<LogLine> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, kErrorLine);
    EXPECT_EQ(lines[0].priority, platform::LogPriority::Error) << "an undelivered task is an error";
    EXPECT_TRUE(lines[0].onConnectionQueue);
    Ref<XpcConnection> first = harness.connection(0);
    EXPECT_FALSE(first->invalidationHandler()) << "the invalidation handler removes itself";
    EXPECT_TRUE(first->interruptionHandler()) << "the other handler stays";
    EXPECT_EQ(harness.mainQueue.pendingOperationCount(), 1U);

    // Until the main queue runs that operation the slot keeps the (invalid) connection and reuses it.
    harness.client->executeTaskScript(ScheduleTask("s", "r", true));
    harness.drainConnections();
    EXPECT_EQ(harness.connectionCount(), 1U);
    EXPECT_EQ(harness.texts(), (std::vector<std::string>{kErrorLine, kErrorLine}));

    EXPECT_EQ(harness.mainQueue.runPendingOperations(), 1U);
    lines = harness.logLines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2].text, kInvalidatedLine);
    EXPECT_EQ(lines[2].priority, platform::LogPriority::Error);
    EXPECT_FALSE(lines[2].onConnectionQueue) << "written by the main-queue operation";

    // The slot is empty now: the next request makes, configures and resumes a new connection.
    harness.service->acceptConnections();
    harness.client->executeTaskScript(ScheduleTask("again", "r", false));
    ASSERT_EQ(harness.connectionCount(), 2U);
    EXPECT_NE(harness.connection(1), first);
    EXPECT_TRUE(harness.connection(1)->invalidationHandler());
    EXPECT_EQ(deliveredRequests(*harness.service).size(), 1U);
}

TEST(LaunchdPayloadHelperTest, InterruptionLogsAtOnceAndEmptiesTheSlotOnlyWhenServiced) {
    ClientHarness harness;
    harness.client->executeTaskScript(ScheduleTask("s", "r", true));
    ASSERT_TRUE(harness.service->closeChannel());
    harness.drainConnections();

    std::vector<LogLine> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, kTerminatedLine);
    EXPECT_EQ(lines[0].priority, platform::LogPriority::Error);
    EXPECT_TRUE(lines[0].onConnectionQueue) << "written at once on the connection's queue";
    Ref<XpcConnection> first = harness.connection(0);
    EXPECT_FALSE(first->interruptionHandler()) << "the interruption handler removes itself";
    EXPECT_TRUE(first->invalidationHandler()) << "the other handler stays";
    EXPECT_EQ(harness.mainQueue.pendingOperationCount(), 1U);

    // Still the same connection until the operation runs; it connects again for the send.
    harness.client->executeTaskScript(ScheduleTask("second", "r", true));
    EXPECT_EQ(harness.connectionCount(), 1U);
    EXPECT_EQ(harness.service->openCount(), 2U);
    EXPECT_EQ(deliveredRequests(*harness.service).size(), 2U);

    EXPECT_EQ(harness.mainQueue.runPendingOperations(), 1U);
    harness.drainConnections();
    EXPECT_EQ(harness.texts(), std::vector<std::string>{kTerminatedLine})
        << "the operation itself logs nothing";

    harness.client->executeTaskScript(ScheduleTask("third", "r", true));
    EXPECT_EQ(harness.connectionCount(), 2U);
}

// Overrides one of the private operations; the public ones reach it through dispatch.
class NoProxyClient final : public TestClient {
public:
    using TestClient::TestClient;
    int calls = 0;

private:
    Ref<HelperProtocol> getXPCService() override {
        ++calls;
        return nullptr;
    }
};

class NoConnectionClient final : public TestClient {
public:
    using TestClient::TestClient;
    int calls = 0;

private:
    Ref<XpcConnection> helperConnection() override {
        ++calls;
        return nullptr;
    }
};

template <typename Client> void expectNothingSentNothingLogged() {
    auto service = std::make_shared<FakeService>();
    platform::OperationQueue queue;
    std::vector<std::string> lines;
    int made = 0;
    LaunchdPayloadHelper::Dependencies dependencies;
    dependencies.mainQueue = &queue;
    dependencies.log = [&lines](platform::LogPriority, std::string_view text) { lines.emplace_back(text); };
    dependencies.makeConnection = [&made](const std::string&, std::uint64_t) -> Ref<XpcConnection> {
        ++made;
        return nullptr;
    };
    auto client = platform::makeRef<Client>(std::move(dependencies), nullptr);
    client->executeTaskScript(ScheduleTask("s", "r", true));
    client->sendTaskSchedularTask(platform::makeRef<platform::Array>());
    EXPECT_EQ(client->calls, 2);
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(queue.pendingOperationCount(), 0U);
}

TEST(LaunchdPayloadHelperTest, WithoutProxyOrConnectionNothingIsSentAndNothingLogged) {
    {
        SCOPED_TRACE("getXPCService yields no proxy");
        expectNothingSentNothingLogged<NoProxyClient>();
    }
    {
        SCOPED_TRACE("helperConnection yields no connection");
        expectNothingSentNothingLogged<NoConnectionClient>();
    }
    {
        SCOPED_TRACE("the connection factory makes none");
        std::vector<std::string> lines;
        int made = 0;
        LaunchdPayloadHelper::Dependencies dependencies;
        platform::OperationQueue queue;
        dependencies.mainQueue = &queue;
        dependencies.log = [&lines](platform::LogPriority, std::string_view text) {
            lines.emplace_back(text);
        };
        dependencies.makeConnection = [&made](const std::string&, std::uint64_t) -> Ref<XpcConnection> {
            ++made;
            return nullptr;
        };
        auto client = platform::makeRef<TestClient>(std::move(dependencies), nullptr);
        client->executeTaskScript(ScheduleTask("s", "r", true));
        client->executeTaskScript(ScheduleTask("s", "r", true));
        EXPECT_EQ(made, 2) << "an empty slot is filled again at the next request";
        EXPECT_TRUE(lines.empty());
    }
}

TEST(LaunchdPayloadHelperTest, HandlersHoldTheClientUntilTheCycleIsBroken) {
    std::atomic<int> destroyed{0};
    {
        ClientHarness harness;
        harness.client->executeTaskScript(ScheduleTask("s", "r", true));
        // The test's reference, the exported object and the two handlers.
        EXPECT_EQ(harness.client->referenceCount(), 4U);
        TestClient* raw = harness.client.get();
        harness.client.reset();
        EXPECT_EQ(raw->referenceCount(), 3U) << "the connection keeps the client alive";
        EXPECT_EQ(harness.destroyed.load(), 0);
        Ref<XpcConnection> connection = harness.connection(0);
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        connection->setExportedObject(nullptr);
        EXPECT_EQ(harness.destroyed.load(), 1);
        destroyed = harness.destroyed.load();
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(LaunchdPayloadHelperTest, SharedIsOneObjectForEveryThread) {
    std::vector<LaunchdPayloadHelper*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &LaunchdPayloadHelper::shared(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (LaunchdPayloadHelper* client : seen) {
        EXPECT_EQ(client, &LaunchdPayloadHelper::shared());
    }
}

} // namespace
} // namespace agent
