// The listener against hostile local clients: floods of refused connects, parked partial frames, clients that
// never read, slow handlers, a full descriptor table, decoding that throws, peer text in log lines, and
// unprivileged callers of operations they may or may not call. Every attack is made over real sockets, the
// unprivileged ones from a forked child running as nobody.
#include "ipc_test_support.h"
#include "listener_test_support.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/values/array.h"
#include "tests/support/forked_child.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <time.h>

namespace {

using namespace listener_test;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Becomes nobody (no supplementary groups); false when the test does not run as root.
bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// A system-wide service (socket 0666) on a layout other users can reach.
struct PublicService : Service {
    PublicService() { EXPECT_EQ(::chmod(tmp.str().c_str(), 0755), 0); }
    ListenerSetup publicSetup() { return setup(/*privileged=*/true); }
};

std::size_t countContaining(const std::vector<std::string>& lines, std::string_view needle) {
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

std::chrono::nanoseconds processCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Sends echoText: with `text` and waits for its reply; how long that took, or 10 s when none came.
std::chrono::milliseconds echoRoundTrip(const std::string& path, std::uint64_t id) {
    const auto started = std::chrono::steady_clock::now();
    UniqueFd client = connectTo(path);
    if (!writeAll(client.get(), requestFrame(FrameKind::RequestExpectingReply, id,
                                             "echoText:reply:", {ValueType::string()}, {text("hello")}))
             .hasValue() ||
        replyIds(client.get(), 1) != std::vector<std::uint64_t>{id}) {
        return 10s;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

TEST(XpcListenerAttack, RefusedConnectFloodIsCountedNotLoggedLineByLine) {
    PublicService service;
    auto setup = service.publicSetup();
    setup.limits.logInterval = 300ms;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    constexpr int kConnects = 3000;
    auto child = test_support::runInForkedChild([&](int out) {
        if (!becomeNobody()) {
            (void)::write(out, "no-setuid", 9);
            return;
        }
        int connected = 0;
        for (int i = 0; i < kConnects; ++i) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            connected +=
                ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 1 : 0;
        }
        const std::string report = std::to_string(connected);
        (void)::write(out, report.data(), report.size());
    });
    ASSERT_TRUE(child.exitedWithZero());
    ASSERT_NE(child.output, "no-setuid") << "needs root to act as another user";
    EXPECT_EQ(child.output, std::to_string(kConnects));
    const auto refusalsCounted = [&service] {
        std::size_t counted = 0;
        for (const auto& line : service.logLines.all()) {
            if (const auto at = line.find("refused "); at != std::string::npos) {
                counted += std::stoul(line.substr(at + 8));
            }
        }
        return counted;
    };
    for (int wait = 0; wait < 100 && refusalsCounted() < static_cast<std::size_t>(kConnects); ++wait) {
        std::this_thread::sleep_for(100ms); // the backlog is still being taken off
    }
    const auto lines = service.logLines.all();
    EXPECT_LE(lines.size(), 40U) << "summaries per interval, not a line per connect";
    std::size_t counted = 0;
    for (const auto& line : lines) {
        const auto at = line.find("refused ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_NE(line.find("of uid 65534"), std::string::npos) << line;
        counted += std::stoul(line.substr(at + 8));
    }
    EXPECT_EQ(counted, static_cast<std::size_t>(kConnects)) << "every refusal is counted";
    EXPECT_TRUE(service.invocations.all().empty());
}

TEST(XpcListenerAttack, APeerParkingAPartialFrameLosesItsConnectionAfterTheDeadline) {
    Service service;
    auto setup = service.setup();
    setup.limits.frameDeadline = 300ms;
    service.start(std::move(setup));
    const auto frame = requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {});
    struct Case {
        const char* what;
        std::size_t sent;
    };
    for (const Case& c :
         {Case{"part of a header", 7}, Case{"a header and part of its payload", kFrameHeaderSize + 3}}) {
        UniqueFd parked = connectTo(service.listener->socketPath());
        ASSERT_TRUE(writeAll(parked.get(), std::span(frame).first(c.sent)).hasValue());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_LT(echoRoundTrip(service.listener->socketPath(), 5), 2s) << "others are served meanwhile";
        EXPECT_TRUE(closedByPeer(parked.get())) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
    }
    EXPECT_EQ(countContaining(service.logLines.all(), "is still incomplete"), 2U);
}

TEST(XpcListenerAttack, AClientThatNeverReadsAffectsOnlyItself) {
    Service service;
    auto setup = service.setup();
    setup.limits.maxQueuedReplyBytes = 512 * 1024;
    std::atomic<int> refusedReplies{0};
    setup.onInvocation = [&refusedReplies](Invocation invocation) {
        const std::vector<Argument> answer{text(ipc_test::textOf(invocation.arguments()[0]))};
        if (!invocation.reply(answer).hasValue()) {
            ++refusedReplies; // the hoarder's, once it is disconnected
        }
    };
    service.start(std::move(setup));
    UniqueFd hoarder = connectTo(service.listener->socketPath());
    const std::string big(100'000, 'x');
    std::atomic<bool> done{false};
    std::thread flood([&] {
        // Echo requests of 100 kB each, replies never read; the writes stop once the listener drops us.
        for (std::uint64_t id = 1; id <= 200 && !done; ++id) {
            if (!writeAll(hoarder.get(), requestFrame(FrameKind::RequestExpectingReply, id,
                                                      "echoText:reply:", {ValueType::string()}, {text(big)}))
                     .hasValue()) {
                break;
            }
        }
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(echoRoundTrip(service.listener->socketPath(), 7), 1s);
    EXPECT_TRUE(hungUpWithoutReading(hoarder.get(), 30s))
        << "disconnected once its unread replies pass the cap";
    done = true;
    flood.join();
    // Replies to requests already with the handlers fail from the moment the client is gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (refusedReplies.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(refusedReplies.load(), 0);
    EXPECT_LT(echoRoundTrip(service.listener->socketPath(), 8), 1s);
}

TEST(XpcListenerAttack, ASlowHandlerHoldsUpOnlyItsOwnClient) {
    Service service;
    auto setup = service.setup();
    auto recording = setup.onInvocation;
    setup.onInvocation = [recording](Invocation invocation) {
        if (invocation.selector() == "ping") {
            std::this_thread::sleep_for(2s);
        }
        recording(std::move(invocation));
    };
    setup.limits.logInterval = 100ms;
    service.start(std::move(setup));
    UniqueFd slow = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(slow.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(echoRoundTrip(service.listener->socketPath(), 2), 1s);
    EXPECT_LT(echoRoundTrip(service.listener->socketPath(), 3), 1s);
    ASSERT_TRUE(service.invocations.waitFor(3, 5s));
    EXPECT_EQ(service.invocations.all().back(), "ping") << "the slow request still completes";
}

TEST(XpcListenerAttack, ManyRequestsAtTheOutstandingCapWaitAndRunInOrder) {
    Service service;
    auto setup = service.setup();
    auto recording = setup.onInvocation;
    setup.onInvocation = [recording](Invocation invocation) {
        std::this_thread::sleep_for(2ms);
        recording(std::move(invocation));
    };
    setup.limits.maxOutstandingPerSession = 2;
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    std::vector<std::byte> burst;
    for (int i = 0; i < 100; ++i) {
        const auto frame = requestFrame(FrameKind::OneWayRequest, static_cast<std::uint64_t>(i),
                                        "sendList:", {ValueType::array()},
                                        {Ref<Object>(makeRef<Array>(std::vector<Ref<Object>>{
                                            makeRef<String>(*String::fromUtf8(std::to_string(i)))}))});
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(writeAll(client.get(), burst).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(100, 10s));
    const auto received = service.all();
    for (std::size_t i = 0; i < received.size(); ++i) {
        auto list = refCast<Array>(std::get<Ref<Object>>(received[i].arguments[0]));
        ASSERT_TRUE(list);
        EXPECT_EQ(ipc_test::textOf(Ref<Object>(list->objectAtIndex(0))), std::to_string(i));
    }
}

TEST(XpcListenerAttack, SessionsPerUserAreCappedAndTheNextOnesWaitTheirTurn) {
    Service service;
    auto setup = service.setup();
    setup.limits.maxSessionsPerUser = 3;
    setup.limits.maxWaitingPerUser = 1;
    setup.limits.logInterval = 100ms;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    std::vector<UniqueFd> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectTo(path));
        ASSERT_TRUE(writeAll(held.back().get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {}))
                        .hasValue());
    }
    ASSERT_TRUE(service.invocations.waitFor(3));
    // The fourth writes its request and goes, as payload-helper does: it waits its turn, unread.
    UniqueFd fourth = connectTo(path);
    ASSERT_TRUE(writeAll(fourth.get(), requestFrame(FrameKind::OneWayRequest, 2, "ping", {}, {})).hasValue());
    fourth.reset();
    // The fifth is past what one user may have waiting: after the one pause its full queue starts (a line of
    // its own), it is refused.
    UniqueFd fifth = connectTo(path);
    EXPECT_TRUE(closedByPeer(fifth.get()));
    ASSERT_TRUE(service.logLines.waitFor(2));
    EXPECT_EQ(countContaining(service.logLines.all(), "fill their queue: accepting pauses"), 1U);
    EXPECT_EQ(countContaining(service.logLines.all(), "over the limit of connections per user"), 1U);
    EXPECT_EQ(service.all().size(), 3U) << "the waiting connection is not read while its user is at the cap";
    held.pop_back();
    ASSERT_TRUE(service.invocations.waitFor(4)) << "a slot freed serves the waiting request";
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(echoRoundTrip(path, 9), 1s) << "a slot freed is usable again";
}

TEST(XpcListenerAttack, ABurstOfOneShotClientsPastTheSessionCapLosesNoRequest) {
    Service service;
    auto setup = service.setup();
    setup.limits.maxSessionsPerUser = 3;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    // Each client writes its request and closes before the listener reads it: many wait at once.
    constexpr int kClients = 60;
    for (int i = 0; i < kClients; ++i) {
        UniqueFd client = connectTo(path);
        ASSERT_TRUE(
            writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    }
    ASSERT_TRUE(service.invocations.waitFor(kClients, 10s));
    EXPECT_EQ(service.all().size(), static_cast<std::size_t>(kClients));
}

TEST(XpcListenerAttack, ABurstPastTheWaitingCapIsHeldBackNotRefused) {
    Service service;
    auto setup = service.setup();
    setup.limits.maxSessionsPerUser = 2;
    setup.limits.maxWaitingPerUser = 3;
    setup.limits.logInterval = 100ms;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    // Far more one-shot clients than one user may have served and waiting: all sit in the backlog at once,
    // and a listener that accepted them all would have to close most unread.
    constexpr int kClients = 80;
    for (int i = 0; i < kClients; ++i) {
        UniqueFd client = connectTo(path);
        ASSERT_TRUE(
            writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    }
    ASSERT_TRUE(service.invocations.waitFor(kClients, 10s));
    std::this_thread::sleep_for(200ms); // a summary of refusals would be written by now
    EXPECT_EQ(countContaining(service.logLines.all(), "over the limit"), 0U);
}

TEST(XpcListenerAttack, AFullDescriptorTableNeitherSpinsNorStopsTheService) {
    Service service;
    service.start(service.setup());
    const std::string path = service.listener->socketPath();
    // Sockets made first, connected once no descriptor is left.
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    std::vector<UniqueFd> filler;
    for (;;) { // fill every number below the new limit
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || fd.get() > 4096) {
            break;
        }
        filler.push_back(std::move(fd));
        if (filler.back().get() >= 1000) {
            break;
        }
    }
    const rlimit lowered{.rlim_cur = static_cast<rlim_t>(filler.back().get() + 1),
                         .rlim_max = original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    for (auto& client : clients) {
        (void)::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    const auto cpuBefore = processCpuTime();
    std::this_thread::sleep_for(500ms);
    const auto cpuUsed = processCpuTime() - cpuBefore;
    filler.resize(filler.size() - 50); // descriptors free again
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_LT(cpuUsed, 150ms) << "no busy loop at the descriptor limit";
    ASSERT_EQ(::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(writeAll(probe.get(), requestFrame(FrameKind::RequestExpectingReply, 4,
                                                   "echoText:reply:", {ValueType::string()}, {text("back")}))
                    .hasValue());
    EXPECT_EQ(replyIds(probe.get(), 1), std::vector<std::uint64_t>{4})
        << "served again once descriptors free up";
}

// A record whose decoding throws what a hostile archive can make a decoder throw.
class ThrowingRecord final : public Object, public SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "SampleRecord";
    explicit ThrowingRecord(std::string what) : m_what(std::move(what)) {}
    [[nodiscard]] static bool supportsSecureCoding() { return true; }
    [[nodiscard]] static Ref<Object> initWithCoder(KeyedUnarchiver& coder) {
        auto name = coder.decodeObjectOfClass<String>("name");
        const std::string what = name ? std::string(name->utf8()) : "";
        if (what == "bad_alloc") {
            throw std::bad_alloc();
        }
        if (what == "length_error") {
            throw std::length_error("vector::reserve");
        }
        if (what == "int") {
            throw 42;
        }
        return makeRef<ThrowingRecord>(what);
    }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(makeRef<String>(*String::fromUtf8(m_what)), "name");
    }
    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

private:
    std::string m_what;
};

TEST(XpcListenerAttack, WhateverDecodingThrowsDropsThatRequestOnly) {
    Service service;
    auto registry = std::make_shared<ClassRegistry>();
    ASSERT_TRUE(registerPlatformClasses(*registry).hasValue());
    ASSERT_TRUE(registry->registerClass<ThrowingRecord>().hasValue());
    auto setup = service.setup();
    setup.registry = registry;
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    for (const char* what : {"bad_alloc", "length_error", "int"}) {
        ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1,
                                                        "sendSample:", {ValueType::record("SampleRecord")},
                                                        {Ref<Object>(makeRef<ThrowingRecord>(what))}))
                        .hasValue());
    }
    ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 2, "ping", {}, {})).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1));
    EXPECT_EQ(service.invocations.all(), std::vector<std::string>{"ping"}) << "same connection, still served";
    const auto lines = service.logLines.all();
    ASSERT_EQ(lines.size(), 3U);
    // The unarchiver turns what a decoding constructor throws into its own errors; the listener's barrier
    // behind it catches whatever still escapes. Either way: one line per request, naming what happened.
    EXPECT_NE(lines[0].find("archive.limit.memory"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("vector::reserve"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("archive.exception"), std::string::npos) << lines[2];
}

TEST(XpcListenerAttack, PeerTextInLogLinesIsEscapedAndBounded) {
    Service service;
    service.start(service.setup());
    UniqueFd client = connectTo(service.listener->socketPath());
    const std::vector<std::string> selectors = {"ping\nXPC listener com.example: forged line",
                                                std::string(3'000'000, 'A'), "bell\x07 and escape\x1b[2J"};
    for (const auto& selector : selectors) {
        ASSERT_TRUE(
            writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, selector, {}, {})).hasValue());
    }
    ASSERT_TRUE(service.logLines.waitFor(selectors.size()));
    for (const auto& line : service.logLines.all()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
        EXPECT_LT(line.size(), 1200U);
    }
    EXPECT_NE(service.logLines.all()[0].find("ping\\nXPC listener"), std::string::npos)
        << service.logLines.all()[0];
}

// The interface with "ping" opened to every local user; everything else keeps the default rule.
std::shared_ptr<const RemoteInterface> interfaceWithPingOpen() {
    const std::string_view opened[] = {"ping"};
    auto made = ipc_test::testInterface()->withCallerRule(opened, CallerRule::AnyLocalUser);
    EXPECT_TRUE(made.hasValue());
    return std::make_shared<const RemoteInterface>(std::move(*made));
}

// Sends ping then echoText: as nobody and reports whether the echo was answered.
std::string asNobody(const std::string& path) {
    // Made before the fork: the child of a process whose listener threads are running allocates nothing (an
    // allocator lock held by one of them at the fork would never be let go in the child).
    auto ping = encodeFrame(FrameKind::OneWayRequest, 1, *encodePayload("ping", {}, {}));
    const ValueType string = ValueType::string();
    const Argument hello = text("hello");
    auto echo = encodeFrame(FrameKind::RequestExpectingReply, 2,
                            *encodePayload("echoText:reply:", std::span(&string, 1), std::span(&hello, 1)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    auto child = test_support::runInForkedChild([&](int out) {
        if (!becomeNobody()) {
            (void)::write(out, "no-setuid", 9);
            return;
        }
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            (void)::write(out, "no-connect", 10);
            return;
        }
        (void)writeAll(fd.get(), *ping);
        (void)writeAll(fd.get(), *echo);
        pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
        std::byte byte{};
        const bool answered = ::poll(&p, 1, 1000) == 1 && ::recv(fd.get(), &byte, 1, 0) == 1;
        (void)::write(out, answered ? "answered" : "unanswered", answered ? 8 : 10);
    });
    return child.exitedWithZero() ? child.output : "child failed";
}

TEST(XpcListenerRules, AnOperationOpenedToAllUsersIsTheOnlyOneAnotherUserReaches) {
    PublicService service;
    auto setup = service.publicSetup();
    setup.interface = interfaceWithPingOpen();
    service.start(std::move(setup));
    const std::string outcome = asNobody(service.listener->socketPath());
    ASSERT_NE(outcome, "no-setuid") << "needs root to act as another user";
    EXPECT_EQ(outcome, "unanswered");
    ASSERT_TRUE(service.invocations.waitFor(1));
    const auto received = service.all();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].selector, "ping");
    EXPECT_EQ(received[0].peer.uid, kNobody);
    EXPECT_EQ(countContaining(service.logLines.all(), "ipc.request.refused"), 1U);
}

TEST(XpcListenerRules, WithEveryOperationAtTheDefaultAnotherUserIsNotEvenAccepted) {
    PublicService service;
    auto setup = service.publicSetup();
    setup.limits.logInterval = 100ms;
    service.start(std::move(setup));
    const std::string outcome = asNobody(service.listener->socketPath());
    ASSERT_NE(outcome, "no-setuid");
    EXPECT_EQ(outcome, "unanswered");
    ASSERT_TRUE(service.logLines.waitFor(1));
    EXPECT_EQ(countContaining(service.logLines.all(), "refused 1 connection of uid 65534"), 1U);
    EXPECT_TRUE(service.invocations.all().empty());
}

TEST(XpcListenerRules, APerConnectionHandlerIsMadeFromTheCallersIdentity) {
    Service service;
    auto setup = service.setup();
    setup.onInvocation = nullptr;
    std::mutex mutex;
    std::vector<CallerIdentity> made;
    setup.makeSessionHandler = [&](const CallerIdentity& caller) -> std::function<void(Invocation)> {
        {
            const std::lock_guard lock(mutex);
            made.push_back(caller);
        }
        return [&service, caller](Invocation invocation) {
            EXPECT_EQ(invocation.caller().pid(), caller.pid());
            service.invocations.add(invocation.selector());
        };
    };
    service.start(std::move(setup));
    for (int connection = 0; connection < 2; ++connection) {
        UniqueFd client = connectTo(service.listener->socketPath());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(
                writeAll(client.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
        }
        ASSERT_TRUE(service.invocations.waitFor(static_cast<std::size_t>(3 * (connection + 1))));
    }
    const std::lock_guard lock(mutex);
    ASSERT_EQ(made.size(), 2U) << "one handler per connection";
    for (const auto& caller : made) {
        EXPECT_EQ(caller.pid(), ::getpid());
        EXPECT_EQ(caller.uid(), ::geteuid());
        ASSERT_GE(caller.pidfd(), 0) << "this kernel gives a pidfd";
        // The pidfd names this very process.
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(caller.pidfd()));
        const std::string text((std::istreambuf_iterator<char>(info)), {});
        EXPECT_NE(text.find("Pid:\t" + std::to_string(::getpid())), std::string::npos) << text;
    }
}

TEST(XpcListenerSetup, NeverFollowsALinkInPlaceOfItsDirectory) {
    Service service;
    const std::string real = service.tmp.str() + "/elsewhere";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (service.dirs.userRuntimeDir + "/xpc").c_str()), 0);
    auto refused = XpcListener::create(service.setup());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.listen.directory");
    EXPECT_TRUE(std::filesystem::is_empty(real)) << "nothing made through the link";
}

} // namespace
