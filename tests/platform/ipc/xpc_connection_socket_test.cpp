// The connection over real Unix sockets in a temporary directory: connect failures, the peer check, a service
// that goes away, large requests nobody reads yet, and handler calls still due when the process exits.
#include "ipc_test_support.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/unix_socket_transport.h"
#include "platform/ipc/xpc_connection.h"
#include "tests/support/forked_child.h"
#include "tests/support/thread_count.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using namespace platform::ipc;
using ipc_test::Events;
using ipc_test::text;

constexpr const char* kName = "com.example.socket-test";
constexpr const char* kScript = "runScriptWithReferenceID:script:report:";

// A private runtime directory (0700, ours) under a temporary base, so per-user names resolve there.
struct Layout {
    ipc_test::TempDir tmp;
    ServiceDirectories dirs;

    Layout() {
        const auto runtime = tmp.path() / "runtime";
        EXPECT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(runtime.c_str(), 0700), 0);
        EXPECT_EQ(::mkdir((runtime / "xpc").c_str(), 0700), 0);
        dirs = ServiceDirectories::underBase(tmp.str(), runtime.string());
    }
    [[nodiscard]] std::string userPath() const { return dirs.userRuntimeDir + "/xpc/" + kName; }
};

UniqueFd listenAt(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    EXPECT_EQ(::listen(fd.get(), 8), 0);
    return fd;
}

// Reads the next whole frame from a connected socket, or fails after a few seconds. Bytes of later frames
// stay in `assembler`.
std::optional<Frame> readFrame(int fd, FrameAssembler& assembler) {
    if (auto frame = assembler.nextFrame()) {
        return frame;
    }
    std::vector<std::byte> chunk(64 * 1024);
    for (;;) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 10000) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0 || !assembler.append(std::span(chunk).first(static_cast<std::size_t>(n))).hasValue()) {
            return std::nullopt;
        }
        if (auto frame = assembler.nextFrame()) {
            return frame;
        }
    }
}

struct Client {
    Events events;
    Ref<XpcConnection> connection;
    std::thread::id caller = std::this_thread::get_id();

    // `spinBeforeSleep`: the transport's, else the default one's.
    Client(const ServiceDirectories& dirs, std::uint64_t options,
           std::optional<std::chrono::microseconds> spinBeforeSleep = std::nullopt)
        : Client(dirs, options,
                 spinBeforeSleep
                     ? std::optional(UnixSocketTransportOptions{.spinBeforeSleep = *spinBeforeSleep})
                     : std::nullopt) {}
    // `transport`: the transport's options, else the default transport.
    Client(const ServiceDirectories& dirs, std::uint64_t options,
           std::optional<UnixSocketTransportOptions> transport) {
        ConnectionSetup setup;
        setup.directories = dirs;
        setup.registry = ipc_test::testRegistry();
        if (transport) {
            setup.transport = std::make_unique<UnixSocketTransport>(*transport);
        }
        connection = XpcConnection::create(kName, options, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInvalidationHandler([this] { record("invalidated"); });
        connection->setInterruptionHandler([this] { record("interrupted"); });
        connection->resume();
    }
    ~Client() {
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        connection->invalidate();
        connection->drainQueue();
    }
    void record(const std::string& event) {
        events.add(event +
                   (connection->isOnQueue() && std::this_thread::get_id() != caller ? "" : " OFF-QUEUE"));
    }
    Ref<RemoteProxy> proxy() {
        return connection->remoteObjectProxyWithErrorHandler([this](const XpcError& error) {
            record(error.code() == XpcErrorCode::ConnectionInvalid ? "error invalid" : "error interrupted");
            lastDebug = error.debugDescription();
        });
    }
    void send(std::string_view ref = "ref", std::string_view body = "body") {
        const std::vector<Argument> args{text(ref), text(body), true};
        ASSERT_TRUE(proxy()->send(kScript, args).hasValue());
    }
    std::string lastDebug;
};

TEST(XpcConnectionSocket, NoServiceGivesInvalidThenInvalidationOnTheQueue) {
    Layout layout;
    Client client(layout.dirs, 0);
    client.send();
    ASSERT_TRUE(client.events.waitFor(2));
    EXPECT_EQ(client.events.all(), (std::vector<std::string>{"error invalid", "invalidated"}));
    EXPECT_NE(client.lastDebug.find("ipc.connect.no-socket"), std::string::npos) << client.lastDebug;
}

TEST(XpcConnectionSocket, AStaleSocketFileGivesInvalidThenInvalidation) {
    Layout layout;
    { UniqueFd gone = listenAt(layout.userPath()); } // closed: the file stays, nobody listens
    struct stat info {};
    ASSERT_EQ(::lstat(layout.userPath().c_str(), &info), 0);
    ASSERT_TRUE(S_ISSOCK(info.st_mode));
    Client client(layout.dirs, 0);
    client.send();
    ASSERT_TRUE(client.events.waitFor(2));
    EXPECT_EQ(client.events.all(), (std::vector<std::string>{"error invalid", "invalidated"}));
    EXPECT_NE(client.lastDebug.find("ipc.connect.refused"), std::string::npos) << client.lastDebug;
}

// A service listening as another user (the kernel records the uid at listen()) must not get a single byte,
// whether the name is privileged (root required) or per-user (the caller's uid required).
TEST(XpcConnectionSocket, AServiceRunningAsTheWrongUserGetsZeroBytes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as uid 65534";
    }
    for (const std::uint64_t options : {XpcConnection::kPrivileged, std::uint64_t{0}}) {
        Layout layout;
        const std::string dir =
            options != 0 ? layout.dirs.privilegedDir : layout.dirs.userRuntimeDir + "/xpc";
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + kName;
        int ready[2] = {-1, -1};
        int result[2] = {-1, -1};
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(result), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
                ::_exit(2);
            }
            (void)::write(ready[1], "r", 1);
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            long total = -1;
            if (::poll(&p, 1, 10000) == 1) {
                const int client = ::accept(fd, nullptr, nullptr);
                total = 0;
                char buffer[4096];
                pollfd c{.fd = client, .events = POLLIN, .revents = 0};
                while (::poll(&c, 1, 10000) == 1) {
                    const ssize_t n = ::read(client, buffer, sizeof(buffer));
                    if (n <= 0) {
                        break;
                    }
                    total += n;
                }
            }
            const std::string report = std::to_string(total);
            (void)::write(result[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(result[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the child could not listen as uid 65534";
        {
            Client client(layout.dirs, options);
            client.send();
            ASSERT_TRUE(client.events.waitFor(2));
            EXPECT_EQ(client.events.all(), (std::vector<std::string>{"error invalid", "invalidated"}));
            EXPECT_NE(client.lastDebug.find("ipc.peer.uid"), std::string::npos) << client.lastDebug;
        } // the client's socket closes here: the child sees the end of the stream
        char buffer[32] = {};
        const ssize_t n = ::read(result[0], buffer, sizeof(buffer) - 1);
        ASSERT_GT(n, 0);
        EXPECT_STREQ(buffer, "0") << "bytes the wrong service received (options " << options << ")";
        ::close(ready[0]);
        ::close(result[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
}

TEST(XpcConnectionSocket, AServiceClosingBeforeReadingInterruptsAndTheNextSendConnectsAgain) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    Client client(layout.dirs, 0);
    client.send("lost");
    {
        UniqueFd first(::accept(listener.get(), nullptr, nullptr)); // and closed unread
    }
    ASSERT_TRUE(client.events.waitFor(1));
    // Whether the write itself saw the close is a race; the interruption is not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto all = client.events.all();
        if (std::find(all.begin(), all.end(), "interrupted") != all.end()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client.connection->drainQueue();
    auto events = client.events.all();
    EXPECT_EQ(std::count(events.begin(), events.end(), "interrupted"), 1);
    for (const auto& e : events) {
        EXPECT_TRUE(e == "interrupted" || e == "error interrupted") << e;
    }
    EXPECT_EQ(events.back(), "interrupted");

    client.send("second");
    UniqueFd second(::accept(listener.get(), nullptr, nullptr));
    FrameAssembler assembler;
    auto frame = readFrame(second.get(), assembler);
    ASSERT_TRUE(frame.has_value()) << "the next send connects again";
    auto payload = decodePayload(
        frame->payload,
        [](std::string_view) -> const std::vector<ValueType>* {
            static const std::vector<ValueType> types{ValueType::string(), ValueType::string(),
                                                      ValueType::boolean()};
            return &types;
        },
        *ipc_test::testRegistry());
    ASSERT_TRUE(payload.hasValue());
    EXPECT_EQ(ipc_test::textOf(payload->arguments[0]), "second");
}

// The largest request the helper sends: two 131,071-byte texts. With one non-ASCII character each text is
// stored as UTF-16, doubling its size. The send must complete while the service has not even accepted.
TEST(XpcConnectionSocket, LargeRequestsAreWrittenWholeWithNobodyReading) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    Client client(layout.dirs, 0);
    const std::string ascii(131071, 'a');
    std::string wide(131069, 'w');
    wide += "\xc3\xa9"; // 131,071 bytes of UTF-8
    const auto started = std::chrono::steady_clock::now();
    client.send(ascii, wide);
    client.send(wide, ascii);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(4))
        << "the sends waited for the service (the send timeout is 5 s)";
    client.connection->drainQueue();
    EXPECT_TRUE(client.events.all().empty()) << "no error: both requests are in the socket";

    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    FrameAssembler assembler;
    for (const auto& [ref, body] : {std::pair{ascii, wide}, std::pair{wide, ascii}}) {
        auto frame = readFrame(accepted.get(), assembler);
        ASSERT_TRUE(frame.has_value());
        EXPECT_GT(frame->payload.size(), 131071U * 3);
        auto payload = decodePayload(
            frame->payload,
            [](std::string_view) -> const std::vector<ValueType>* {
                static const std::vector<ValueType> types{ValueType::string(), ValueType::string(),
                                                          ValueType::boolean()};
                return &types;
            },
            *ipc_test::testRegistry());
        ASSERT_TRUE(payload.hasValue()) << payload.error().describe();
        EXPECT_EQ(ipc_test::textOf(payload->arguments[0]), ref);
        EXPECT_EQ(ipc_test::textOf(payload->arguments[1]), body);
    }
}

// A service that accepts nothing and reads nothing: once the socket is full, the send timeout ends the wait
// and the request is reported as interrupted instead of holding the caller.
TEST(XpcConnectionSocket, AWedgedServiceCannotHoldTheSenderLongerThanTheSendTimeout) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    ConnectionSetup setup;
    setup.directories = layout.dirs;
    setup.transport = std::make_unique<UnixSocketTransport>(UnixSocketTransportOptions{
        .sendTimeout = std::chrono::milliseconds(300), .sendBufferBytes = 64 * 1024});
    auto connection = XpcConnection::create(kName, 0, std::move(setup));
    connection->setRemoteObjectInterface(ipc_test::testInterface());
    Events events;
    connection->setInterruptionHandler([&events] { events.add("interrupted"); });
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler([&events](const XpcError& error) {
        events.add(error.code() == XpcErrorCode::ConnectionInterrupted ? "error interrupted" : "other");
    });
    const std::string big(1024 * 1024, 'x');
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 16 && events.all().empty(); ++i) {
        ASSERT_TRUE(proxy->send(kScript, std::vector<Argument>{text("r"), text(big), false}).hasValue());
        connection->drainQueue();
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(events.all(), (std::vector<std::string>{"error interrupted", "interrupted"}));
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "one timed-out send, not one per request";
    connection->setInterruptionHandler(nullptr);
    connection->invalidate();
    connection->drainQueue();
}

// A process that only sends one-way requests, as the payload helper does, pays for one thread: the reader,
// which notices a service that goes away while the connection is idle. Making and resuming the connection
// starts none, and nothing queued means no queue thread. Counted in a forked child, where no other test's
// threads run.
TEST(XpcConnectionSocket, AOneWaySenderStartsOnlyTheReaderThread) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    const auto outcome = test_support::runInForkedChild([&](int out) {
        const test_support::ThreadCounter threads;
        const auto started = [&threads] { return std::to_string(threads.started()); };
        std::string line = started();
        ConnectionSetup setup;
        setup.directories = layout.dirs;
        const Ref<XpcConnection> connection = XpcConnection::create(kName, 0, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInterruptionHandler([] {});
        connection->resume();
        line += " " + started();
        auto proxy = connection->remoteObjectProxyWithErrorHandler([](const XpcError&) {});
        line += proxy->send("ping", {}).hasValue() ? " sent" : " refused";
        line += " " + started();
        (void)::write(out, line.data(), line.size());
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, "0 0 sent 1");

    pollfd waiting{.fd = listener.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the child never connected";
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    FrameAssembler assembler;
    auto frame = readFrame(accepted.get(), assembler);
    ASSERT_TRUE(frame.has_value()) << "the request outlives its sender";
    auto payload = decodePayload(
        frame->payload,
        [](std::string_view) -> const std::vector<ValueType>* {
            static const std::vector<ValueType> none;
            return &none;
        },
        *ipc_test::testRegistry());
    ASSERT_TRUE(payload.hasValue()) << payload.error().describe();
    EXPECT_EQ(payload->selector, "ping");
}

// Answers the next countWithReply: read from `fd` with the given count; false when no such request came.
bool answerCount(int fd, FrameAssembler& assembler, std::int64_t count) {
    auto request = readFrame(fd, assembler);
    if (!request || request->header.kind != FrameKind::RequestExpectingReply) {
        return false;
    }
    const std::vector<ValueType> types{ValueType::int64(), ValueType::int32()};
    const std::vector<Argument> values{count, std::int32_t{0}};
    auto payload = encodePayload("countWithReply:", types, values);
    auto reply = payload ? encodeFrame(FrameKind::Reply, request->header.messageId, *payload)
                         : Expected<std::vector<std::byte>>(Unexpected{payload.error()});
    return reply && writeAll(fd, *reply).hasValue();
}

// A reply runs on the connection's queue (on the transport's reader when the queue is idle) and may do
// anything a handler may: send the next request, whose reply then arrives on the same reader, and finally
// invalidate and release the connection from there.
TEST(XpcConnectionSocket, AReplyHandlerMaySendInvalidateAndReleaseItsConnection) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    // Shared with the handlers: the last one may still be returning from it on the reader after the wait.
    const auto events = std::make_shared<Events>();
    {
        ConnectionSetup setup;
        setup.directories = layout.dirs;
        setup.registry = ipc_test::testRegistry();
        // From the first send on, the connection lives only in what the handlers hold.
        auto* held = new Ref<XpcConnection>(XpcConnection::create(kName, 0, std::move(setup)));
        XpcConnection* connection = held->get();
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInvalidationHandler([events] { events->add("invalidated"); });
        connection->resume();
        const std::thread::id caller = std::this_thread::get_id();
        const auto note = [events, connection, caller](const std::string& what) {
            const bool onQueue = connection->isOnQueue() && std::this_thread::get_id() != caller;
            events->add(what + (onQueue ? "" : " OFF-QUEUE"));
        };
        const auto count = [](const std::vector<Argument>& values) {
            return std::to_string(std::get<std::int64_t>(values.at(0)));
        };
        const ReplyHandler second = [note, count, held](std::vector<Argument> values) {
            note("second " + count(values));
            (*held)->invalidate();
            delete held; // the last reference: the connection goes on this thread
        };
        {
            auto proxy = connection->remoteObjectProxyWithErrorHandler(
                [events](const XpcError& error) { events->add("error " + error.debugDescription()); });
            const ReplyHandler first = [note, count, second, proxy](std::vector<Argument> values) {
                note("first " + count(values));
                note(proxy->sendWithReply("countWithReply:", {}, second).hasValue() ? "sent" : "refused");
            };
            ASSERT_TRUE(proxy->sendWithReply("countWithReply:", {}, first).hasValue());
        }
        UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        FrameAssembler assembler;
        ASSERT_TRUE(answerCount(accepted.get(), assembler, 7));
        ASSERT_TRUE(answerCount(accepted.get(), assembler, 8)) << "the handler's own request arrives";
        ASSERT_TRUE(events->waitFor(4));
    }
    EXPECT_EQ(events->all(), (std::vector<std::string>{"first 7", "sent", "second 8", "invalidated"}));
}

// The process ends right after a request that cannot be delivered: the error and invalidation handler calls
// already queued still run before it is gone, in order.
TEST(XpcConnectionSocket, HandlerCallsQueuedAtExitStillRun) {
    Layout layout;
    const auto outcome = test_support::runInForkedChild([&](int fd) {
        ConnectionSetup setup;
        setup.directories = layout.dirs;
        // Held by a static and never released, as the helper's process-wide client holds its connection.
        static Ref<XpcConnection> connection;
        connection = XpcConnection::create(kName, 0, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInvalidationHandler([fd] { (void)::write(fd, "invalidated\n", 12); });
        connection->resume();
        auto proxy = connection->remoteObjectProxyWithErrorHandler([fd](const XpcError& error) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // still running when exit begins
            const std::string line = "error: " + std::string(error.localizedDescription()) + "\n";
            (void)::write(fd, line.data(), line.size());
        });
        (void)proxy->send("ping", {});
        std::exit(0);
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output,
              "error: Couldn\xe2\x80\x99t communicate with a helper application.\ninvalidated\n");
}

// --- synchronous proxies ------------------------------------------------------------------------------

std::string countOf(const std::vector<Argument>& values) {
    return std::to_string(std::get<std::int64_t>(values.at(0)));
}

// A caller waiting for its reply reads without blocking first: with no spin it blocks at once, with a long
// one it nearly always finds the reply (or the end) while still spinning.
const std::vector<std::chrono::microseconds> kReplySpins{std::chrono::microseconds{0},
                                                         std::chrono::microseconds{20'000}};

// A synchronous send returns once its reply has run, as the queue; replies keep their order whichever thread
// reads them (the caller usually reads its own, the transport's reader may get there first), including a
// reply awaited by an ordinary proxy and sent before.
TEST(XpcConnectionSocket, ASynchronousSendReturnsAfterItsReplyRanInOrder) {
    for (const auto spin : kReplySpins) {
        SCOPED_TRACE("reply spin " + std::to_string(spin.count()) + " us");
        Layout layout;
        UniqueFd listener = listenAt(layout.userPath());
        Client client(layout.dirs, 0, spin);
        std::thread service([&] {
            UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
            FrameAssembler assembler;
            for (std::int64_t count = 1; count <= 4; ++count) {
                if (!answerCount(accepted.get(), assembler, count)) {
                    return;
                }
            }
        });
        auto waiting = client.connection->synchronousRemoteObjectProxyWithErrorHandler(
            [&client](const XpcError& error) { client.events.add("error " + error.debugDescription()); });
        const auto asQueue = [&client](const std::string& what) {
            client.events.add(what + (client.connection->isOnQueue() ? "" : " OFF-QUEUE"));
        };
        const ReplyHandler async = [&](std::vector<Argument> values) { asQueue("async " + countOf(values)); };
        const ReplyHandler sync = [&](std::vector<Argument> values) { asQueue("sync " + countOf(values)); };
        ASSERT_TRUE(client.proxy()->sendWithReply("countWithReply:", {}, async).hasValue());
        for (int call = 0; call < 3; ++call) {
            const std::size_t before = client.events.all().size();
            ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, sync).hasValue());
            ASSERT_GT(client.events.all().size(), before) << "the send returned before its reply ran";
        }
        service.join(); // its socket closes: an interruption may follow the replies
        auto events = client.events.all();
        ASSERT_GE(events.size(), 4U);
        events.resize(4);
        EXPECT_EQ(events, (std::vector<std::string>{"async 1", "sync 2", "sync 3", "sync 4"}));
    }
}

// Every way a reply can fail to come ends the wait with the error handler: no service, a service that
// closes without answering, and another thread invalidating the connection while the caller waits.
TEST(XpcConnectionSocket, ASynchronousSendEndsWithItsErrorHandlerWhenNoReplyCanCome) {
    enum class Fault : std::uint8_t { NoService, ServiceCloses, Invalidated };
    const std::vector<std::pair<Fault, std::string>> cases{{Fault::NoService, "error invalid"},
                                                           {Fault::ServiceCloses, "error interrupted"},
                                                           {Fault::Invalidated, "error invalid"}};
    for (const auto spin : kReplySpins) {
        for (const auto& [fault, expected] : cases) {
            SCOPED_TRACE(expected + ", reply spin " + std::to_string(spin.count()) + " us");
            Layout layout;
            UniqueFd listener;
            if (fault != Fault::NoService) {
                listener = listenAt(layout.userPath());
            }
            Client client(layout.dirs, 0, spin);
            std::thread service([&, fault = fault] {
                if (fault == Fault::NoService) {
                    return;
                }
                UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
                FrameAssembler assembler;
                if (readFrame(accepted.get(), assembler) && fault == Fault::Invalidated) {
                    client.connection->invalidate(); // the caller is still waiting in its read
                }
            }); // ServiceCloses: the accepted socket closes unanswered
            auto waiting = client.connection->synchronousRemoteObjectProxyWithErrorHandler(
                [&client](const XpcError& error) {
                    client.record(error.code() == XpcErrorCode::ConnectionInvalid ? "error invalid"
                                                                                  : "error interrupted");
                });
            const ReplyHandler reply = [&client](std::vector<Argument>) { client.record("reply"); };
            ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, reply).hasValue());
            const auto events = client.events.all();
            ASSERT_FALSE(events.empty()) << "the send returned before a handler ran";
            EXPECT_EQ(events.front(), expected);
            service.join();
        }
    }
}

// A synchronous send to a service that reads its request and never answers ends at the proxy's deadline,
// with the timeout error, and the reply the service sends afterwards runs nothing; a service that answers
// with an error frame ends the wait at once with the refusal.
TEST(XpcConnectionSocket, ASynchronousSendEndsAtItsDeadlineOrWithAnErrorFrame) {
    using namespace std::chrono_literals;
    for (const auto spin : kReplySpins) {
        for (const bool refuse : {false, true}) {
            SCOPED_TRACE(std::string(refuse ? "error frame" : "deadline") + ", reply spin " +
                         std::to_string(spin.count()) + " us");
            Layout layout;
            UniqueFd listener = listenAt(layout.userPath());
            Client client(layout.dirs, 0, spin);
            std::atomic<bool> settled{false};
            std::thread service([&] {
                UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
                FrameAssembler assembler;
                const auto request = readFrame(accepted.get(), assembler);
                if (!request) {
                    return;
                }
                if (refuse) {
                    auto frame = encodeFrame(FrameKind::Error, request->header.messageId,
                                             encodeErrorPayload({.code = ServiceErrorCode::ServiceStopping,
                                                                 .reason = "stopping"}));
                    (void)writeAll(accepted.get(), *frame);
                }
                settled.wait(false);
                // Too late: the caller has its error already.
                const std::vector<ValueType> types{ValueType::int64(), ValueType::int32()};
                const std::vector<Argument> values{std::int64_t{7}, std::int32_t{7}};
                auto payload = encodePayload("countWithReply:", types, values);
                auto frame = encodeFrame(FrameKind::Reply, request->header.messageId, *payload);
                (void)writeAll(accepted.get(), *frame);
                std::this_thread::sleep_for(100ms);
            });
            // The caller's own thread may run the handler, as the queue.
            const auto asQueue = [&client](const std::string& what) {
                client.events.add(what + (client.connection->isOnQueue() ? "" : " OFF-QUEUE"));
            };
            auto waiting =
                client.connection->synchronousRemoteObjectProxyWithErrorHandler([&](const XpcError& error) {
                    asQueue(error.code() == XpcErrorCode::ReplyTimedOut    ? "error timed-out"
                            : error.code() == XpcErrorCode::RequestRefused ? "error refused"
                                                                           : "error other");
                });
            waiting->setReplyTimeout(refuse ? 10s : 150ms);
            const ReplyHandler reply = [&](std::vector<Argument>) { asQueue("reply"); };
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, reply).hasValue());
            const auto waited = std::chrono::steady_clock::now() - started;
            settled = true;
            settled.notify_all();
            service.join();
            client.connection->drainQueue();
            const auto events = client.events.all();
            ASSERT_FALSE(events.empty()) << "the send returned before a handler ran";
            EXPECT_EQ(events.front(), refuse ? "error refused" : "error timed-out");
            EXPECT_EQ(std::count(events.begin(), events.end(), "reply"), 0);
            if (refuse) {
                EXPECT_LT(waited, 5s);
            } else {
                EXPECT_GE(waited, 150ms);
                EXPECT_LT(waited, 5s);
            }
        }
    }
}

// Voluntary context switches (sleeps) of this process's threads other than `excluded`, so far.
long sleepsOfOtherThreads(const std::vector<pid_t>& excluded) {
    long sleeps = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::ranges::count(excluded, std::stol(task.path().filename().string())) != 0) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                sleeps += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return sleeps;
}

pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// While callers read their own replies the transport's reader stands aside instead of waking in poll() for
// each reply and then waiting for the role: with it, the process's other threads sleep (and so were woken)
// far less often than once per call; with the stand-aside turned off (the control), about once per call.
TEST(XpcConnectionSocket, SynchronousCallsInARowDoNotWakeTheReaderThread) {
    constexpr int kCalls = 200;
    std::map<bool, long> sleepsWith; // by whether the reader stands aside
    for (const bool standsAside : {false, true}) {
        // Long beside the whole run of calls: a reader standing aside looks again once per stand-aside, and
        // under a sanitizer the calls take a quarter of a second.
        const auto standAside =
            standsAside ? std::chrono::microseconds{200'000} : std::chrono::microseconds{0};
        SCOPED_TRACE("stand-aside " + std::to_string(standAside.count()) + " us");
        Layout layout;
        UniqueFd listener = listenAt(layout.userPath());
        Client client(layout.dirs, 0,
                      UnixSocketTransportOptions{.spinBeforeSleep = std::chrono::microseconds{0},
                                                 .readerStandAside = standAside});
        std::atomic<pid_t> serviceThread{0};
        std::thread service([&] {
            serviceThread = threadId();
            UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
            FrameAssembler assembler;
            for (int call = 0; call < kCalls + 1; ++call) {
                if (!answerCount(accepted.get(), assembler, call)) {
                    return;
                }
            }
        });
        auto waiting = client.connection->synchronousRemoteObjectProxyWithErrorHandler({});
        int replies = 0;
        const ReplyHandler counted = [&replies](std::vector<Argument>) { ++replies; };
        ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, counted).hasValue()); // starts the reader
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // which is then waiting in poll()
        const std::vector<pid_t> excluded{threadId(), serviceThread.load()};
        const long before = sleepsOfOtherThreads(excluded);
        for (int call = 0; call < kCalls; ++call) {
            ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, counted).hasValue());
        }
        const long sleeps = sleepsOfOtherThreads(excluded) - before;
        service.join();
        EXPECT_EQ(replies, kCalls + 1);
        sleepsWith[standsAside] = sleeps;
    }
    EXPECT_LT(sleepsWith[true], kCalls / 4);
    // On a busy machine a reader that is woken may not get a core before the next reply, and then does not
    // sleep in between: the control is held to showing more wake-ups, not one for every call.
    EXPECT_GT(sleepsWith[false], sleepsWith[true]) << "the control must show the wake-ups";
}

// A reply no caller waits for is read as soon as it comes, even right after synchronous calls made the
// reader stand aside (here for longer than the test may take).
TEST(XpcConnectionSocket, AReplyNoCallerWaitsForIsReadAtOnceAfterSynchronousCalls) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    Client client(layout.dirs, 0,
                  UnixSocketTransportOptions{.spinBeforeSleep = std::chrono::microseconds{0},
                                             .readerStandAside = std::chrono::hours{1}});
    std::thread service([&] {
        UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        FrameAssembler assembler;
        (void)answerCount(accepted.get(), assembler, 1);
        (void)answerCount(accepted.get(), assembler, 2);
    });
    auto waiting = client.connection->synchronousRemoteObjectProxyWithErrorHandler({});
    const ReplyHandler reply = [&client](std::vector<Argument> values) {
        client.events.add("reply " + countOf(values));
    };
    ASSERT_TRUE(waiting->sendWithReply("countWithReply:", {}, reply).hasValue());
    ASSERT_TRUE(client.proxy()->sendWithReply("countWithReply:", {}, reply).hasValue());
    EXPECT_TRUE(client.events.waitFor(2)) << "the second reply waits for the stand-aside to end";
    service.join();
    auto events = client.events.all();
    events.resize(2);
    EXPECT_EQ(events, (std::vector<std::string>{"reply 1", "reply 2"}));
}

// --- connections that only hand requests off ---------------------------------------------------------

// What the service finds on an accepted channel: the selectors of its frames (those already in `assembler`
// first), then "end" if the channel ended (or "open" if it stays open for a while).
std::string channelContents(int fd, FrameAssembler assembler = {}) {
    std::string seen;
    std::vector<std::byte> chunk(64 * 1024);
    for (;;) {
        while (auto frame = assembler.nextFrame()) {
            auto payload = decodePayload(
                frame->payload,
                [](std::string_view) -> const std::vector<ValueType>* {
                    static const std::vector<ValueType> none;
                    return &none;
                },
                *ipc_test::testRegistry());
            seen += (payload ? payload->selector : "undecodable") + " ";
        }
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 2000) <= 0) {
            return seen + "open";
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            return seen + "end";
        }
        if (!assembler.append(std::span(chunk).first(static_cast<std::size_t>(n)))) {
            return seen + "malformed";
        }
    }
}

// A connection that only hands requests off ends each one-way channel as soon as its request is written:
// the service finds the request and the end while the sender is still running, no thread is started, and
// the next send connects again.
TEST(XpcConnectionSocket, AHandOffOnlyConnectionEndsEachChannelAndStartsNoThread) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    const auto outcome = test_support::runInForkedChild([&](int out) {
        const test_support::ThreadCounter threads;
        ConnectionSetup setup;
        setup.directories = layout.dirs;
        setup.handOffOnly = true;
        const Ref<XpcConnection> connection = XpcConnection::create(kName, 0, std::move(setup));
        connection->setRemoteObjectInterface(ipc_test::testInterface());
        connection->setInterruptionHandler([out] { (void)::write(out, " interrupted", 12); });
        connection->resume();
        auto proxy = connection->remoteObjectProxyWithErrorHandler([](const XpcError&) {});
        std::string line = proxy->send("ping", {}).hasValue() ? "sent" : "refused";
        line += proxy->send("ping", {}).hasValue() ? " sent" : " refused";
        line += " " + std::to_string(threads.started());
        // The service's side, read here while the sender is alive: its exit cannot be what ends a channel.
        for (int channel = 0; channel < 2; ++channel) {
            UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
            line += ", " + channelContents(accepted.get());
        }
        (void)::write(out, line.data(), line.size());
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, "sent sent 0, ping end, ping end");
}

// While a reply is awaited the channel is kept: a one-way request follows the request on it, and only the
// one-way request sent once nothing is awaited ends it.
TEST(XpcConnectionSocket, AHandOffOnlyConnectionKeepsAChannelWhileAReplyIsAwaited) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    ConnectionSetup setup;
    setup.directories = layout.dirs;
    setup.registry = ipc_test::testRegistry();
    setup.handOffOnly = true;
    const Ref<XpcConnection> connection = XpcConnection::create(kName, 0, std::move(setup));
    connection->setRemoteObjectInterface(ipc_test::testInterface());
    connection->resume();
    Events events;
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [&events](const XpcError& error) { events.add("error " + error.debugDescription()); });
    ASSERT_TRUE(proxy
                    ->sendWithReply(
                        "countWithReply:", {},
                        [&events](std::vector<Argument> values) { events.add("reply " + countOf(values)); })
                    .hasValue());
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(proxy->send("ping", {}).hasValue());
    FrameAssembler assembler;
    ASSERT_TRUE(answerCount(accepted.get(), assembler, 5));
    ASSERT_TRUE(events.waitFor(1));
    ASSERT_TRUE(proxy->send("ping", {}).hasValue());
    EXPECT_EQ(channelContents(accepted.get(), std::move(assembler)), "ping ping end");
    connection->invalidate();
    connection->drainQueue();
    EXPECT_EQ(events.all().front(), "reply 5");
}

// On the connection's queue a synchronous send would wait for a reply queued behind itself: refused, with
// nothing sent.
TEST(XpcConnectionSocket, ASynchronousSendFromTheConnectionsQueueIsRefused) {
    Layout layout;
    UniqueFd listener = listenAt(layout.userPath());
    Client client(layout.dirs, 0);
    auto waiting = client.connection->synchronousRemoteObjectProxyWithErrorHandler({});
    std::thread service([&] {
        UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        FrameAssembler assembler;
        (void)answerCount(accepted.get(), assembler, 1);
        pollfd more{.fd = accepted.get(), .events = POLLIN, .revents = 0};
        if (::poll(&more, 1, 200) == 1) {
            client.events.add("a second request arrived");
        }
    });
    const ReplyHandler nestsASynchronousSend = [&](std::vector<Argument>) {
        auto nested = waiting->sendWithReply("countWithReply:", {}, [](std::vector<Argument>) {});
        client.events.add(nested ? "sent" : nested.error().code);
    };
    ASSERT_TRUE(client.proxy()->sendWithReply("countWithReply:", {}, nestsASynchronousSend).hasValue());
    ASSERT_TRUE(client.events.waitFor(1));
    service.join();
    const auto events = client.events.all();
    EXPECT_EQ(events.front(), "ipc.proxy.synchronous-on-queue");
    EXPECT_EQ(std::ranges::count(events, "a second request arrived"), 0);
}

} // namespace
