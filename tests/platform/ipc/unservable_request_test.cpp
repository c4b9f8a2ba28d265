// Requests a listener cannot serve, through a real socket: a client that reads error frames gets one, with
// the request's id and the code of why, and the connection goes on; a client that reads none gets the
// replies it was already owed and then the end of the connection, so that its calls settle. A describe
// request is answered with the interface's description.
#include "listener_test_support.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/request_decoder.h"
#include "platform/ipc/service_description.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using namespace platform::ipc;
using namespace listener_test;
using ipc_test::text;

CallerFacts callerWithUid(uid_t uid) {
    CallerFacts caller;
    caller.credentials.uid = uid;
    return caller;
}

constexpr const char* kEcho = "echoText:reply:";

std::shared_ptr<const RemoteInterface> interfaceWithARecordReply() {
    std::vector<RemoteOperation> operations = ipc_test::testInterface()->operations();
    operations.push_back(
        {"checkSample:reply:", {ValueType::record("SampleRecord")}, {ValueType::boolean()}, false});
    auto made = RemoteInterface::create("TestProtocol", std::move(operations));
    EXPECT_TRUE(made.hasValue());
    return std::make_shared<const RemoteInterface>(std::move(*made));
}

std::vector<std::byte> echo(std::uint64_t id, std::optional<std::uint16_t> version) {
    return requestFrame(FrameKind::RequestExpectingReply, id, kEcho, {ValueType::string()}, {text("hi")},
                        version);
}

struct Unservable {
    const char* name;
    std::function<std::vector<std::byte>(std::uint64_t, std::optional<std::uint16_t>)> frame;
    ServiceErrorCode code;
    const char* errorText; // what the listener's line and the frame's reason name
};

std::vector<Unservable> unservableRequests() {
    return {
        {"an unknown operation",
         [](std::uint64_t id, std::optional<std::uint16_t> v) {
             return requestFrame(FrameKind::RequestExpectingReply, id, "newerOperationWithReply:", {}, {}, v);
         },
         ServiceErrorCode::UnknownOperation, "ipc.payload.selector"},
        {"arguments of the wrong kinds",
         [](std::uint64_t id, std::optional<std::uint16_t> v) {
             return requestFrame(FrameKind::RequestExpectingReply, id, kEcho, {ValueType::boolean()}, {true},
                                 v);
         },
         ServiceErrorCode::ArgumentsDoNotFit, "ipc.payload.kind"},
        {"a one-way operation sent expecting a reply",
         [](std::uint64_t id, std::optional<std::uint16_t> v) {
             return requestFrame(FrameKind::RequestExpectingReply, id, "ping", {}, {}, v);
         },
         ServiceErrorCode::ArgumentsDoNotFit, "ipc.request.kind"},
        {"a record of a class the service does not take",
         [](std::uint64_t id, std::optional<std::uint16_t> v) {
             return requestFrame(FrameKind::RequestExpectingReply, id,
                                 "checkSample:reply:", {ValueType::record("OtherRecord")},
                                 {Ref<Object>(makeRef<ipc_test::OtherRecord>())}, v);
         },
         ServiceErrorCode::ArgumentsDoNotDecode, "ipc.payload.archive"},
    };
}

// Starts `service` and sends, on one connection: an echo (id 1), the unservable request (id 2), an echo (3).
UniqueFd sendAroundTheUnservable(Service& service, const Unservable& unservable,
                                 std::optional<std::uint16_t> version) {
    auto setup = service.setup();
    setup.interface = interfaceWithARecordReply();
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    for (const auto& frame : {echo(1, version), unservable.frame(2, version), echo(3, version)}) {
        EXPECT_TRUE(writeAll(client.get(), frame).hasValue());
    }
    return client;
}

TEST(UnservableRequest, AClientThatReadsErrorFramesGetsOneAndTheConnectionGoesOn) {
    for (const Unservable& c : unservableRequests()) {
        SCOPED_TRACE(c.name);
        Service service;
        UniqueFd client = sendAroundTheUnservable(service, c, kProtocolVersion);
        const auto frames = readFrames(client.get(), 3);
        ASSERT_EQ(frames.size(), 3U);
        EXPECT_EQ(frames[0].header.kind, FrameKind::Reply);
        EXPECT_EQ(frames[0].header.messageId, 1U);
        EXPECT_EQ(frames[1].header.kind, FrameKind::Error);
        EXPECT_EQ(frames[1].header.messageId, 2U);
        const auto error = decodeErrorPayload(frames[1].payload);
        ASSERT_TRUE(error.hasValue()) << error.error().describe();
        EXPECT_EQ(error->code, c.code);
        EXPECT_NE(error->reason.find(c.errorText), std::string::npos) << error->reason;
        EXPECT_EQ(frames[2].header.kind, FrameKind::Reply);
        EXPECT_EQ(frames[2].header.messageId, 3U);
        const auto lines = service.logLines.all();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find("refused a request"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(serviceErrorName(c.code)), std::string::npos) << lines[0];
    }
}

TEST(UnservableRequest, AClientThatReadsNoneGetsTheRepliesItIsOwedThenTheEnd) {
    for (const Unservable& c : unservableRequests()) {
        SCOPED_TRACE(c.name);
        Service service;
        UniqueFd client = sendAroundTheUnservable(service, c, std::nullopt);
        bool closed = false;
        const auto frames = readFrames(client.get(), 3, &closed);
        ASSERT_EQ(frames.size(), 1U) << "the reply owed before, and nothing after";
        EXPECT_EQ(frames[0].header.kind, FrameKind::Reply);
        EXPECT_EQ(frames[0].header.messageId, 1U);
        EXPECT_TRUE(closed) << "the connection ends: the client's calls settle through its interruption";
        ASSERT_TRUE(service.invocations.waitFor(1)); // the handler notes its call after replying
        EXPECT_EQ(service.invocations.all(), std::vector<std::string>{kEcho})
            << "the request after is not run";
    }
}

TEST(UnservableRequest, AOneWayRequestThatCannotBeServedIsDroppedForEveryClient) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    ASSERT_TRUE(
        writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "newerOneWay", {}, {})).hasValue());
    ASSERT_TRUE(writeAll(client.get(), echo(2, std::nullopt)).hasValue());
    const auto frames = readFrames(client.get(), 1);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].header.messageId, 2U) << "nothing answers the one-way request; the connection stays";
}

TEST(UnservableRequest, ADescribeRequestIsAnsweredWithTheInterfacesDescription) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    const auto describe = encodeFrame(FrameKind::DescribeRequest, 9, {});
    ASSERT_TRUE(writeAll(client.get(), *describe).hasValue());
    ASSERT_TRUE(writeAll(client.get(), echo(10, std::nullopt)).hasValue());
    const auto frames = readFrames(client.get(), 2);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].header.kind, FrameKind::Reply);
    EXPECT_EQ(frames[0].header.messageId, 9U);
    const auto description = decodeServiceDescription(frames[0].payload);
    ASSERT_TRUE(description.hasValue()) << description.error().describe();
    EXPECT_EQ(*description, describeInterface(*ipc_test::testInterface()));
    EXPECT_EQ(description->protocolVersion, kProtocolVersion);
    EXPECT_EQ(frames[1].header.messageId, 10U) << "the connection goes on";
    ASSERT_TRUE(service.invocations.waitFor(1)); // the handler notes its call after replying
    EXPECT_EQ(service.invocations.all(), std::vector<std::string>{kEcho}) << "no handler saw the question";
}

// A payload that is a property list but not a request's dictionary: a dictionary without a selector.
std::vector<std::byte> shapeOnlyDefect(std::uint64_t id) {
    plist::DocumentBuilder builder;
    const std::array<plist::ObjectIndex, 1> keys{builder.addString("arguments")};
    const std::array<plist::ObjectIndex, 1> values{builder.addArray({})};
    builder.setRoot(builder.addDictionary(keys, values));
    return *encodeFrame(FrameKind::RequestExpectingReply, id, plist::writeBinaryPlist(*builder.finish()));
}

// Each refusal's fault, and what the listener does about it, decided by the fault alone.
TEST(UnservableRequest, EveryRefusalHasATypedFaultThatDecidesDisconnectingAndTheCode) {
    const auto interface = interfaceWithARecordReply();
    const auto registry = ipc_test::testRegistry();
    const auto notAPlist =
        *encodeFrame(FrameKind::RequestExpectingReply, 1, std::vector<std::byte>(4, std::byte{'j'}));
    const struct {
        const char* name;
        std::vector<std::byte> frame;
        RequestFault fault;
        bool endsConnection;
        std::optional<ServiceErrorCode> code;
    } cases[] = {
        {"not a property list", notAPlist, RequestFault::Unreadable, true, std::nullopt},
        {"a dictionary without a selector", shapeOnlyDefect(2), RequestFault::Unreadable, true, std::nullopt},
        {"a reply sent to the service", requestFrame(FrameKind::Reply, 3, kEcho, {}, {}),
         RequestFault::NotARequest, false, std::nullopt},
        {"an unknown operation", unservableRequests()[0].frame(4, std::nullopt),
         RequestFault::UnknownOperation, false, ServiceErrorCode::UnknownOperation},
        {"wrong kinds", unservableRequests()[1].frame(5, std::nullopt), RequestFault::ArgumentsDoNotFit,
         false, ServiceErrorCode::ArgumentsDoNotFit},
        {"wrong count", requestFrame(FrameKind::RequestExpectingReply, 6, kEcho, {}, {}),
         RequestFault::ArgumentsDoNotFit, false, ServiceErrorCode::ArgumentsDoNotFit},
        {"wrong frame kind", unservableRequests()[2].frame(7, std::nullopt), RequestFault::ArgumentsDoNotFit,
         false, ServiceErrorCode::ArgumentsDoNotFit},
        {"a refused record class", unservableRequests()[3].frame(8, kProtocolVersion),
         RequestFault::ArgumentsDoNotDecode, false, ServiceErrorCode::ArgumentsDoNotDecode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = parseFrame(c.frame);
        ASSERT_TRUE(frame.hasValue());
        RequestRefusal refusal;
        RequestSeen seen;
        const auto decoded = decodeRequest(*frame, *interface, *registry, callerWithUid(::geteuid()),
                                           ::geteuid(), seen, &refusal);
        ASSERT_FALSE(decoded.hasValue());
        EXPECT_EQ(refusal.fault, c.fault) << decoded.error().describe();
        EXPECT_EQ(requestFaultEndsConnection(refusal.fault), c.endsConnection);
        EXPECT_EQ(serviceErrorFor(refusal.fault), c.code);
    }
    // The caller rule: decided on the selector, before any argument is read.
    const std::string_view echoOnly[] = {kEcho};
    const auto rootOnly = interface->withCallerRule(echoOnly, CallerRule::RootOnly);
    ASSERT_TRUE(rootOnly.hasValue());
    const auto frame = parseFrame(echo(9, kProtocolVersion));
    RequestRefusal refusal;
    RequestSeen seen;
    const auto decoded = decodeRequest(*frame, *rootOnly, *registry, callerWithUid(12345), 0, seen, &refusal);
    ASSERT_FALSE(decoded.hasValue());
    EXPECT_EQ(decoded.error().code, "ipc.request.refused");
    EXPECT_EQ(refusal.fault, RequestFault::CallerNotAllowed);
    EXPECT_EQ(refusal.senderProtocol, kProtocolVersion);
    EXPECT_FALSE(requestFaultEndsConnection(refusal.fault));
    EXPECT_EQ(serviceErrorFor(refusal.fault), ServiceErrorCode::CallerNotAllowed);
}

// A shape-only defect makes the listener disconnect the client, as any payload that is not a request does,
// whatever the client says it reads.
TEST(UnservableRequest, APayloadOfTheWrongShapeDisconnects) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(client.get(), shapeOnlyDefect(1)).hasValue());
    EXPECT_TRUE(closedByPeer(client.get()));
    ASSERT_TRUE(service.logLines.waitFor(1));
    EXPECT_NE(service.logLines.all()[0].find("ipc.payload.shape"), std::string::npos)
        << service.logLines.all()[0];
}

} // namespace
