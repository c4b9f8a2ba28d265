// The listener's threads taking turns at the sockets: each client's requests still run one at a time and in
// order, a handler that blocks holds up neither the sockets nor the other clients, stops wait for a handler
// run by the thread that read its request, and a handler that throws costs the service no thread.
#include "ipc_test_support.h"
#include "listener_test_support.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace listener_test;
using namespace std::chrono_literals;

// Holds handlers until the test lets them go; one that was never let go gives up after a while, so that a
// fault shows as a failed expectation rather than a hung test.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [this] { return m_open; });
    }
    [[nodiscard]] bool isOpen() {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

std::vector<std::byte> echoFrame(std::uint64_t id, const std::string& what) {
    return requestFrame(FrameKind::RequestExpectingReply, id, "echoText:reply:", {ValueType::string()},
                        {text(what)});
}

// True when the request is answered on this connection.
bool echoAnswered(int fd, std::uint64_t id) {
    return writeAll(fd, echoFrame(id, "hello")).hasValue() &&
           replyIds(fd, 1) == std::vector<std::uint64_t>{id};
}

// What one session's handler saw.
struct SessionRecord {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
};

// Run with threads that sleep as soon as they are idle, with the default spin, and with a spin so long that
// the leader nearly always finds a thread spinning and hands it the request instead of stepping down.
class XpcListenerThreadsSpinning : public testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(XpcListenerThreadsSpinning, EachClientsRequestsRunOneAtATimeInOrderWhileThreadsTakeTurns) {
    Service service;
    auto setup = service.setup();
    setup.onInvocation = nullptr;
    // Few threads, so that requests are run by whichever thread read them, queued behind a running one,
    // and left for a free thread when none can take over the sockets.
    setup.limits.handlerThreads = 2;
    setup.limits.spinBeforeSleep = GetParam();
    std::mutex recordsMutex;
    std::vector<std::shared_ptr<SessionRecord>> records;
    setup.makeSessionHandler = [&](const CallerIdentity&) -> std::function<void(Invocation)> {
        auto record = std::make_shared<SessionRecord>();
        {
            const std::lock_guard lock(recordsMutex);
            records.push_back(record);
        }
        return [record](Invocation invocation) {
            if (record->running.fetch_add(1) != 0) {
                record->overlapped = true;
            }
            const std::string what = ipc_test::textOf(invocation.arguments()[0]);
            std::size_t count = 0;
            {
                const std::lock_guard lock(record->mutex);
                record->texts.push_back(what);
                count = record->texts.size();
            }
            if (count % 7 == 0) {
                std::this_thread::sleep_for(1ms); // long enough for the next frames to find it busy
            }
            record->running.fetch_sub(1);
            (void)invocation.reply(std::vector<Argument>{text(what)});
        };
    };
    service.start(std::move(setup));
    constexpr int kClients = 4;
    constexpr std::uint64_t kRequests = 150;
    std::vector<std::vector<std::uint64_t>> answered(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            UniqueFd fd = connectTo(service.listener->socketPath());
            // In bursts, so that frames arrive while the session's earlier requests still run.
            for (std::uint64_t id = 1; id <= kRequests; id += 10) {
                std::vector<std::byte> burst;
                for (std::uint64_t i = id; i < id + 10 && i <= kRequests; ++i) {
                    const auto frame = echoFrame(i, std::to_string(client) + ":" + std::to_string(i));
                    burst.insert(burst.end(), frame.begin(), frame.end());
                }
                ASSERT_TRUE(writeAll(fd.get(), burst).hasValue());
            }
            answered[static_cast<std::size_t>(client)] = replyIds(fd.get(), kRequests);
        });
    }
    for (auto& thread : clients) {
        thread.join();
    }
    std::vector<std::uint64_t> inOrder(kRequests);
    for (std::uint64_t i = 0; i < kRequests; ++i) {
        inOrder[i] = i + 1;
    }
    for (const auto& ids : answered) {
        EXPECT_EQ(ids, inOrder) << "answered in the order sent";
    }
    const std::lock_guard lock(recordsMutex);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kClients)) << "one handler per connection";
    for (const auto& record : records) {
        EXPECT_FALSE(record->overlapped) << "two requests of one client ran at once";
        const std::lock_guard recordLock(record->mutex);
        ASSERT_EQ(record->texts.size(), kRequests);
        const std::string client = record->texts[0].substr(0, record->texts[0].find(':'));
        for (std::uint64_t i = 0; i < kRequests; ++i) {
            EXPECT_EQ(record->texts[i], client + ":" + std::to_string(i + 1))
                << "a session's handler sees its own client's requests, in order";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SpinBeforeSleep, XpcListenerThreadsSpinning,
                         testing::Values(std::chrono::microseconds{0}, ListenerLimits{}.spinBeforeSleep,
                                         std::chrono::microseconds{20'000}));

// A listener whose "ping" handler blocks until the gate opens.
struct BlockingService : Service {
    Gate gate;
    ~BlockingService() {
        gate.open();
        listener.reset();
    }
    ListenerSetup blockingSetup(std::size_t handlerThreads) {
        auto s = setup();
        auto recording = s.onInvocation;
        s.onInvocation = [this, recording](Invocation invocation) {
            if (invocation.selector() == "ping") {
                (void)gate.wait();
            }
            recording(std::move(invocation));
        };
        s.limits.handlerThreads = handlerThreads;
        return s;
    }
};

TEST(XpcListenerThreads, AHandlerThatBlocksHoldsUpNoOtherClient) {
    BlockingService service;
    service.start(service.blockingSetup(2));
    UniqueFd blocked = connectTo(service.listener->socketPath());
    ASSERT_TRUE(
        writeAll(blocked.get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {})).hasValue());
    std::this_thread::sleep_for(50ms);
    // Each round trip needs the thread that read it to hand the sockets to the one other free thread.
    UniqueFd other = connectTo(service.listener->socketPath());
    for (std::uint64_t id = 1; id <= 20; ++id) {
        ASSERT_TRUE(echoAnswered(other.get(), id)) << "round trip " << id;
    }
    EXPECT_TRUE(echoAnswered(connectTo(service.listener->socketPath()).get(), 99)) << "a new client too";
    ASSERT_TRUE(service.invocations.waitFor(21));
    EXPECT_EQ(service.invocations.all().size(), 21U) << "the blocked request has not finished meanwhile";
    service.gate.open();
    ASSERT_TRUE(service.invocations.waitFor(22));
    EXPECT_EQ(service.invocations.all().back(), "ping");
}

TEST(XpcListenerThreads, WithEveryHandlerThreadBusyTheSocketsAreStillServed) {
    BlockingService service;
    auto setup = service.blockingSetup(1);
    setup.limits.frameDeadline = 300ms;
    service.start(std::move(setup));
    const std::string path = service.listener->socketPath();
    // A reply too large for the socket: the rest waits in the listener for the client to read it.
    UniqueFd reader = connectTo(path);
    ASSERT_TRUE(writeAll(reader.get(), echoFrame(1, std::string(1'000'000, 'x'))).hasValue());
    ASSERT_TRUE(service.invocations.waitFor(1));
    // The first holds the only handler thread; the second is read by the thread that then leads, which
    // must not run it itself: nobody would be left to watch the sockets.
    std::vector<UniqueFd> blocked;
    for (int i = 0; i < 2; ++i) {
        blocked.push_back(connectTo(path));
        ASSERT_TRUE(writeAll(blocked.back().get(), requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {}))
                        .hasValue());
        std::this_thread::sleep_for(50ms);
    }

    EXPECT_EQ(replyIds(reader.get(), 1), std::vector<std::uint64_t>{1}) << "queued reply bytes still go";
    UniqueFd parked = connectTo(path);
    const auto frame = echoFrame(2, "half");
    ASSERT_TRUE(writeAll(parked.get(), std::span(frame).first(10)).hasValue());
    EXPECT_TRUE(closedByPeer(parked.get())) << "deadlines still hold";
    UniqueFd waiting = connectTo(path);
    ASSERT_TRUE(writeAll(waiting.get(), echoFrame(3, "later")).hasValue());
    EXPECT_FALSE(service.gate.isOpen());
    EXPECT_EQ(service.invocations.all().size(), 1U)
        << "nothing else ran while the only handler thread was held";

    service.gate.open();
    EXPECT_EQ(replyIds(waiting.get(), 1), std::vector<std::uint64_t>{3}) << "read meanwhile, run once free";
    EXPECT_TRUE(service.invocations.waitFor(4));
}

enum class Stop { DrainInTime, DrainPastGrace, Destroy };

TEST(XpcListenerThreads, StopsWaitForAHandlerRunByTheThreadThatReadItsRequest) {
    for (const Stop stop : {Stop::DrainInTime, Stop::DrainPastGrace, Stop::Destroy}) {
        SCOPED_TRACE(static_cast<int>(stop));
        Gate gate;
        Events replies;
        Service service;
        auto setup = service.setup();
        setup.onInvocation = [&](Invocation invocation) {
            service.invocations.add(invocation.selector());
            (void)gate.wait();
            auto replied = invocation.reply(std::vector<Argument>{std::int64_t{1}, std::int32_t{2}});
            replies.add(replied ? "sent" : replied.error().code);
        };
        service.start(std::move(setup));
        UniqueFd client = connectTo(service.listener->socketPath());
        ASSERT_TRUE(writeAll(client.get(),
                             requestFrame(FrameKind::RequestExpectingReply, 5, "countWithReply:", {}, {}))
                        .hasValue());
        ASSERT_TRUE(
            service.invocations.waitFor(1)); // the first request of an idle listener: its reader runs it

        switch (stop) {
        case Stop::DrainInTime: {
            std::thread letGo([&gate] {
                std::this_thread::sleep_for(200ms);
                gate.open();
            });
            EXPECT_TRUE(service.listener->stopAndDrain(10s));
            letGo.join();
            EXPECT_EQ(replies.all(), std::vector<std::string>{"sent"});
            EXPECT_EQ(replyIds(client.get(), 1), std::vector<std::uint64_t>{5});
            break;
        }
        case Stop::DrainPastGrace:
            EXPECT_FALSE(service.listener->stopAndDrain(200ms));
            EXPECT_TRUE(closedByPeer(client.get()));
            gate.open();
            ASSERT_TRUE(replies.waitFor(1));
            EXPECT_EQ(replies.all(), std::vector<std::string>{"ipc.reply.closed"});
            break;
        case Stop::Destroy: {
            std::thread destroying([&service] { service.listener.reset(); });
            EXPECT_TRUE(closedByPeer(client.get())) << "disconnected before the handler is done";
            EXPECT_TRUE(replies.all().empty());
            gate.open();
            destroying.join(); // returns only once the handler has
            EXPECT_EQ(replies.all(), std::vector<std::string>{"ipc.reply.closed"});
            break;
        }
        }
        gate.open();
        service.listener.reset();
    }
}

TEST(XpcListenerThreads, AHandlerThatThrowsCostsNoThreadAndNoOrder) {
    Service service;
    auto setup = service.setup();
    auto recording = setup.onInvocation;
    auto thrown = std::make_shared<std::atomic<int>>(0);
    setup.onInvocation = [recording, thrown](Invocation invocation) {
        const std::string selector = invocation.selector();
        recording(std::move(invocation));
        if (selector == "ping") {
            if (thrown->fetch_add(1) % 2 == 0) {
                throw std::runtime_error("ping refused");
            }
            throw 7; // not even an exception class
        }
    };
    setup.limits.handlerThreads = 1; // both threads run throwing handlers, as reader and as helper
    service.start(std::move(setup));
    UniqueFd client = connectTo(service.listener->socketPath());
    std::vector<std::byte> burst;
    for (std::uint64_t id = 1; id <= 10; ++id) {
        const auto ping = requestFrame(FrameKind::OneWayRequest, id, "ping", {}, {});
        burst.insert(burst.end(), ping.begin(), ping.end());
    }
    const auto echo = echoFrame(11, "after");
    burst.insert(burst.end(), echo.begin(), echo.end());
    ASSERT_TRUE(writeAll(client.get(), burst).hasValue());
    EXPECT_EQ(replyIds(client.get(), 1), std::vector<std::uint64_t>{11}) << "same client, after its failures";
    for (std::uint64_t id = 20; id < 30; ++id) {
        ASSERT_TRUE(echoAnswered(connectTo(service.listener->socketPath()).get(), id)) << "other clients too";
    }
    const auto lines = service.logLines.all();
    const auto failed = std::ranges::count_if(lines, [](const std::string& line) {
        return line.find("ping: the handler failed") != std::string::npos;
    });
    const auto named = std::ranges::count_if(
        lines, [](const std::string& line) { return line.find("ping refused") != std::string::npos; });
    EXPECT_EQ(failed, 10);
    EXPECT_EQ(named, 5);
    EXPECT_TRUE(service.listener->stopAndDrain(5s)) << "the thread that threw still takes its turn";
}

TEST(XpcListenerThreads, ClientsThatHangUpPastTheOutstandingCapHaveEveryRequestRun) {
    Service service;
    auto setup = service.setup();
    // A small cap, so that most frames wait in the listener, read but held back, when the client hangs up;
    // and several clients, so that the leader's role moves between rounds while they do.
    setup.limits.maxOutstandingPerSession = 4;
    std::atomic<std::size_t> pings{0};
    setup.onInvocation = [&pings](Invocation invocation) {
        if (invocation.selector() == "ping") {
            pings.fetch_add(1);
        }
    };
    service.start(std::move(setup));
    constexpr int kClients = 8;
    constexpr int kRounds = 5;
    constexpr std::size_t kRequests = 300;
    const auto ping = requestFrame(FrameKind::OneWayRequest, 1, "ping", {}, {});
    std::vector<std::byte> burst;
    for (std::size_t i = 0; i < kRequests; ++i) {
        burst.insert(burst.end(), ping.begin(), ping.end());
    }
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<std::thread> clients;
        for (int client = 0; client < kClients; ++client) {
            clients.emplace_back([&] {
                UniqueFd fd = connectTo(service.listener->socketPath());
                EXPECT_TRUE(writeAll(fd.get(), burst).hasValue()); // then closes at once
            });
        }
        for (auto& thread : clients) {
            thread.join();
        }
        const std::size_t expected = static_cast<std::size_t>(round * kClients) * kRequests;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pings.load() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(pings.load(), expected) << "round " << round;
    }
}

} // namespace
