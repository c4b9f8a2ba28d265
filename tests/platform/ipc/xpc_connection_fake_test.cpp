// The connection's state machine and event order, driven deterministically through the in-memory transport.
#include "ipc_test_support.h"
#include "platform/archive/platform_classes.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/values/array.h"
#include "tests/support/fake_transport.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::Events;
using ipc_test::text;

constexpr const char* kScript = "runScriptWithReferenceID:script:report:";

// A connection on a fake service, with handlers that record what they see and on which thread.
struct Fixture {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    Events events;
    Ref<XpcConnection> connection;
    std::thread::id testThread = std::this_thread::get_id();

    explicit Fixture(std::string name = "com.example.service",
                     std::uint64_t options = XpcConnection::kPrivileged) {
        ConnectionSetup setup;
        setup.transport = std::make_unique<FakeTransport>(service);
        setup.directories = ServiceDirectories::underBase("/base", "");
        connection = XpcConnection::create(std::move(name), options, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInvalidationHandler([this] { record("invalidated"); });
        connection->setInterruptionHandler([this] { record("interrupted"); });
    }
    ~Fixture() {
        // The handlers capture `this`: run what is queued while the fixture is alive.
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        connection->invalidate(); // fails what still awaits a reply while the recorder exists
        connection->drainQueue();
    }

    void record(const std::string& event) {
        // Every handler must run on the connection's queue, never on the thread that sent.
        events.add(event +
                   (connection->isOnQueue() && std::this_thread::get_id() != testThread ? "" : " OFF-QUEUE"));
    }

    Ref<RemoteProxy> proxy(const std::string& label = "error") {
        return connection->remoteObjectProxyWithErrorHandler([this, label](const XpcError& error) {
            const char* code = error.code() == XpcErrorCode::ConnectionInvalid       ? "invalid"
                               : error.code() == XpcErrorCode::ConnectionInterrupted ? "interrupted"
                                                                                     : "reply-invalid";
            record(label + " " + code);
        });
    }

    Expected<void> sendScript(const Ref<RemoteProxy>& p, std::string_view ref = "ref",
                              std::string_view body = "body") {
        const std::vector<Argument> args{text(ref), text(body), true};
        return p->send(kScript, args);
    }

    // Runs what is queued, including calls queued by handlers while they ran (one drain covers only what was
    // queued when it began).
    std::vector<std::string> settle() {
        std::size_t before = 0;
        do {
            before = events.all().size();
            connection->drainQueue();
        } while (events.all().size() != before);
        return events.all();
    }
};

DecodedMessage decodeRequest(const Frame& frame) {
    const auto registry = ipc_test::testRegistry();
    const auto interface = ipc_test::testInterface();
    auto message = decodePayload(
        frame.payload,
        [&](std::string_view s) -> const std::vector<ValueType>* {
            const auto* op = interface->operation(s);
            return op != nullptr ? &op->arguments : nullptr;
        },
        *registry);
    EXPECT_TRUE(message.hasValue()) << (message.hasValue() ? "" : message.error().describe());
    return message.hasValue() ? std::move(*message) : DecodedMessage{};
}

std::vector<std::byte> replyFrame(std::uint64_t id, const std::string& selector,
                                  const std::vector<ValueType>& types, const std::vector<Argument>& values) {
    auto payload = encodePayload(selector, types, values);
    EXPECT_TRUE(payload.hasValue());
    auto frame = encodeFrame(FrameKind::Reply, id, *payload);
    EXPECT_TRUE(frame.hasValue());
    return *frame;
}

TEST(XpcConnectionFake, CreationAndResumeTouchNothingTheFirstSendConnectsAndDelivers) {
    Fixture f;
    f.connection->resume();
    EXPECT_EQ(f.service->openCount(), 0U);
    auto proxy = f.proxy();
    EXPECT_TRUE(proxy->conformsToProtocol("TestProtocol"));
    EXPECT_FALSE(proxy->conformsToProtocol("testprotocol"));
    ASSERT_TRUE(f.sendScript(proxy, "ref-9", "echo 1").hasValue());
    ASSERT_TRUE(f.sendScript(f.proxy(), "ref-10", "echo 2").hasValue());
    EXPECT_EQ(f.service->openCount(), 1U) << "the second request reuses the channel";
    const auto endpoints = f.service->endpoints();
    ASSERT_EQ(endpoints.size(), 1U);
    EXPECT_EQ(endpoints[0].socketPath, "/base/run/xpc/com.example.service");
    EXPECT_EQ(endpoints[0].requiredPeerUid, 0U);
    const auto frames = f.service->deliveredFrames();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].header.kind, FrameKind::OneWayRequest);
    const auto first = decodeRequest(frames[0]);
    EXPECT_EQ(first.selector, kScript);
    EXPECT_EQ(ipc_test::textOf(first.arguments[0]), "ref-9");
    EXPECT_EQ(ipc_test::textOf(first.arguments[1]), "echo 1");
    EXPECT_EQ(ipc_test::textOf(decodeRequest(frames[1]).arguments[0]), "ref-10");
    EXPECT_TRUE(f.settle().empty());
}

TEST(XpcConnectionFake, PerUserNamesRequireTheCallersOwnUid) {
    ipc_test::TempDir tmp;
    const auto runtime = tmp.path() / "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    auto service = std::make_shared<FakeService>();
    ConnectionSetup setup;
    setup.transport = std::make_unique<FakeTransport>(service);
    setup.directories = ServiceDirectories{.privilegedDir = "/unused", .userRuntimeDir = runtime.string()};
    auto connection = XpcConnection::create("com.example.user", 0, std::move(setup));
    connection->setRemoteObjectInterface(ipc_test::testInterface());
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler(nullptr);
    ASSERT_TRUE(proxy->send("ping", {}).hasValue());
    ASSERT_EQ(service->endpoints().size(), 1U);
    EXPECT_EQ(service->endpoints()[0].socketPath, (runtime / "xpc" / "com.example.user").string());
    EXPECT_EQ(service->endpoints()[0].requiredPeerUid, ::geteuid());
}

TEST(XpcConnectionFake, AFailedConnectGivesInvalidThenInvalidationAndStaysInvalid) {
    Fixture f;
    f.service->refuseConnections();
    f.connection->resume();
    ASSERT_TRUE(f.sendScript(f.proxy("first")).hasValue()) << "delivery failures are not the caller's error";
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"first invalid", "invalidated"}));
    // Invalid for good: later sends fail at once, without connecting and without a second invalidation.
    f.service->acceptConnections();
    ASSERT_TRUE(f.sendScript(f.proxy("second")).hasValue());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"first invalid", "invalidated", "second invalid"}));
    EXPECT_EQ(f.service->openCount(), 0U);
}

TEST(XpcConnectionFake, ARefusedNameTouchesNoTransportAndInvalidatesAtTheFirstSend) {
    const std::vector<std::string> names = {"", "../../tmp/evil", "-flag", "a/b", std::string(65, 'x')};
    for (const auto& name : names) {
        Fixture f(name);
        f.connection->resume();
        EXPECT_TRUE(f.settle().empty()) << "resume reports nothing by itself";
        ASSERT_TRUE(f.sendScript(f.proxy()).hasValue());
        EXPECT_EQ(f.settle(), (std::vector<std::string>{"error invalid", "invalidated"})) << name;
        EXPECT_TRUE(f.service->endpoints().empty()) << name;
    }
}

TEST(XpcConnectionFake, CallerMistakesAreReturnedAndNothingIsSent) {
    Fixture f;
    auto proxy = f.proxy();
    auto notResumed = f.sendScript(proxy);
    ASSERT_FALSE(notResumed.hasValue());
    EXPECT_EQ(notResumed.error().code, "ipc.connection.not-resumed");
    f.connection->resume();
    const struct {
        const char* what;
        Expected<void> result;
        const char* code;
    } cases[] = {
        {"unknown selector", proxy->send("runscriptWithReferenceID:script:report:", {}),
         "ipc.proxy.unknown-selector"},
        {"wrong kind", proxy->send(kScript, std::vector<Argument>{text("a"), text("b"), text("true")}),
         "ipc.argument.kind"},
        {"too few", proxy->send(kScript, std::vector<Argument>{text("a")}), "ipc.argument.count"},
        {"reply op sent one-way", proxy->send("echoText:reply:", std::vector<Argument>{text("a")}),
         "ipc.proxy.not-one-way"},
        {"one-way op with reply", proxy->sendWithReply("ping", {}, [](std::vector<Argument>) {}),
         "ipc.proxy.one-way"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.hasValue()) << c.what;
        EXPECT_EQ(c.result.error().code, c.code) << c.what;
    }
    auto noInterface = XpcConnection::create("com.example.service", 0);
    auto bare = noInterface->remoteObjectProxyWithErrorHandler(nullptr);
    EXPECT_FALSE(bare->conformsToProtocol("TestProtocol"));
    EXPECT_EQ(bare->send("ping", {}).error().code, "ipc.proxy.no-interface");
    EXPECT_TRUE(f.service->deliveredFrames().empty());
    EXPECT_TRUE(f.settle().empty());
}

// A caller holding the operation's row skips the lookup, and the wire cannot tell the difference; a row that
// is not an element of the proxy's own interface is refused as an unknown selector, even when an equal row
// exists there, and so are the other mistakes the selector forms refuse.
TEST(XpcConnectionFake, ARowSendsTheSameBytesAsItsSelectorAndOnlyTheProxysOwnRowsAreSent) {
    Fixture f;
    f.connection->resume();
    auto proxy = f.proxy();
    const auto own = f.connection->remoteObjectInterface();
    const RemoteOperation& script = *own->operation(kScript);
    const RemoteOperation& echo = *own->operation("echoText:reply:");
    const RemoteOperation& ping = *own->operation("ping");
    const std::vector<Argument> scriptArgs{text("ref"), text("body"), true};
    const std::vector<Argument> echoArgs{text("hi")};
    const auto ignore = [](std::vector<Argument>) {};

    ASSERT_TRUE(proxy->send(kScript, scriptArgs).hasValue());
    ASSERT_TRUE(proxy->send(script, scriptArgs).hasValue());
    ASSERT_TRUE(proxy->sendWithReply("echoText:reply:", echoArgs, ignore).hasValue());
    ASSERT_TRUE(proxy->sendWithReply(echo, echoArgs, ignore).hasValue());
    const auto frames = f.service->deliveredFrames();
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[1].header.kind, FrameKind::OneWayRequest);
    EXPECT_EQ(frames[1].payload, frames[0].payload);
    EXPECT_EQ(frames[3].header.kind, FrameKind::RequestExpectingReply);
    EXPECT_EQ(frames[3].payload, frames[2].payload);

    const auto foreign = ipc_test::testInterface(); // equal rows, other elements
    const auto noInterface = XpcConnection::create("com.example.service", 0);
    const auto bare = noInterface->remoteObjectProxyWithErrorHandler(nullptr);
    const struct {
        const char* what;
        Expected<void> result;
        const char* code;
    } cases[] = {
        {"row of an equal interface", proxy->send(*foreign->operation(kScript), scriptArgs),
         "ipc.proxy.unknown-selector"},
        {"reply row of an equal interface",
         proxy->sendWithReply(*foreign->operation("echoText:reply:"), echoArgs, ignore),
         "ipc.proxy.unknown-selector"},
        {"reply row sent one-way", proxy->send(echo, echoArgs), "ipc.proxy.not-one-way"},
        {"no reply handler", proxy->sendWithReply(echo, echoArgs, nullptr), "ipc.proxy.not-one-way"},
        {"one-way row with reply", proxy->sendWithReply(ping, {}, ignore), "ipc.proxy.one-way"},
        {"wrong kind", proxy->send(script, std::vector<Argument>{text("a"), text("b"), text("c")}),
         "ipc.argument.kind"},
        {"proxy without interface", bare->send(ping, {}), "ipc.proxy.no-interface"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.hasValue()) << c.what;
        EXPECT_EQ(c.result.error().code, c.code) << c.what;
    }
    EXPECT_EQ(f.service->deliveredFrames().size(), 4U) << "a refused row sends nothing";
    EXPECT_TRUE(f.settle().empty()) << "a refused row calls no handler";
}

TEST(XpcConnectionFake, AFailedWriteInterruptsAndTheNextSendConnectsAgain) {
    Fixture f;
    f.connection->resume();
    ASSERT_TRUE(f.sendScript(f.proxy("ok")).hasValue());
    f.service->setDelivery(FakeDelivery::Fail);
    ASSERT_TRUE(f.sendScript(f.proxy("failing")).hasValue());
    // The reader of a real socket would also see the end of the stream: still one interruption.
    (void)f.service->closeChannel();
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"failing interrupted", "interrupted"}));
    f.service->setDelivery(FakeDelivery::Deliver);
    ASSERT_TRUE(f.sendScript(f.proxy("again"), "after").hasValue());
    EXPECT_EQ(f.service->openCount(), 2U);
    const auto frames = f.service->deliveredFrames();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(ipc_test::textOf(decodeRequest(frames[1]).arguments[0]), "after");
    EXPECT_EQ(f.settle().size(), 2U) << "no handler for the successful resend";
}

TEST(XpcConnectionFake, TheServiceClosingInterruptsAwaitedRepliesFirst) {
    Fixture f;
    f.connection->resume();
    Events replies;
    ASSERT_TRUE(f.proxy("echo")
                    ->sendWithReply("echoText:reply:", std::vector<Argument>{text("x")},
                                    [&](std::vector<Argument>) { replies.add("reply"); })
                    .hasValue());
    ASSERT_TRUE(f.service->closeChannel());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"echo interrupted", "interrupted"}));
    EXPECT_TRUE(replies.all().empty());
    ASSERT_TRUE(f.sendScript(f.proxy()).hasValue());
    EXPECT_EQ(f.service->openCount(), 2U);
}

TEST(XpcConnectionFake, RepliesArriveDecodedOnTheConnectionsQueue) {
    Fixture f;
    f.connection->resume();
    f.service->setResponder([](const Frame& frame, FakeService& service) {
        if (frame.header.kind != FrameKind::RequestExpectingReply) {
            return;
        }
        const auto request = decodeRequest(frame);
        if (request.selector == "echoText:reply:") {
            const auto answer = "echo: " + ipc_test::textOf(request.arguments[0]);
            service.sendToClient(
                replyFrame(frame.header.messageId, request.selector, {ValueType::string()}, {text(answer)}));
        } else {
            service.sendToClient(replyFrame(frame.header.messageId, request.selector,
                                            {ValueType::int64(), ValueType::int32()},
                                            {std::int64_t{1} << 40, std::int32_t{-2}}));
        }
    });
    auto proxy = f.proxy();
    std::vector<std::vector<Argument>> received;
    ASSERT_TRUE(proxy
                    ->sendWithReply("echoText:reply:", std::vector<Argument>{text("hi")},
                                    [&](std::vector<Argument> values) {
                                        f.record("echo reply");
                                        received.push_back(std::move(values));
                                    })
                    .hasValue());
    ASSERT_TRUE(proxy
                    ->sendWithReply("countWithReply:", {},
                                    [&](std::vector<Argument> values) {
                                        f.record("count reply");
                                        received.push_back(std::move(values));
                                    })
                    .hasValue());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"echo reply", "count reply"}));
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(ipc_test::textOf(received[0].at(0)), "echo: hi");
    EXPECT_EQ(std::get<std::int64_t>(received[1].at(0)), std::int64_t{1} << 40);
    EXPECT_EQ(std::get<std::int32_t>(received[1].at(1)), -2);
}

// A connection given no registry decodes collections in replies with the platform classes, made only when
// the first reply arrives.
TEST(XpcConnectionFake, WithoutARegistryRepliesDecodeThePlatformClasses) {
    const std::vector<ValueType> listOnly{ValueType::array()};
    auto interface =
        RemoteInterface::create("Lists", {RemoteOperation{"listWithReply:", {}, listOnly, false}});
    ASSERT_TRUE(interface.hasValue());
    auto service = std::make_shared<FakeService>();
    ConnectionSetup setup;
    setup.transport = std::make_unique<FakeTransport>(service);
    setup.directories = ServiceDirectories::underBase("/base", "");
    auto connection =
        XpcConnection::create("com.example.lists", XpcConnection::kPrivileged, std::move(setup));
    connection->setRemoteObjectInterface(std::make_shared<const RemoteInterface>(std::move(*interface)));
    connection->resume();
    service->setResponder([&listOnly](const Frame& frame, FakeService& svc) {
        const Argument list = Ref<Object>(makeRef<Array>(
            std::vector<Ref<Object>>{std::get<Ref<Object>>(text("a")), std::get<Ref<Object>>(text("b"))}));
        svc.sendToClient(replyFrame(frame.header.messageId, "listWithReply:", listOnly, {list}));
    });
    std::vector<std::string> received;
    std::string failure;
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [&](const XpcError& error) { failure = error.debugDescription(); });
    ASSERT_TRUE(proxy
                    ->sendWithReply("listWithReply:", {},
                                    [&](std::vector<Argument> values) {
                                        const auto array =
                                            refCast<Array>(std::get<Ref<Object>>(values.at(0)));
                                        ASSERT_TRUE(array);
                                        for (const auto& element : *array) {
                                            received.push_back(ipc_test::textOf(element));
                                        }
                                    })
                    .hasValue());
    connection->drainQueue();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b"}));
    connection->invalidate();
    connection->drainQueue();
}

TEST(XpcConnectionFake, AReplyThatDoesNotFitGoesToTheErrorHandler) {
    Fixture f;
    f.connection->resume();
    f.service->setResponder([](const Frame& frame, FakeService& service) {
        // A boolean where the operation declares a string.
        service.sendToClient(
            replyFrame(frame.header.messageId, "echoText:reply:", {ValueType::boolean()}, {true}));
    });
    bool replied = false;
    ASSERT_TRUE(f.proxy()
                    ->sendWithReply("echoText:reply:", std::vector<Argument>{text("x")},
                                    [&](std::vector<Argument>) { replied = true; })
                    .hasValue());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"error reply-invalid"}));
    EXPECT_FALSE(replied);
}

TEST(XpcConnectionFake, HandlersCanRemoveThemselvesAndSendFromInsideWithoutDeadlock) {
    Fixture f;
    f.service->refuseConnections();
    f.connection->setInvalidationHandler([&f] {
        f.record("invalidated");
        f.connection->setInvalidationHandler(nullptr); // removes itself while running
        (void)f.sendScript(f.proxy("from handler"));   // and sends
    });
    f.connection->resume();
    ASSERT_TRUE(f.sendScript(f.proxy()).hasValue());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"error invalid", "invalidated", "from handler invalid"}));
    EXPECT_FALSE(f.connection->invalidationHandler());
    EXPECT_TRUE(f.connection->interruptionHandler()) << "the other handler stays installed";
}

TEST(XpcConnectionFake, HeldFramesAreDeliveredInOrderWhenReleased) {
    Fixture f;
    f.connection->resume();
    f.service->setDelivery(FakeDelivery::Hold);
    for (const char* ref : {"a", "b", "c"}) {
        ASSERT_TRUE(f.sendScript(f.proxy(), ref).hasValue()) << "a send never waits for the service";
    }
    EXPECT_TRUE(f.service->deliveredFrames().empty());
    EXPECT_EQ(f.service->heldFrames().size(), 3U);
    f.service->releaseHeldFrames();
    std::string order;
    for (const auto& frame : f.service->deliveredFrames()) {
        order += ipc_test::textOf(decodeRequest(frame).arguments[0]);
    }
    EXPECT_EQ(order, "abc");
    f.service->setDelivery(FakeDelivery::Drop);
    ASSERT_TRUE(f.sendScript(f.proxy()).hasValue());
    EXPECT_EQ(f.service->droppedCount(), 1U);
    EXPECT_TRUE(f.settle().empty()) << "a dropped frame is not an error the client can see";
}

TEST(XpcConnectionFake, InvalidateFailsAwaitedRepliesAndRunsTheInvalidationHandlerOnce) {
    Fixture f;
    f.connection->resume();
    ASSERT_TRUE(
        f.proxy("awaiting")->sendWithReply("countWithReply:", {}, [](std::vector<Argument>) {}).hasValue());
    f.connection->invalidate();
    f.connection->invalidate();
    ASSERT_TRUE(f.sendScript(f.proxy("late")).hasValue());
    EXPECT_EQ(f.settle(), (std::vector<std::string>{"awaiting invalid", "invalidated", "late invalid"}));
    EXPECT_FALSE(f.service->isOpen());
}

TEST(XpcConnectionFake, ReleasingTheConnectionRunsQueuedHandlerCallsAndFailsAwaitedReplies) {
    auto service = std::make_shared<FakeService>();
    Events events;
    {
        ConnectionSetup setup;
        setup.transport = std::make_unique<FakeTransport>(service);
        setup.directories = ServiceDirectories::underBase("/base", "");
        auto connection =
            XpcConnection::create("com.example.service", XpcConnection::kPrivileged, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->resume();
        auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const XpcError& error) {
            events.add(error.code() == XpcErrorCode::ConnectionInvalid ? "invalid" : "other");
        });
        ASSERT_TRUE(proxy->sendWithReply("countWithReply:", {}, [](std::vector<Argument>) {}).hasValue());
    } // proxy, then connection released here
    EXPECT_EQ(events.all(), std::vector<std::string>{"invalid"});
    EXPECT_FALSE(service->isOpen());
}

TEST(XpcConnectionFake, ErrorsCarryThePlatformSentenceAndTheCauseSeparately) {
    Fixture f;
    f.service->refuseConnections("ipc.connect.no-socket");
    f.connection->resume();
    std::string description;
    std::string debug;
    auto proxy = f.connection->remoteObjectProxyWithErrorHandler([&](const XpcError& error) {
        description = error.localizedDescription();
        debug = error.debugDescription();
    });
    ASSERT_TRUE(f.sendScript(proxy).hasValue());
    f.settle();
    EXPECT_EQ(description, "Couldn\xe2\x80\x99t communicate with a helper application.");
    EXPECT_NE(debug.find("ipc.connect.no-socket"), std::string::npos) << debug;
    EXPECT_NE(debug.find("/base/run/xpc/com.example.service"), std::string::npos) << debug;
}

} // namespace
