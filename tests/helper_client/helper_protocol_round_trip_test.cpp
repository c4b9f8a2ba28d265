// Every HelperProtocol operation through the typed proxy, a real socket and a real listener: the service
// receives the arguments as sent and the reply callback receives the service's values as sent.
#include "client_test_support.h"
#include "helper_client/helper_client.h"
#include "helper_client/helper_protocol_dispatcher.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/values/date.h"
#include "records/auth_data.h"
#include "records/configuration_records.h"
#include "records/content_file_info.h"
#include "records/nv_message.h"
#include "records/register_records.h"
#include "records/support_info.h"
#include "tests/support/fake_transport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace agent {
namespace {

using platform::makeRef;
using platform::Ref;
using platform::String;
using platform::ipc::Argument;
using platform::ipc::ValueKind;
using platform::ipc::ValueType;
using namespace platform::literals;

// A queue one thread fills and the test drains, with a deadline so that a lost message fails instead of
// hanging.
template <typename T> class Mailbox {
public:
    void put(T value) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
        m_ready.notify_all();
    }
    std::optional<T> take(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [this] { return !m_items.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }
    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
};

Ref<platform::Object> text(const std::string& value) {
    return makeRef<String>(String::fromUtf8(value).value());
}

Ref<platform::Object> number(platform::Number value) {
    return makeRef<platform::Number>(value);
}

Ref<platform::Object> record(const std::string& className, std::size_t seed) {
    const std::string tag = std::to_string(seed);
    if (className == "NVMessage") {
        return makeRef<NVMessage>(String::fromUtf8("message " + tag).value(), platform::Date(-1.5 + seed),
                                  true, seed % 2 == 0);
    }
    if (className == "AuthData") {
        return makeRef<AuthData>(String::fromUtf8("user " + tag).value(), "p\u00e4ss:word"_str);
    }
    if (className == "SupportInfo") {
        return makeRef<SupportInfo>(String::fromUtf8("Company " + tag).value(), std::nullopt,
                                    "+1 555 0100"_str, std::nullopt, "accepted"_str,
                                    "https://example.invalid/tc"_str, platform::Date(700000000.25));
    }
    if (className == "ConfigurationInfo") {
        auto device = makeRef<DeviceInfo>("name"_str, "model"_str, "14.1"_str, "SERIAL"_str, "cpu"_str,
                                          "16 GB"_str, "gpu"_str, String::fromUtf8("id-" + tag).value());
        auto network =
            makeRef<NetworkInfo>(true, false, true, "192.0.2.7"_str, std::nullopt, "00:00:5e:00:53:07"_str,
                                 "ssid"_str, std::nullopt, std::nullopt, std::nullopt);
        auto agentInfo = makeRef<AgentInfo>(true, false, true, false, "2.3.4"_str, true, std::nullopt,
                                            "https://example.invalid/catalog"_str, false);
        return makeRef<ConfigurationInfo>(device, network, agentInfo);
    }
    if (className == "ContentFileInfo") {
        auto info = makeRef<ContentFileInfo>();
        info->setFriendlyFileName(String::fromUtf8("File " + tag).value());
        info->setFileId(static_cast<std::int64_t>(seed));
        info->setIsExpired(true);
        return info;
    }
    ADD_FAILURE() << "no sample of record class " << className;
    return nullptr;
}

// A value of the declared kind that differs from operation to operation and from position to position, so
// that a value delivered to the wrong operation or slot shows.
Argument sample(const ValueType& type, std::size_t operation, std::size_t position) {
    const std::string tag = std::to_string(operation) + "." + std::to_string(position);
    switch (type.kind) {
    case ValueKind::String:
        return text("value " + tag + " \u00e9\U0001F600 \"q\" \\ :");
    case ValueKind::Boolean:
        return (operation + position) % 2 == 1;
    case ValueKind::Int32:
        return position == 0 ? std::numeric_limits<std::int32_t>::min() + static_cast<std::int32_t>(operation)
                             : static_cast<std::int32_t>(operation * 1000 + position);
    case ValueKind::Int64:
        return std::numeric_limits<std::int64_t>::max() -
               static_cast<std::int64_t>(operation * 10 + position);
    case ValueKind::Number:
        switch (position % 4) {
        case 0:
            return number(platform::Number::fromInt64(-static_cast<std::int64_t>(operation)));
        case 1:
            return number(platform::Number::fromDouble(static_cast<double>(operation) + 0.25));
        case 2:
            return number(
                platform::Number::fromUInt64(std::numeric_limits<std::uint64_t>::max() - operation));
        default:
            return number(platform::Number::fromBool(true));
        }
    case ValueKind::Array:
        return Ref<platform::Object>(makeRef<platform::Array>(std::vector<Ref<platform::Object>>{
            text("element " + tag), number(platform::Number::fromInt64(static_cast<std::int64_t>(operation))),
            makeRef<platform::Array>()}));
    case ValueKind::Dictionary:
        return Ref<platform::Object>(makeRef<platform::Dictionary>(std::vector<platform::Dictionary::Entry>{
            {text("key " + tag), number(platform::Number::fromBool(false))},
            {text("nested"), makeRef<platform::Array>(std::vector<Ref<platform::Object>>{text(tag)})}}));
    case ValueKind::URL:
        return Ref<platform::Object>(
            makeRef<platform::URL>(String::fromUtf8("https://example.invalid/" + tag).value()));
    case ValueKind::Image:
    case ValueKind::Data:
        return Ref<platform::Object>(makeRef<platform::Data>(
            std::vector<std::byte>{std::byte{0x00}, static_cast<std::byte>(operation),
                                   static_cast<std::byte>(position), std::byte{0xFF}}));
    case ValueKind::Size:
        return platform::ipc::Size{static_cast<double>(operation) + 0.5,
                                   -static_cast<double>(position) - 0.125};
    case ValueKind::Record:
        return record(type.recordClass, operation * 10 + position);
    }
    return false;
}

std::vector<Argument> samples(const std::vector<ValueType>& types, std::size_t operation, std::size_t salt) {
    std::vector<Argument> values;
    for (std::size_t i = 0; i < types.size(); ++i) {
        values.push_back(sample(types[i], operation + salt, i));
    }
    return values;
}

// Records compare by identity, so they are compared through their archives; values compare by value.
bool sameValue(const Argument& a, const Argument& b) {
    if (a.index() != b.index()) {
        return false;
    }
    const auto* objectA = std::get_if<Ref<platform::Object>>(&a);
    if (objectA == nullptr) {
        return a == b;
    }
    const Ref<platform::Object>& objectB = std::get<Ref<platform::Object>>(b);
    if (!*objectA || !objectB || (*objectA)->className() != objectB->className()) {
        return false;
    }
    auto archiveA = platform::KeyedArchiver::archivedData(*objectA);
    auto archiveB = platform::KeyedArchiver::archivedData(objectB);
    return archiveA && archiveB && *archiveA == *archiveB;
}

void expectSameValues(const std::vector<Argument>& actual, const std::vector<Argument>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(sameValue(actual[i], expected[i])) << "value " << i;
    }
}

std::shared_ptr<platform::ClassRegistry> fullRegistry() {
    auto registry = test::platformRegistry();
    EXPECT_TRUE(registerRecordClasses(*registry).hasValue());
    return registry;
}

TEST(HelperProtocolRoundTripTest, EveryOperationCarriesItsArgumentsAndRepliesOverARealSocket) {
    test::TempDir tmp;
    const auto directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
    const std::string name = "com.example.helper-protocol.round-trip";
    auto registry = fullRegistry();

    Mailbox<platform::ipc::Invocation> invocations;
    std::vector<std::string> listenerLog;
    platform::ipc::ListenerSetup setup;
    setup.serviceName = name;
    setup.directories = directories;
    setup.interface = helperProtocolInterface();
    setup.registry = registry;
    setup.onInvocation = [&invocations](platform::ipc::Invocation invocation) {
        invocations.put(std::move(invocation));
    };
    setup.log = [&listenerLog](platform::LogPriority /*priority*/, std::string_view line) {
        listenerLog.emplace_back(line);
    };
    auto listener = platform::ipc::XpcListener::create(std::move(setup));
    ASSERT_TRUE(listener) << listener.error().describe();

    Mailbox<std::string> errors;
    HelperClientOptions options;
    options.serviceName = name;
    options.privileged = false;
    options.directories = directories;
    options.errorHandler = [&errors](const platform::ipc::XpcError& error) {
        errors.put(error.debugDescription());
    };
    auto client = connectToHelperService(std::move(options));
    ASSERT_TRUE(client) << client.error().describe();
    ASSERT_TRUE((*client)->proxy()->remoteProxy()->conformsToProtocol(kHelperProtocolName));
    HelperProtocol& proxy = (*client)->service();

    ASSERT_EQ(helperProtocolInterface()->operations().size(), kHelperOperationCount);
    for (std::size_t index = 0; index < kHelperOperationCount; ++index) {
        const auto operation = static_cast<HelperOperation>(index);
        const platform::ipc::RemoteOperation& row = helperOperation(operation);
        SCOPED_TRACE(row.selector);
        const std::vector<Argument> arguments = samples(row.arguments, index, 0);
        const std::vector<Argument> replies = samples(row.replies, index, 100);

        Mailbox<std::vector<Argument>> received;
        auto sent =
            dispatchToHelperProtocol(proxy, operation, arguments, [&received](std::vector<Argument> values) {
                received.put(std::move(values));
            });
        ASSERT_TRUE(sent) << sent.error().describe();

        std::optional<platform::ipc::Invocation> invocation = invocations.take();
        ASSERT_TRUE(invocation) << "the service received nothing";
        EXPECT_EQ(invocation->selector(), row.selector);
        EXPECT_EQ(invocation->expectsReply(), !row.oneWay);
        expectSameValues(invocation->arguments(), arguments);

        if (!row.oneWay) {
            ASSERT_TRUE(invocation->reply(replies)) << "the service could not answer";
            std::optional<std::vector<Argument>> answer = received.take();
            ASSERT_TRUE(answer) << "the reply callback was not called";
            expectSameValues(*answer, replies);
        }
    }
    (*client)->drainQueue();
    EXPECT_EQ(errors.size(), 0U);
    EXPECT_TRUE(listenerLog.empty()) << listenerLog.front();
}

// A client over the in-memory transport: what it sends is in `service`, and nothing answers.
struct FakeClient {
    FakeClient() {
        HelperClientOptions options;
        options.serviceName = "com.example.refusals";
        options.privileged = false;
        options.directories = platform::ipc::ServiceDirectories::underBase(tmp.str(), tmp.str());
        options.transport = std::make_unique<platform::ipc::FakeTransport>(service);
        auto connected = connectToHelperService(std::move(options));
        EXPECT_TRUE(connected) << connected.error().describe();
        client = std::move(*connected);
    }
    test::TempDir tmp;
    std::shared_ptr<platform::ipc::FakeService> service = std::make_shared<platform::ipc::FakeService>();
    std::unique_ptr<HelperClient> client;
};

// A subclass that archives under a name of its own: the interface accepts it as an AuthData, the wire would
// carry another class.
class DelegatedAuthData final : public AuthData {
public:
    DelegatedAuthData() : AuthData("delegate"_str, "p"_str) {}
    [[nodiscard]] std::string_view className() const override { return "DelegatedAuthData"; }
};

TEST(HelperProtocolRoundTripTest, ProxyRefusesArgumentsThatDoNotFitWithoutSending) {
    FakeClient fake;
    HelperProtocol& proxy = fake.client->service();

    struct Case {
        const char* name;
        platform::Expected<void> result;
        const char* code;
    };
    const Case cases[] = {
        {"empty text", proxy.sendRCMessageWithMsg(nullptr), "ipc.argument.kind"},
        {"empty array", proxy.sendTaskSchedularTask(nullptr), "ipc.argument.kind"},
        {"empty record", proxy.doAuthenticationWithAuthData(nullptr), "ipc.argument.kind"},
        {"empty record with a reply", proxy.markMessageAsReadWithMsg(nullptr, [](bool) {}),
         "ipc.argument.kind"},
        {"record of a subclass archived under its own name",
         proxy.doAuthenticationWithAuthData(makeRef<DelegatedAuthData>()), "ipc.argument.kind"},
        {"relative URL",
         proxy.handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
             makeRef<platform::URL>("path"_str, makeRef<platform::URL>("https://example.invalid/"_str))),
         "ipc.argument.url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.hasValue());
        EXPECT_EQ(c.result.error().code, c.code);
    }
    EXPECT_TRUE(fake.service->deliveredFrames().empty());
}

TEST(HelperProtocolDispatcherTest, RefusesArgumentsThatDoNotMatchTheTable) {
    FakeClient fake;

    struct Case {
        const char* name;
        HelperOperation operation;
        std::vector<Argument> arguments;
        const char* code;
    };
    const std::vector<Case> cases{
        {"one argument too few",
         HelperOperation::MouseInput,
         {Ref<platform::Object>(makeRef<platform::Dictionary>())},
         "helper.dispatch.count"},
        {"one argument too many", HelperOperation::ConnectToNorvane, {true}, "helper.dispatch.count"},
        {"int64 for int32",
         HelperOperation::SetDockIconStatusWithDockIconStatus,
         {std::int64_t{1}},
         "helper.dispatch.argument"},
        {"text for boolean",
         HelperOperation::AcceptUnverfiedConnectionToNorvaneWithAccept,
         {text("true")},
         "helper.dispatch.argument"},
        {"record of another class",
         HelperOperation::DeleteMessageWithMsg,
         {record("AuthData", 2)},
         "helper.dispatch.argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = dispatchToHelperProtocol(fake.client->service(), c.operation, c.arguments, nullptr);
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error().code, c.code);
    }
    EXPECT_TRUE(fake.service->deliveredFrames().empty());
}

} // namespace
} // namespace agent
