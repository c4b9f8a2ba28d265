// The listener: end to end with the real client, what it drops or disconnects, the peer policy, and how it
// treats the file system around its socket.
#include "ipc_test_support.h"
#include "listener_test_support.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/ipc/xpc_listener.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::Events;
using ipc_test::text;
using namespace listener_test;

Ref<XpcConnection> clientFor(const Service& service, Events& events) {
    ConnectionSetup setup;
    setup.directories = service.dirs;
    setup.registry = ipc_test::testRegistry();
    auto connection = XpcConnection::create(kName, 0, std::move(setup));
    connection->setRemoteObjectInterface(ipc_test::testInterface());
    connection->setInterruptionHandler([&events] { events.add("interrupted"); });
    connection->setInvalidationHandler([&events] { events.add("invalidated"); });
    connection->resume();
    return connection;
}

TEST(XpcListener, ServesTheRealClientOneWayAndWithReplies) {
    Service service;
    service.start(service.setup());
    Events events;
    auto connection = clientFor(service, events);
    auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const XpcError&) { events.add("error"); });
    ASSERT_TRUE(proxy
                    ->send("runScriptWithReferenceID:script:report:",
                           std::vector<Argument>{text("ref-1"), text("#!/bin/sh\necho \"$HOME\"\n"), false})
                    .hasValue());
    ASSERT_TRUE(
        proxy->send("sendSample:", std::vector<Argument>{Ref<Object>(makeRef<ipc_test::SampleRecord>("s"))})
            .hasValue());
    Events replies;
    bool replyOnQueue = false;
    ASSERT_TRUE(proxy
                    ->sendWithReply("echoText:reply:", std::vector<Argument>{text("hi")},
                                    [&](std::vector<Argument> values) {
                                        replyOnQueue = connection->isOnQueue();
                                        replies.add(ipc_test::textOf(values.at(0)));
                                    })
                    .hasValue());
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all(), std::vector<std::string>{"echo: hi"});
    EXPECT_TRUE(replyOnQueue);
    ASSERT_TRUE(service.invocations.waitFor(3));
    const auto received = service.all();
    EXPECT_EQ(received[0].selector, "runScriptWithReferenceID:script:report:");
    EXPECT_EQ(ipc_test::textOf(received[0].arguments[0]), "ref-1");
    EXPECT_EQ(ipc_test::textOf(received[0].arguments[1]), "#!/bin/sh\necho \"$HOME\"\n");
    EXPECT_EQ(std::get<bool>(received[0].arguments[2]), false);
    EXPECT_EQ(received[0].peer.pid, ::getpid());
    EXPECT_EQ(received[0].peer.uid, ::geteuid());
    auto sample = refCast<ipc_test::SampleRecord>(std::get<Ref<Object>>(received[1].arguments[0]));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->name(), "s");
    connection->drainQueue();
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(service.logLines.all().empty());
    connection->invalidate();
    connection->drainQueue();
}

TEST(XpcListener, DropsRequestsThatDoNotFitAndKeepsServingTheClient) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    auto otherRecord = Ref<Object>(makeRef<ipc_test::OtherRecord>());
    const std::vector<std::pair<const char*, std::vector<std::byte>>> dropped = {
        {"unknown selector", requestFrame(FrameKind::OneWayRequest, 1, "Ping", {}, {})},
        {"wrong kind", requestFrame(FrameKind::OneWayRequest, 2, "runScriptWithReferenceID:script:report:",
                                    {ValueType::string(), ValueType::boolean(), ValueType::boolean()},
                                    {text("a"), true, true})},
        {"refused record class", requestFrame(FrameKind::OneWayRequest, 3, "sendSample:",
                                              {ValueType::record("OtherRecord")}, {otherRecord})},
        {"reply op sent one-way",
         requestFrame(FrameKind::OneWayRequest, 5, "echoText:reply:", {ValueType::string()}, {text("x")})},
        {"a reply to nothing", requestFrame(FrameKind::Reply, 6, "ping", {}, {})},
    };
    for (const auto& [what, frame] : dropped) {
        ASSERT_TRUE(writeAll(client.get(), frame).hasValue()) << what;
    }
    ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 7, "ping", {}, {})).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1));
    EXPECT_EQ(service.invocations.all(), std::vector<std::string>{"ping"}) << "only the request that fits";
    ASSERT_TRUE(service.logLines.waitFor(dropped.size()));
    const auto lines = service.logLines.all();
    ASSERT_EQ(lines.size(), dropped.size()) << "one line per dropped frame";
    EXPECT_NE(lines[0].find("ipc.payload.selector"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("ipc.payload.kind"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("ipc.payload.archive"), std::string::npos) << lines[2];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("disconnected"), std::string::npos) << line;
    }
}

TEST(XpcListener, DisconnectsAClientSendingMalformedFrames) {
    Service service;
    service.start(service.setup());
    const auto valid = requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {});
    auto badMagic = valid;
    badMagic[0] = std::byte{'Z'};
    auto oversized = valid;
    for (int i = 16; i < 20; ++i) {
        oversized[static_cast<std::size_t>(i)] = std::byte{0x7F};
    }
    std::vector<std::byte> notPlist(valid.begin(), valid.begin() + kFrameHeaderSize);
    notPlist[19] = std::byte{4};
    for (const char c : {'j', 'u', 'n', 'k'}) {
        notPlist.push_back(static_cast<std::byte>(c));
    }
    const std::vector<std::pair<const char*, std::vector<std::byte>>> cases = {
        {"bad magic", badMagic},
        {"oversized length, no payload sent",
         std::vector<std::byte>(oversized.begin(), oversized.begin() + 20)},
        {"payload not a property list", notPlist},
    };
    for (const auto& [what, bytes] : cases) {
        UniqueFd client = connectTo(service.listener->socketPath());
        ASSERT_TRUE(writeAll(client.get(), bytes).hasValue()) << what;
        EXPECT_TRUE(closedByPeer(client.get())) << what;
    }
    ASSERT_TRUE(service.logLines.waitFor(cases.size()));
    for (const auto& line : service.logLines.all()) {
        EXPECT_NE(line.find("disconnected"), std::string::npos) << line;
    }
    EXPECT_TRUE(service.invocations.all().empty());
}

TEST(XpcListener, ARefusedPeerIsClosedUnreadAndUnanswered) {
    Service service;
    auto setup = service.setup();
    setup.peerPolicy = PeerPolicy::users({::geteuid() == 4242 ? 4243U : 4242U});
    setup.limits.logInterval = std::chrono::milliseconds(100);
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    (void)writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {}));
    EXPECT_TRUE(closedByPeer(client.get()));
    ASSERT_TRUE(service.logLines.waitFor(1));
    const std::string line = service.logLines.all()[0];
    EXPECT_NE(line.find("refused 1 connection of uid " + std::to_string(::geteuid()) + " (last pid " +
                        std::to_string(::getpid()) + ")"),
              std::string::npos)
        << line;
    EXPECT_TRUE(service.invocations.all().empty());
}

TEST(XpcListener, RepliesAreCheckedAndGoOnceToAClientStillThere) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    ASSERT_TRUE(
        writeAll(client.get(), requestFrame(FrameKind::RequestExpectingReply, 2, "countWithReply:", {}, {}))
            .hasValue());
    ASSERT_TRUE(service.invocations.waitFor(2));
    Invocation oneWay = service.keptAt(0);
    Invocation answering = service.keptAt(1);
    EXPECT_EQ(oneWay.reply({}).error().code, "ipc.reply.one-way");
    EXPECT_EQ(answering.reply(std::vector<Argument>{text("x"), std::int32_t{1}}).error().code,
              "ipc.argument.kind");
    ASSERT_TRUE(answering.reply(std::vector<Argument>{std::int64_t{5}, std::int32_t{6}}).hasValue());
    FrameAssembler assembler;
    std::optional<Frame> reply;
    std::vector<std::byte> chunk(4096);
    while (!reply) {
        pollfd p{.fd = client.get(), .events = POLLIN, .revents = 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        const ssize_t n = ::recv(client.get(), chunk.data(), chunk.size(), 0);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(assembler.append(std::span(chunk).first(static_cast<std::size_t>(n))).hasValue());
        reply = assembler.nextFrame();
    }
    EXPECT_EQ(reply->header.kind, FrameKind::Reply);
    EXPECT_EQ(reply->header.messageId, 2U);
    auto values = decodePayload(
        reply->payload,
        [](std::string_view s) -> const std::vector<ValueType>* {
            static const std::vector<ValueType> types{ValueType::int64(), ValueType::int32()};
            return s == "countWithReply:" ? &types : nullptr;
        },
        *ipc_test::testRegistry());
    ASSERT_TRUE(values.hasValue()) << values.error().describe();
    EXPECT_EQ(std::get<std::int64_t>(values->arguments[0]), 5);
    EXPECT_EQ(answering.reply(std::vector<Argument>{std::int64_t{5}, std::int32_t{6}}).error().code,
              "ipc.reply.repeated");
    // Once the client has gone, a late answer is refused instead of written anywhere.
    client.reset();
    // The listener handles a later client only after it has seen the first one's end of stream.
    UniqueFd later = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(later.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(3));
    EXPECT_EQ(service.keptAt(1).reply(std::vector<Argument>{std::int64_t{5}, std::int32_t{6}}).error().code,
              "ipc.reply.repeated");
    ASSERT_TRUE(
        writeAll(later.get(), requestFrame(FrameKind::RequestExpectingReply, 9, "countWithReply:", {}, {}))
            .hasValue());
    ASSERT_TRUE(service.invocations.waitFor(4));
    Invocation pending = service.keptAt(3);
    later.reset();
    UniqueFd third = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(third.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(5));
    EXPECT_EQ(pending.reply(std::vector<Argument>{std::int64_t{1}, std::int32_t{1}}).error().code,
              "ipc.reply.closed");
}

// What a service writes about a caller through its invocations shares that caller's budget of lines, and
// reaches the listener's log only while the listener is there.
TEST(XpcListener, LinesAboutACallerKeepToItsBudgetAndEndWithTheListener) {
    Service service;
    ListenerSetup setup = service.setup();
    setup.limits.maxLinesPerUser = 3;
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    constexpr std::size_t kRequests = 5;
    for (std::size_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(
            writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, i + 1, "ping", {}, {})).hasValue());
    }
    ASSERT_TRUE(service.invocations.waitFor(kRequests));
    for (std::size_t i = 0; i < kRequests; ++i) {
        service.keptAt(i).logAboutCaller("about request " + std::to_string(i));
    }
    const auto linesAbout = [&service](const std::string& text) {
        const auto lines = service.logLines.all();
        return std::ranges::count_if(
            lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(linesAbout("about request "), 3);
    EXPECT_EQ(linesAbout(": about request 0"), 1) << "a line keeps the listener's prefix";
    const Invocation late = service.keptAt(0);
    service.listener.reset();
    EXPECT_EQ(linesAbout("left out 2 more lines about requests of uid " + std::to_string(::geteuid())), 1);
    late.logAboutCaller("after the end");
    EXPECT_EQ(linesAbout("after the end"), 0);
}

TEST(XpcListener, CreatesItsDirectoryAndSocketWithTheRightModesAndRemovesTheSocketAtTheEnd) {
    for (const bool privileged : {false, true}) {
        Service service;
        service.start(service.setup(privileged));
        const std::string path = service.listener->socketPath();
        const std::string dir = path.substr(0, path.rfind('/'));
        EXPECT_EQ(dir, privileged ? service.dirs.privilegedDir : service.dirs.userRuntimeDir + "/xpc");
        struct stat info {};
        ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, privileged ? 0755U : 0700U);
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, privileged ? 0666U : 0600U);
        service.listener.reset();
        EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the socket file is removed";
    }
}

TEST(XpcListener, NeverRemovesOrFollowsWhatIsNotItsOwnSocket) {
    Service service;
    const std::string dir = service.dirs.userRuntimeDir + "/xpc";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/" + kName;
    const std::string target = service.tmp.str() + "/precious";
    { std::ofstream(target) << "keep me"; }
    const auto contentOf = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    { std::ofstream(path) << "regular"; }
    auto refused = XpcListener::create(service.setup());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.listen.not-socket");
    EXPECT_EQ(contentOf(path), "regular");
    ASSERT_EQ(::unlink(path.c_str()), 0);

    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    refused = XpcListener::create(service.setup());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.listen.not-socket");
    EXPECT_EQ(contentOf(target), "keep me");
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // A stale socket (nobody listening) is replaced; a live one is not.
    {
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    service.start(service.setup());
    auto second = XpcListener::create(service.setup());
    ASSERT_FALSE(second.hasValue());
    EXPECT_EQ(second.error().code, "ipc.listen.in-use");
    UniqueFd client = connectTo(path);
    ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1)) << "the first listener still serves";
    // A socket file another instance put there after us is left alone.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    { std::ofstream(path) << "newer"; }
    service.listener.reset();
    EXPECT_EQ(contentOf(path), "newer");
}

TEST(XpcListener, RefusesUnsafeDirectoriesAndRefusedNamesTouchNothing) {
    Service service;
    const std::string dir = service.dirs.userRuntimeDir + "/xpc";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    auto refused = XpcListener::create(service.setup());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.listen.directory");
    ASSERT_EQ(::rmdir(dir.c_str()), 0);

    auto setup = service.setup(true);
    setup.serviceName = "../escape";
    auto badName = XpcListener::create(std::move(setup));
    ASSERT_FALSE(badName.hasValue());
    EXPECT_EQ(badName.error().code, "ipc.name.character");
    EXPECT_FALSE(std::filesystem::exists(service.tmp.path() / "run")) << "no directory was made";
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Starts `service` on a socket the service manager made at `path`; returns the manager's own copy of it.
UniqueFd startAdopted(Service& service, const std::string& path) {
    UniqueFd managerCopy = listeningSocketAt(path);
    auto setup = service.setup();
    setup.listeningSocket = UniqueFd(::fcntl(managerCopy.get(), F_DUPFD_CLOEXEC, 0));
    service.start(std::move(setup));
    return managerCopy;
}

TEST(XpcListenerAdoption, ServesAnAdoptedSocketAndLeavesItsFileAndBacklogAlone) {
    Service service;
    const std::string path = service.tmp.str() + "/activated.sock";
    UniqueFd managerCopy = startAdopted(service, path);
    EXPECT_EQ(service.listener->socketPath(), path);
    {
        UniqueFd client = connectTo(path);
        ASSERT_TRUE(
            writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
        ASSERT_TRUE(service.invocations.waitFor(1));
    }
    EXPECT_TRUE(service.listener->stopAndDrain(std::chrono::seconds(5)));
    // Stopped: a client connecting now waits in the backlog for the next instance, which gets it.
    UniqueFd waiting = connectTo(path);
    ASSERT_TRUE(
        writeAll(waiting.get(), requestFrame(FrameKind::OneWayRequest, 2, "ping", {}, {})).hasValue());
    service.listener.reset();
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "the service manager's socket file stays";
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(service.invocations.all().size(), 1U);
    auto next = service.setup();
    next.listeningSocket = UniqueFd(::fcntl(managerCopy.get(), F_DUPFD_CLOEXEC, 0));
    service.start(std::move(next));
    EXPECT_TRUE(service.invocations.waitFor(2)) << "the next instance serves the waiting client";
}

// CPU time of this whole process (every thread), for a busy loop to show.
std::chrono::microseconds processCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// While draining, the listener has let go of the adopted socket, which the service manager's copy keeps open
// and a new client makes ready: the listener must not go on watching it, or every wait of the grace would
// return at once and the drain would spin.
TEST(XpcListenerAdoption, AClientConnectingDuringTheDrainDoesNotMakeTheListenerSpin) {
    Service service;
    const std::string path = service.tmp.str() + "/activated.sock";
    const UniqueFd managerCopy = startAdopted(service, path);
    UniqueFd client = connectTo(path);
    ASSERT_TRUE(
        writeAll(client.get(), requestFrame(FrameKind::RequestExpectingReply, 1, "countWithReply:", {}, {}))
            .hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1)); // kept unanswered: the drain lasts its whole grace
    UniqueFd late;
    std::thread connectLate([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        late = connectTo(path);
    });
    const auto cpuBefore = processCpuTime();
    EXPECT_FALSE(service.listener->stopAndDrain(std::chrono::milliseconds(400)));
    const auto cpuSpent = processCpuTime() - cpuBefore;
    connectLate.join();
    ASSERT_TRUE(late.valid()) << "the late client waits in the service manager's backlog";
    EXPECT_LT(cpuSpent, std::chrono::milliseconds(150)) << "a 400 ms drain took this much CPU time";
}

TEST(XpcListenerAdoption, RefusesADescriptorThatIsNotAListeningUnixStreamSocket) {
    Service service;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    UniqueFd pipeEnd(pipeFds[0]);
    UniqueFd keep(pipeFds[1]);
    UniqueFd datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd notListening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd inet(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::listen(inet.get(), 1), 0);
    const std::vector<std::pair<const char*, UniqueFd*>> cases = {
        {"a pipe", &pipeEnd},
        {"a datagram socket", &datagram},
        {"a stream socket not listening", &notListening},
        {"a listening TCP socket", &inet}};
    for (const auto& [what, fd] : cases) {
        auto setup = service.setup();
        setup.listeningSocket = std::move(*fd);
        auto refused = XpcListener::create(std::move(setup));
        ASSERT_FALSE(refused.hasValue()) << what;
        EXPECT_EQ(refused.error().code, "ipc.listen.adopted") << what;
    }
}

// Handlers that take a while, answered from the service's own thread after the handler returned.
struct SlowEchoService : Service {
    std::vector<std::thread> answering;
    ~SlowEchoService() {
        listener.reset();
        for (auto& thread : answering) {
            thread.join();
        }
    }
    ListenerSetup slowSetup(std::chrono::milliseconds delay) {
        auto s = setup();
        s.onInvocation = [this, delay](Invocation invocation) {
            invocations.add(invocation.selector());
            if (!invocation.expectsReply()) {
                return;
            }
            const std::lock_guard lock(mutex);
            answering.emplace_back([invocation, delay] {
                std::this_thread::sleep_for(delay);
                (void)invocation.reply(std::vector<Argument>{std::int64_t{1}, std::int32_t{2}});
            });
        };
        return s;
    }
};

TEST(XpcListenerDrain, FinishesWhatClientsSentBeforeTheStopAndAnswersIt) {
    SlowEchoService service;
    service.start(service.slowSetup(std::chrono::milliseconds(100)));
    UniqueFd first = connectTo(service.listener->socketPath());
    UniqueFd second = connectTo(service.listener->socketPath());
    // Accepted before the stop: connections still in the backlog are the next instance's.
    for (const int fd : {first.get(), second.get()}) {
        ASSERT_TRUE(writeAll(fd, requestFrame(FrameKind::OneWayRequest, 0, "ping", {}, {})).hasValue());
    }
    ASSERT_TRUE(service.invocations.waitFor(2));
    for (std::uint64_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(writeAll(first.get(),
                             requestFrame(FrameKind::RequestExpectingReply, id, "countWithReply:", {}, {}))
                        .hasValue());
    }
    // Half a frame now, the rest during the drain: it was already arriving.
    const auto frame = requestFrame(FrameKind::RequestExpectingReply, 7, "countWithReply:", {}, {});
    ASSERT_TRUE(writeAll(second.get(), std::span(frame).first(10)).hasValue());
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)writeAll(second.get(), std::span(frame).subspan(10));
    });
    EXPECT_TRUE(service.listener->stopAndDrain(std::chrono::seconds(5)));
    rest.join();
    auto firstIds = replyIds(first.get(), 3); // answered from three threads: any order
    std::ranges::sort(firstIds);
    EXPECT_EQ(firstIds, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(replyIds(second.get(), 1), (std::vector<std::uint64_t>{7}));
    EXPECT_TRUE(closedByPeer(first.get())) << "closed once drained";
    UniqueFd late(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, service.listener->socketPath().c_str(), sizeof(address.sun_path) - 1);
    EXPECT_NE(::connect(late.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << "nobody accepts after the stop";
}

TEST(XpcListenerDrain, GivesUpAfterTheGraceWhenAReplyNeverComes) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    ASSERT_TRUE(
        writeAll(client.get(), requestFrame(FrameKind::RequestExpectingReply, 1, "countWithReply:", {}, {}))
            .hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1)); // kept by the service, never answered
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(service.listener->stopAndDrain(std::chrono::milliseconds(300)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(closedByPeer(client.get()));
    EXPECT_EQ(service.keptAt(0).reply(std::vector<Argument>{std::int64_t{1}, std::int32_t{1}}).error().code,
              "ipc.reply.closed");
}

// How long this process's threads have run on a CPU and, with `waiting`, also waited on a run queue for one,
// in ms (schedstat). A spinning thread wants a core the whole time it spins, however busy the machine is, so
// the spins show in the second; a thread that does little shows little in the first even where the machine
// is so busy that it waits long for a core.
double processSchedMs(bool waiting) {
    double ns = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        double queued = 0;
        schedstat >> onCpu >> queued;
        ns += onCpu + (waiting ? queued : 0);
    }
    return ns / 1e6;
}

// The leader spins before its next wait only after a round that served someone soon after the one before:
// not after refusals alone (a stream of refused connects would keep a core busy), not after a client that
// came long after the last. The control sends requests in pairs, the second right behind the first: each
// second one is served soon after, and the spin after it shows in the process's CPU time.
TEST(XpcListener, TheLeaderSpinsOnlyAfterServingSoonAfterTheLastClient) {
    using namespace std::chrono_literals;
    constexpr auto kSpin = 20ms;
    constexpr int kEvents = 8;
    constexpr double kAllSpins = kEvents * 20.0; // ms wanting a core if every event were followed by a spin
    enum class Pattern : std::uint8_t { Refused, ServedApart, ServedInPairs };
    std::map<Pattern, double> spentMs;
    for (const auto pattern : {Pattern::Refused, Pattern::ServedApart, Pattern::ServedInPairs}) {
        SCOPED_TRACE(static_cast<int>(pattern));
        Service service;
        auto setup = service.setup();
        setup.limits.spinBeforeSleep = kSpin;
        if (pattern == Pattern::Refused) {
            setup.peerPolicy = PeerPolicy::users({::geteuid() == 4242 ? 4243U : 4242U});
        }
        service.start(std::move(setup));
        const std::string path = service.listener->socketPath();
        UniqueFd client;
        if (pattern != Pattern::Refused) {
            client = connectTo(path);
        }
        std::size_t served = 0;
        const auto serveOne = [&] {
            ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})));
            ASSERT_TRUE(service.invocations.waitFor(++served));
        };
        std::this_thread::sleep_for(2 * kSpin);
        const bool control = pattern == Pattern::ServedInPairs;
        const double before = processSchedMs(control);
        for (int event = 0; event < kEvents; ++event) {
            if (pattern == Pattern::Refused) {
                UniqueFd refused = connectTo(path);
                ASSERT_TRUE(closedByPeer(refused.get()));
            } else {
                serveOne();
                if (pattern == Pattern::ServedInPairs) {
                    serveOne();
                }
            }
            std::this_thread::sleep_for(2 * kSpin);
        }
        spentMs[pattern] = processSchedMs(control) - before;
    }
    EXPECT_LT(spentMs[Pattern::Refused], kAllSpins / 4);
    EXPECT_LT(spentMs[Pattern::ServedApart], kAllSpins / 4);
    EXPECT_GE(spentMs[Pattern::ServedInPairs], kAllSpins * 3 / 4) << "the control must show the spins";
}

} // namespace

namespace {

// A one-shot client checks the service's credentials between its connect and its write: a stop that comes in
// between still serves it, within drainSilentClientWait; a client that stays silent longer is let go then,
// well before the grace.
TEST(XpcListenerDrain, AClientAcceptedJustBeforeTheStopIsServedWhenItsRequestFollows) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "writes after the stop" : "stays silent");
        Service service;
        auto setup = service.setup();
        setup.limits.drainSilentClientWait = std::chrono::milliseconds(400);
        service.start(std::move(setup));
        UniqueFd client = connectTo(service.listener->socketPath());
        // Accepted: a request on another connection is served, and connections are accepted in order.
        {
            UniqueFd marker = connectTo(service.listener->socketPath());
            ASSERT_TRUE(
                writeAll(marker.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
            ASSERT_TRUE(service.invocations.waitFor(1));
        }
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (writes) {
                (void)writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 2, "ping", {}, {}));
            }
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(service.listener->stopAndDrain(std::chrono::seconds(5)));
        const auto took = std::chrono::steady_clock::now() - started;
        late.join();
        EXPECT_EQ(service.invocations.all().size(), writes ? 2U : 1U);
        EXPECT_LT(took, std::chrono::seconds(2))
            << "a silent client holds the stop for its wait, not the grace";
        if (!writes) {
            EXPECT_GE(took, std::chrono::milliseconds(250));
        }
    }
}

} // namespace
