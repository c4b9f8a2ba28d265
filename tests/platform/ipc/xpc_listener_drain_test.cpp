// The orderly stop, through real sockets: who is waited for, what the close of a connection may still find in
// it, and the time limits of both.
#include "listener_test_support.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/xpc_listener.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace platform;
using namespace platform::ipc;
using namespace listener_test;
using namespace std::chrono_literals;

std::vector<std::byte> ping(std::uint64_t id) {
    return requestFrame(FrameKind::OneWayRequest, id, "ping", {}, {});
}

std::vector<std::byte> countWithReply(std::uint64_t id) {
    return requestFrame(FrameKind::RequestExpectingReply, id, "countWithReply:", {}, {});
}

// A service whose countWithReply: is answered at once, or after `delay` from the service's own thread.
struct AnsweringService : Service {
    std::chrono::milliseconds delay{0};
    std::vector<std::thread> answering;

    ~AnsweringService() {
        listener.reset();
        for (auto& thread : answering) {
            thread.join();
        }
    }

    ListenerSetup answeringSetup() {
        auto s = setup();
        s.onInvocation = [this](Invocation invocation) {
            invocations.add(invocation.selector());
            if (!invocation.expectsReply()) {
                return;
            }
            const auto answer = [invocation] {
                (void)invocation.reply(std::vector<Argument>{std::int64_t{1}, std::int32_t{2}});
            };
            if (delay == 0ms) {
                answer();
                return;
            }
            const std::lock_guard lock(mutex);
            answering.emplace_back([answer, wait = delay] {
                std::this_thread::sleep_for(wait);
                answer();
            });
        };
        return s;
    }
};

// Connects a client and makes sure the listener has accepted it before anything else happens: a second
// client behind it in the backlog is served, and closes.
UniqueFd connectAccepted(Service& service) {
    UniqueFd client = connectTo(service.listener->socketPath());
    const std::size_t seen = service.invocations.all().size();
    {
        const UniqueFd marker = connectTo(service.listener->socketPath());
        EXPECT_TRUE(writeAll(marker.get(), ping(999)).hasValue());
    }
    EXPECT_TRUE(service.invocations.waitFor(seen + 1));
    return client;
}

// Whether the peer has ended the stream (or reset it) within `timeout`, consuming what it reads.
bool endsWithin(int fd, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::byte buffer[256];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        if (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0) {
            return true;
        }
    }
}

// A client accepted before the stop that writes its request only once the drain has visibly begun (another
// client, idle after its request, has been let go): the drain waited for it and serves it.
TEST(XpcListenerDrain, WaitsForAnAcceptedClientThatHasNotWrittenYet) {
    AnsweringService service;
    service.start(service.answeringSetup());
    UniqueFd between = connectAccepted(service);
    ASSERT_TRUE(writeAll(between.get(), ping(1)).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(2));
    UniqueFd silent = connectAccepted(service);

    auto drained = std::async(std::launch::async, [&] { return service.listener->stopAndDrain(5s); });
    ASSERT_TRUE(endsWithin(between.get(), 3s)) << "a client idle after its request is let go";
    ASSERT_EQ(drained.wait_for(50ms), std::future_status::timeout) << "the silent client is waited for";
    ASSERT_TRUE(writeAll(silent.get(), countWithReply(7)).hasValue());
    EXPECT_EQ(replyIds(silent.get(), 1), std::vector<std::uint64_t>{7});
    EXPECT_TRUE(drained.get());
    EXPECT_TRUE(endsWithin(silent.get(), 3s));
}

// What a client that never completes a request costs the drain, and what stopAndDrain then reports.
TEST(XpcListenerDrain, AClientThatSendsNoWholeRequestHoldsTheDrainAtMostTheGrace) {
    struct Case {
        const char* what;
        std::size_t bytesWritten; // of a countWithReply: frame
        bool hangsUp;
        bool longerThanGrace;
        bool nothingLost;
    };
    const std::vector<Case> cases = {
        {"connects and hangs up", 0, true, false, true},
        {"connects and stays silent", 0, false, true, true},
        {"writes part of a frame and hangs up", 10, true, false, true},
        {"writes part of a frame and stays", 10, false, true, false},
    };
    constexpr auto grace = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringService service;
        auto setup = service.answeringSetup();
        setup.limits.serveAfterGrace = 0ms;
        service.start(std::move(setup));
        UniqueFd client = connectAccepted(service);
        const auto frame = countWithReply(1);
        ASSERT_TRUE(writeAll(client.get(), std::span(frame).first(c.bytesWritten)).hasValue());
        if (c.hangsUp) {
            ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0);
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(service.listener->stopAndDrain(grace), c.nothingLost);
        const auto took = std::chrono::steady_clock::now() - started;
        if (c.longerThanGrace) {
            EXPECT_GE(took, grace - 20ms);
        } else {
            EXPECT_LT(took, grace);
        }
        EXPECT_LT(took, grace + 2s);
        EXPECT_TRUE(endsWithin(client.get(), 1s));
        if (!c.hangsUp) {
            const auto rest = std::span(frame).subspan(c.bytesWritten);
            EXPECT_EQ(writeAll(client.get(), rest).error().code, "ipc.send.closed")
                << "the client's own write tells it the service is gone";
        }
        EXPECT_EQ(service.invocations.all().size(), 1U) << "only the marker client was served";
    }
}

// True once the listening socket `managerCopy` shares with the listener has no connection left to accept.
bool backlogEmpties(int managerCopy) {
    for (int tries = 0; tries < 5000; ++tries) {
        pollfd p{.fd = managerCopy, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A connection still waiting for a session slot when the grace runs out, behind a client whose request
// outlasts even serveAfterGrace, is read and served before it is closed, not closed unread.
TEST(XpcListenerDrain, ServesAConnectionStillWaitingForASlotWhenTheGraceRunsOut) {
    AnsweringService service;
    service.delay = 1500ms;
    const std::string path = service.tmp.str() + "/activated.sock";
    const UniqueFd managerCopy = listeningSocketAt(path);
    auto setup = service.answeringSetup();
    setup.listeningSocket = UniqueFd(::fcntl(managerCopy.get(), F_DUPFD_CLOEXEC, 0));
    setup.limits.maxSessionsPerUser = 1;
    setup.limits.serveAfterGrace = 500ms;
    service.start(std::move(setup));
    const UniqueFd slow = connectTo(path);
    ASSERT_TRUE(writeAll(slow.get(), countWithReply(1)).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1));
    {
        const UniqueFd oneShot = connectTo(path);
        ASSERT_TRUE(writeAll(oneShot.get(), ping(3)).hasValue());
    }
    ASSERT_TRUE(backlogEmpties(managerCopy.get())) << "accepted, to wait behind the slow client";
    EXPECT_FALSE(service.listener->stopAndDrain(100ms)) << "the slow request is unfinished";
    EXPECT_EQ(service.invocations.all(), (std::vector<std::string>{"countWithReply:", "ping"}));
}

// On a socket of its own, clients still in the backlog when the stop comes (the listener has stopped
// accepting: its waiting room is full) are taken in and served, not reset with the socket; a client
// connecting after the stop is refused, and knows it.
TEST(XpcListenerDrain, TakesInTheBacklogOfASocketOfItsOwn) {
    AnsweringService service;
    auto setup = service.answeringSetup();
    setup.limits.maxSessions = 1;
    setup.limits.drainSilentClientWait = 20ms;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    const UniqueFd silent = connectTo(path); // holds the only session slot
    std::vector<UniqueFd> oneShots;
    for (std::uint64_t id = 1; id <= 2; ++id) {
        oneShots.push_back(connectTo(path)); // waiting for a slot, or still in the backlog at the stop
        ASSERT_TRUE(writeAll(oneShots.back().get(), ping(id)).hasValue());
    }
    EXPECT_TRUE(service.listener->stopAndDrain(1s));
    EXPECT_EQ(service.invocations.all(), (std::vector<std::string>{"ping", "ping"}));
    UniqueFd late(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_NE(::connect(late.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A slow handler of a request read before the grace ran out: it gets serveAfterGrace more, or nothing more.
TEST(XpcListenerDrain, ServesWhatWasReadForServeAfterGraceOnceTheGraceIsSpent) {
    for (const auto serveAfterGrace : {0ms, 2000ms}) {
        SCOPED_TRACE(serveAfterGrace.count());
        AnsweringService service;
        service.delay = 300ms;
        auto setup = service.answeringSetup();
        setup.limits.serveAfterGrace = serveAfterGrace;
        service.start(std::move(setup));
        UniqueFd client = connectTo(service.listener->socketPath());
        ASSERT_TRUE(writeAll(client.get(), countWithReply(4)).hasValue());
        ASSERT_TRUE(service.invocations.waitFor(1));
        const bool finished = service.listener->stopAndDrain(50ms);
        if (serveAfterGrace == 0ms) {
            EXPECT_FALSE(finished);
            EXPECT_TRUE(replyIds(client.get(), 1).empty()) << "closed before the answer";
        } else {
            EXPECT_TRUE(finished);
            EXPECT_EQ(replyIds(client.get(), 1), std::vector<std::uint64_t>{4});
        }
        EXPECT_TRUE(endsWithin(client.get(), 3s));
    }
}

// Clients write right while the drain lets them go. Whatever a client's write took in was served (and
// answered, where it expects an answer); a write the service will not read fails in the client. Repeated,
// with the writes spread over the moment of the close, so that the race shows if it is there.
TEST(XpcListenerDrain, EveryRequestAWriteTookInIsServedWhileTheDrainClosesConnections) {
    constexpr int kRounds = 40;
    std::mt19937 random(20270104);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        AnsweringService service;
        service.start(service.answeringSetup());
        const std::size_t marker = 1;
        // A client between calls, writing on, and a one-shot client connecting late and writing once.
        UniqueFd steady = connectAccepted(service);
        ASSERT_TRUE(writeAll(steady.get(), ping(1)).hasValue());
        ASSERT_TRUE(service.invocations.waitFor(marker + 1));
        UniqueFd oneShot = connectAccepted(service);
        const auto pause = std::chrono::microseconds(20 + random() % 300);
        std::atomic<std::size_t> tookIn{1};
        std::atomic<bool> oneShotTookIn{false};
        std::promise<void> drainStarted;
        auto started = drainStarted.get_future().share();
        // When the first write lands, spun rather than slept: the moment of the close is narrower than a
        // sleep's least delay.
        const auto lead = std::chrono::microseconds(random() % 80);
        std::thread writer([&] {
            started.wait();
            for (const auto until = std::chrono::steady_clock::now() + lead;
                 std::chrono::steady_clock::now() < until;) {
            }
            for (std::uint64_t id = 2; writeAll(steady.get(), ping(id)).hasValue(); ++id) {
                tookIn.fetch_add(1);
                std::this_thread::sleep_for(pause);
            }
        });
        std::thread late([&] {
            started.wait();
            std::this_thread::sleep_for(pause * 3);
            oneShotTookIn = writeAll(oneShot.get(), countWithReply(9)).hasValue();
        });
        auto drained = std::async(std::launch::async, [&] {
            drainStarted.set_value();
            return service.listener->stopAndDrain(3s);
        });
        EXPECT_TRUE(drained.get());
        writer.join();
        late.join();
        const std::size_t expected = marker * 2 + tookIn.load() + (oneShotTookIn ? 1 : 0);
        EXPECT_EQ(service.invocations.all().size(), expected);
        if (oneShotTookIn) {
            EXPECT_EQ(replyIds(oneShot.get(), 1), std::vector<std::uint64_t>{9});
        }
    }
}

} // namespace
