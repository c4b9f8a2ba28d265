// Every request that expects an answer settles: exactly one of its reply handler and its error handler runs,
// once, whatever ends it (a reply, an error frame, its deadline, the channel ending, invalidation), and an
// answer that comes after it settled changes nothing.
#include "ipc_test_support.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/xpc_connection.h"
#include "tests/support/fake_transport.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using namespace platform;
using namespace platform::ipc;
using namespace std::chrono_literals;

constexpr const char* kEcho = "echoText:reply:";

std::vector<std::byte> frameOf(FrameKind kind, std::uint64_t id, std::span<const std::byte> payload) {
    auto frame = encodeFrame(kind, id, payload);
    EXPECT_TRUE(frame.hasValue());
    return *frame;
}

std::vector<std::byte> echoReply(std::uint64_t id, std::string_view body) {
    const std::vector<Argument> values{ipc_test::text(body)};
    const std::vector<ValueType> types{ValueType::string()};
    auto payload = encodePayload(kEcho, types, values);
    EXPECT_TRUE(payload.hasValue());
    return frameOf(FrameKind::Reply, id, *payload);
}

std::vector<std::byte> errorFrame(std::uint64_t id, ServiceErrorCode code, std::string reason) {
    return frameOf(FrameKind::Error, id, encodeErrorPayload({.code = code, .reason = std::move(reason)}));
}

std::string nameOf(const XpcError& error) {
    switch (error.code()) {
    case XpcErrorCode::ConnectionInterrupted:
        return "interrupted";
    case XpcErrorCode::ConnectionInvalid:
        return "invalid";
    case XpcErrorCode::ReplyInvalid:
        return "reply-invalid";
    case XpcErrorCode::RequestRefused:
        return "refused " + serviceErrorName(*error.serviceError());
    case XpcErrorCode::ReplyTimedOut:
        return "timed-out";
    }
    return "?";
}

// What ran for each request, by the order it was sent in.
struct Tally {
    std::mutex mutex;
    std::map<int, std::vector<std::string>> ran;
    std::vector<std::string> descriptions;

    void add(int request, std::string what) {
        const std::lock_guard lock(mutex);
        ran[request].push_back(std::move(what));
    }
};

struct Fixture {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    Ref<XpcConnection> connection;
    Tally tally;

    Fixture() {
        ConnectionSetup setup;
        setup.transport = std::make_unique<FakeTransport>(service);
        setup.directories = ServiceDirectories::underBase("/base", "");
        setup.registry = ipc_test::testRegistry();
        connection =
            XpcConnection::create("com.example.settle", XpcConnection::kPrivileged, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->resume();
        service->setDelivery(FakeDelivery::Hold); // nothing is answered until a case says so
    }
    ~Fixture() {
        connection->invalidate();
        connection->drainQueue();
    }

    // Sends request number `request` through its own proxy, recording which handler runs.
    void send(int request, std::optional<std::chrono::milliseconds> timeout = kDefaultReplyTimeout) {
        auto proxy = connection->remoteObjectProxyWithErrorHandler([this, request](const XpcError& error) {
            tally.add(request, "error " + nameOf(error));
            const std::lock_guard lock(tally.mutex);
            tally.descriptions.push_back(error.debugDescription());
        });
        proxy->setReplyTimeout(timeout);
        const std::vector<Argument> args{ipc_test::text("hello")};
        ASSERT_TRUE(proxy
                        ->sendWithReply(kEcho, args,
                                        [this, request](std::vector<Argument> values) {
                                            tally.add(request, "reply " + ipc_test::textOf(values.at(0)));
                                        })
                        .hasValue());
    }
    [[nodiscard]] std::uint64_t idOf(std::size_t sent) const {
        return service->heldFrames().at(sent).header.messageId;
    }
};

TEST(ReplySettlement, ExactlyOneHandlerRunsOnceForEveryWayARequestEnds) {
    struct Case {
        const char* name;
        int requests;
        std::optional<std::chrono::milliseconds> timeout;
        std::function<void(Fixture&)> end;
        std::vector<std::string> expected; // for each request
    };
    const std::vector<Case> cases{
        {"a reply",
         1,
         kDefaultReplyTimeout,
         [](Fixture& f) { ASSERT_TRUE(f.service->sendToClient(echoReply(f.idOf(0), "back"))); },
         {"reply back"}},
        {"an error frame",
         1,
         kDefaultReplyTimeout,
         [](Fixture& f) {
             ASSERT_TRUE(f.service->sendToClient(
                 errorFrame(f.idOf(0), ServiceErrorCode::UnknownOperation, "no such operation here")));
         },
         {"error refused unknown-operation"}},
        {"an error frame that does not decode",
         1,
         kDefaultReplyTimeout,
         [](Fixture& f) {
             const std::byte junk[] = {std::byte{1}, std::byte{2}};
             ASSERT_TRUE(f.service->sendToClient(frameOf(FrameKind::Error, f.idOf(0), junk)));
         },
         {"error reply-invalid"}},
        {"the deadline, then a late reply and a late error frame",
         1,
         30ms,
         [](Fixture& f) {
             std::this_thread::sleep_for(200ms);
             f.connection->drainQueue();
             ASSERT_TRUE(f.service->sendToClient(echoReply(f.idOf(0), "late")));
             ASSERT_TRUE(
                 f.service->sendToClient(errorFrame(f.idOf(0), ServiceErrorCode::ServiceStopping, "x")));
         },
         {"error timed-out"}},
        {"the service closing with three outstanding",
         3,
         kDefaultReplyTimeout,
         [](Fixture& f) { ASSERT_TRUE(f.service->closeChannel()); },
         {"error interrupted", "error interrupted", "error interrupted"}},
        {"invalidation with three outstanding, one answered first",
         3,
         kDefaultReplyTimeout,
         [](Fixture& f) {
             ASSERT_TRUE(f.service->sendToClient(echoReply(f.idOf(1), "second")));
             f.connection->invalidate();
             ASSERT_FALSE(f.service->sendToClient(echoReply(f.idOf(0), "after")));
         },
         {"error invalid", "reply second", "error invalid"}},
        {"answers out of order, one refused",
         3,
         kDefaultReplyTimeout,
         [](Fixture& f) {
             ASSERT_TRUE(f.service->sendToClient(echoReply(f.idOf(2), "third")));
             ASSERT_TRUE(
                 f.service->sendToClient(errorFrame(f.idOf(0), ServiceErrorCode::ServiceOverloaded, "full")));
             ASSERT_TRUE(f.service->sendToClient(echoReply(f.idOf(1), "second")));
         },
         {"error refused service-overloaded", "reply second", "reply third"}},
        {"no deadline: nothing runs until the channel ends",
         1,
         std::nullopt,
         [](Fixture& f) {
             std::this_thread::sleep_for(100ms);
             f.connection->drainQueue();
             {
                 const std::lock_guard lock(f.tally.mutex);
                 ASSERT_TRUE(f.tally.ran.empty());
             }
             ASSERT_TRUE(f.service->closeChannel());
         },
         {"error interrupted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int i = 0; i < c.requests; ++i) {
            f.send(i, c.timeout);
        }
        ASSERT_EQ(f.service->heldFrames().size(), static_cast<std::size_t>(c.requests));
        c.end(f);
        f.connection->drainQueue();
        // Whatever else may still come (the destructor's invalidation) must not run a handler again.
        f.connection->invalidate();
        f.connection->drainQueue();
        const std::lock_guard lock(f.tally.mutex);
        for (int i = 0; i < c.requests; ++i) {
            EXPECT_EQ(f.tally.ran[i], std::vector<std::string>{c.expected.at(static_cast<std::size_t>(i))})
                << "request " << i;
        }
    }
}

TEST(ReplySettlement, ARefusalNamesTheOperationAndTheServicesReason) {
    Fixture f;
    f.send(0);
    ASSERT_TRUE(f.service->sendToClient(
        errorFrame(f.idOf(0), ServiceErrorCode::CallerNotAllowed, "open to root only, not to uid 1000")));
    f.connection->drainQueue();
    const std::lock_guard lock(f.tally.mutex);
    ASSERT_EQ(f.tally.descriptions.size(), 1U);
    EXPECT_EQ(f.tally.descriptions[0], std::string(kEcho) +
                                           ": the service refused the request "
                                           "(caller-not-allowed): open to root only, not to uid 1000");
}

TEST(ReplySettlement, DeadlinesArePerProxyAndCountFromTheSend) {
    Fixture f;
    f.send(0, 60ms);
    f.send(1, 5s);
    f.send(2, std::nullopt);
    std::this_thread::sleep_for(300ms);
    f.connection->drainQueue();
    {
        const std::lock_guard lock(f.tally.mutex);
        EXPECT_EQ(f.tally.ran[0], std::vector<std::string>{"error timed-out"});
        EXPECT_TRUE(f.tally.ran[1].empty());
        EXPECT_TRUE(f.tally.ran[2].empty());
    }
    // A later, earlier deadline wakes the deadline thread before the one it sleeps until.
    f.send(3, 40ms);
    std::this_thread::sleep_for(300ms);
    f.connection->drainQueue();
    const std::lock_guard lock(f.tally.mutex);
    EXPECT_EQ(f.tally.ran[3], std::vector<std::string>{"error timed-out"});
    EXPECT_TRUE(f.tally.ran[1].empty());
}

TEST(ReplySettlement, TheDefaultTimeoutIsDocumentedAndChangeable) {
    Fixture f;
    auto proxy = f.connection->remoteObjectProxyWithErrorHandler(nullptr);
    EXPECT_EQ(proxy->replyTimeout(), std::optional(kDefaultReplyTimeout));
    EXPECT_EQ(kDefaultReplyTimeout, std::chrono::seconds(60));
    proxy->setReplyTimeout(std::nullopt);
    EXPECT_EQ(proxy->replyTimeout(), std::nullopt);
    proxy->setReplyTimeout(-5ms); // a deadline already passed, not a huge one
    EXPECT_EQ(proxy->replyTimeout(), std::optional(0ms));
}

TEST(ReplySettlement, ADescribeRequestSettlesLikeAnyOther) {
    Fixture f;
    auto proxy = f.connection->remoteObjectProxyWithErrorHandler(
        [&f](const XpcError& error) { f.tally.add(0, "error " + nameOf(error)); });
    ASSERT_TRUE(proxy
                    ->describeService([&f](ServiceDescription description) {
                        f.tally.add(0, "described " + description.interfaceName + " " +
                                           std::to_string(description.operations.size()));
                    })
                    .hasValue());
    const auto held = f.service->heldFrames();
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held[0].header.kind, FrameKind::DescribeRequest);
    EXPECT_TRUE(held[0].payload.empty());
    auto payload = encodeServiceDescription(describeInterface(*ipc_test::testInterface()));
    ASSERT_TRUE(payload.hasValue());
    ASSERT_TRUE(f.service->sendToClient(frameOf(FrameKind::Reply, held[0].header.messageId, *payload)));
    f.connection->drainQueue();
    const std::lock_guard lock(f.tally.mutex);
    EXPECT_EQ(f.tally.ran[0],
              std::vector<std::string>{"described TestProtocol " +
                                       std::to_string(ipc_test::testInterface()->operations().size())});
}

TEST(ReplySettlement, ARequestThatAnswersSaysItReadsErrorFramesAndAOneWayRequestDoesNot) {
    Fixture f;
    f.send(0);
    auto proxy = f.connection->remoteObjectProxyWithErrorHandler(nullptr);
    ASSERT_TRUE(proxy->send("ping", {}).hasValue());
    const auto held = f.service->heldFrames();
    ASSERT_EQ(held.size(), 2U);
    const auto readVersion = [](const Frame& frame) {
        PayloadRefusal refusal;
        // No selector is known here, so the decode stops at the selector, having read the version.
        (void)decodePayload(
            frame.payload, [](std::string_view) { return nullptr; }, *ipc_test::testRegistry(), {}, &refusal);
        EXPECT_EQ(refusal.fault, PayloadFault::UnknownSelector);
        return refusal.senderProtocol;
    };
    EXPECT_EQ(readVersion(held[0]), kProtocolVersion);
    EXPECT_EQ(readVersion(held[1]), kFirstProtocolVersion);
}

} // namespace
