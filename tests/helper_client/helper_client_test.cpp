// The client API as another agent process meets it: connectToHelperService against a real service that
// implements HelperProtocol with typed records, and the run-time refusals of records that are not of the
// declared class.
#include "client_test_support.h"
#include "helper_client/helper_client.h"
#include "helper_client/helper_protocol_dispatcher.h"
#include "helper_client/helper_service.h"
#include "helper_protocol_stub.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace agent {
namespace {

using platform::makeRef;
using platform::Ref;
using platform::String;
using namespace platform::literals;

constexpr std::chrono::seconds kReplyTimeout{10};

// A service that reads the records it is handed through their own accessors: what it remembers of the
// message it last marked as read comes back in its support details.
class MessageDesk final : public test::HelperProtocolStub {
public:
    platform::Expected<void> markMessageAsReadWithMsg(Ref<NVMessage> msg, Reply<bool> reply) override {
        {
            std::lock_guard lock(m_mutex);
            m_lastRead = std::string(msg->body().utf8());
        }
        reply(true);
        return {};
    }
    platform::Expected<void> getSupportInfoWithReply(Reply<Ref<SupportInfo>> reply) override {
        std::string lastRead;
        {
            std::lock_guard lock(m_mutex);
            lastRead = m_lastRead;
        }
        reply(makeRef<SupportInfo>(String::fromUtf8("read: " + lastRead).value(), std::nullopt,
                                   "+1 555 0199"_str, std::nullopt, std::nullopt, std::nullopt,
                                   platform::Date(700000000.5)));
        return {};
    }

private:
    // Requests may be handled on different threads of the service.
    std::mutex m_mutex;
    std::string m_lastRead;
};

// Serves MessageDesk with runHelperService in a forked child (the service waits for signals, which must not
// reach this program's threads) and stops it with SIGTERM.
class ServedDesk {
public:
    ServedDesk(const std::string& name, const platform::ipc::ServiceDirectories& directories)
        : m_child(SIGTERM, [&](int log) {
              MessageDesk desk;
              HelperServiceOptions options;
              options.serviceName = name;
              options.privileged = false;
              options.directories = directories;
              options.environment = noServiceManager();
              // Every log line goes to the parent; the first one says the service listens.
              options.log = [log](platform::LogPriority /*priority*/, std::string_view line) {
                  const std::string text = std::string(line) + "\n";
                  static_cast<void>(!::write(log, text.data(), text.size()));
              };
              auto stopped = runHelperService(desk, std::move(options));
              std::_Exit(stopped && stopped->signal == SIGTERM ? 0 : 1);
          }) {}

    // The service's first log line, or "" when none came within the timeout.
    std::string firstLine() const {
        std::string line;
        pollfd ready{m_child.output(), POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(m_child.output(), &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // Stops the service and tells whether it ended as a stopped service does.
    bool stop() {
        if (m_child.pid() <= 0) {
            return false;
        }
        ::kill(m_child.pid(), SIGTERM);
        const int status = m_child.reap();
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static platform::ProcessEnvironment noServiceManager() {
        platform::ProcessEnvironment environment;
        environment.get = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        environment.unset = [](std::string_view) {};
        environment.pid = [] { return ::getpid(); };
        return environment;
    }

    test::RunningChild m_child;
};

// What a client reports to its error handler, from whichever thread reports it.
class ReportedErrors {
public:
    platform::ipc::ErrorHandler handler() {
        return [this](const platform::ipc::XpcError& error) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(error.debugDescription());
        };
    }
    std::vector<std::string> all() {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A client of the per-user service `name` under `directories`, reporting to `errors`.
HelperClientOptions perUserClient(const std::string& name,
                                  const platform::ipc::ServiceDirectories& directories,
                                  ReportedErrors& errors) {
    HelperClientOptions options;
    options.serviceName = name;
    options.privileged = false;
    options.directories = directories;
    options.errorHandler = errors.handler();
    return options;
}

TEST(HelperClientTest, TypedCallsReachATypedServiceAndItsTypedReplyComesBack) {
    test_support::TempDir tmp;
    const auto directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
    const std::string name = "com.example.helper-client.desk";
    ServedDesk desk(name, directories);
    ASSERT_NE(desk.firstLine().find("listening on"), std::string::npos) << "the service did not start";

    ReportedErrors errors;
    auto client = connectToHelperService(perUserClient(name, directories, errors));
    ASSERT_TRUE(client) << client.error().describe();
    HelperProtocol& service = (*client)->service();

    std::promise<bool> marked;
    ASSERT_TRUE(service.markMessageAsReadWithMsg(
        makeRef<NVMessage>("hello from the agent"_str, platform::Date(-2.5), true, false),
        [&marked](bool done) { marked.set_value(done); }));
    auto markedReply = marked.get_future();
    ASSERT_EQ(markedReply.wait_for(kReplyTimeout), std::future_status::ready) << "no reply";
    EXPECT_TRUE(markedReply.get());

    std::promise<Ref<SupportInfo>> support;
    ASSERT_TRUE(service.getSupportInfoWithReply(
        [&support](Ref<SupportInfo> info) { support.set_value(std::move(info)); }));
    auto supportReply = support.get_future();
    ASSERT_EQ(supportReply.wait_for(kReplyTimeout), std::future_status::ready) << "no reply";
    const Ref<SupportInfo> info = supportReply.get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->company(), std::optional<String>("read: hello from the agent"_str));
    EXPECT_EQ(info->phone(), std::optional<String>("+1 555 0199"_str));
    EXPECT_FALSE(info->email());
    EXPECT_EQ(info->acceptedDate(), std::optional<platform::Date>(platform::Date(700000000.5)));

    (*client)->drainQueue();
    EXPECT_EQ(errors.all(), std::vector<std::string>{});
    EXPECT_TRUE(desk.stop());
}

// A client that waits for replies has each reply in hand when the call returns, and the service sees the
// calls in the order they were made.
TEST(HelperClientTest, AClientWaitingForRepliesHasEachReplyWhenTheCallReturns) {
    test_support::TempDir tmp;
    const auto directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
    const std::string name = "com.example.helper-client.waiting";
    ServedDesk desk(name, directories);
    ASSERT_NE(desk.firstLine().find("listening on"), std::string::npos) << "the service did not start";

    ReportedErrors errors;
    HelperClientOptions options = perUserClient(name, directories, errors);
    options.waitForReplies = true;
    auto client = connectToHelperService(std::move(options));
    ASSERT_TRUE(client) << client.error().describe();
    HelperProtocol& service = (*client)->service();

    std::optional<bool> marked;
    ASSERT_TRUE(service.markMessageAsReadWithMsg(
        makeRef<NVMessage>("waited for"_str, platform::Date(1.0), true, false),
        [&marked](bool done) { marked = done; }));
    EXPECT_EQ(marked, std::optional<bool>(true)) << "the call returned before its reply ran";
    Ref<SupportInfo> info;
    ASSERT_TRUE(
        service.getSupportInfoWithReply([&info](Ref<SupportInfo> reply) { info = std::move(reply); }));
    ASSERT_TRUE(info) << "the call returned before its reply ran";
    EXPECT_EQ(info->company(), std::optional<String>("read: waited for"_str));
    EXPECT_EQ(errors.all(), std::vector<std::string>{});
    EXPECT_TRUE(desk.stop());
}

TEST(HelperClientTest, AMissingServiceReachesTheErrorHandlerAndNoReplyCallback) {
    test_support::TempDir tmp;
    std::promise<platform::ipc::XpcErrorCode> failed;
    HelperClientOptions options;
    options.serviceName = "com.example.helper-client.nobody";
    options.privileged = false;
    options.directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
    options.errorHandler = [&failed](const platform::ipc::XpcError& error) {
        failed.set_value(error.code());
    };
    auto client = connectToHelperService(std::move(options));
    ASSERT_TRUE(client) << client.error().describe();

    bool replied = false;
    ASSERT_TRUE((*client)->service().isEnrolledWithReply([&replied](bool) { replied = true; }));
    (*client)->drainQueue();
    auto code = failed.get_future();
    ASSERT_EQ(code.wait_for(kReplyTimeout), std::future_status::ready);
    EXPECT_EQ(code.get(), platform::ipc::XpcErrorCode::ConnectionInvalid);
    EXPECT_FALSE(replied);
}

// A subclass that archives under a name of its own: an NVMessage to C++, another class on the wire.
class ForwardedMessage final : public NVMessage {
public:
    ForwardedMessage() : NVMessage("forwarded"_str, platform::Date(0), true, false) {}
    [[nodiscard]] std::string_view className() const override { return "ForwardedMessage"; }
};

// An object that claims a record's name without being that record: what a registry that maps the name to
// another class would build.
class Impostor final : public platform::Object {
public:
    [[nodiscard]] std::string_view className() const override { return NVMessage::runtimeClassName; }
};

class CountingDesk final : public test::HelperProtocolStub {
public:
    platform::Expected<void> markMessageAsReadWithMsg(Ref<NVMessage> msg, Reply<bool> /*reply*/) override {
        received.push_back(std::move(msg));
        return {};
    }
    std::vector<Ref<NVMessage>> received;
};

TEST(HelperClientTest, DispatcherRefusesARecordThatIsNotOfTheDeclaredClass) {
    struct Case {
        const char* name;
        Ref<platform::Object> record;
    };
    const Case cases[] = {
        {"record of another class", makeRef<AuthData>("user"_str, "secret"_str)},
        {"record of a subclass archived under its own name", makeRef<ForwardedMessage>()},
        {"another object under the record's name", makeRef<Impostor>()},
        {"no record", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingDesk desk;
        auto dispatched = dispatchToHelperProtocol(desk, HelperOperation::MarkMessageAsReadWithMsg,
                                                   {c.record}, [](std::vector<platform::ipc::Argument>) {});
        ASSERT_FALSE(dispatched);
        EXPECT_EQ(dispatched.error().code, "helper.dispatch.argument");
        EXPECT_TRUE(desk.received.empty());
    }

    CountingDesk desk;
    auto message = makeRef<NVMessage>("genuine"_str, platform::Date(0), false, false);
    ASSERT_TRUE(dispatchToHelperProtocol(desk, HelperOperation::MarkMessageAsReadWithMsg,
                                         {Ref<platform::Object>(message)},
                                         [](std::vector<platform::ipc::Argument>) {}));
    ASSERT_EQ(desk.received.size(), 1U);
    EXPECT_EQ(desk.received[0].get(), message.get()) << "the implementation receives the very record";
}

} // namespace
} // namespace agent
