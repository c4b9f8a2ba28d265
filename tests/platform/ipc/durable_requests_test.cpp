// Durable operations through a real listener: a request is in the spool while its handler runs and gone
// once it returns; what an instance left is replayed by the next, marked as a replay, under its sender's
// identity; a spool that cannot take a request refuses one that awaits a reply as overloaded and runs a
// one-way one without it.
#include "listener_test_support.h"
#include "platform/ipc/durable_spool.h"
#include "platform/ipc/error_frame.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <latch>

namespace {

using namespace platform;
using namespace platform::ipc;
using namespace listener_test;
using ipc_test::text;

constexpr const char* kScript = "runScriptWithReferenceID:script:report:";
constexpr const char* kEcho = "echoText:reply:";

std::vector<std::byte> script(std::uint64_t id, std::string_view reference) {
    return requestFrame(FrameKind::OneWayRequest, id, kScript,
                        {ValueType::string(), ValueType::string(), ValueType::boolean()},
                        {text(reference), text("body"), true});
}

std::size_t entriesIn(const std::string& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}));
}

struct DurableService : Service {
    std::string spoolPath = tmp.str() + "/spool";

    ListenerSetup durableSetup(DurableSpoolLimits limits = {}) {
        auto s = setup();
        auto spool = DurableSpool::open(spoolPath, limits);
        EXPECT_TRUE(spool.hasValue()) << spool.error().describe();
        s.durableSpool = std::make_shared<DurableSpool>(std::move(*spool));
        s.durableOperations = {kScript, kEcho};
        return s;
    }
};

TEST(DurableRequests, AnEntryLastsWhileItsHandlerRunsAndTheNextInstanceReplaysWhatIsLeft) {
    DurableService first;
    auto setup = first.durableSetup();
    std::latch handlerRunning(1);
    std::latch release(1);
    std::atomic<std::size_t> spooledWhileRunning{0};
    setup.onInvocation = [&](Invocation invocation) {
        first.invocations.add(invocation.selector());
        spooledWhileRunning = entriesIn(first.spoolPath);
        handlerRunning.count_down();
        release.wait();
    };
    first.start(std::move(setup));
    UniqueFd client = connectTo(first.listener->socketPath());
    ASSERT_TRUE(writeAll(client.get(), script(1, "ref-1")).hasValue());
    handlerRunning.wait();
    EXPECT_EQ(spooledWhileRunning.load(), 1U) << "in the spool before the handler ran";
    // A second request waits behind the first on the client's strand: spooled as read, before any handler.
    ASSERT_TRUE(writeAll(client.get(), script(2, "ref-2")).hasValue());
    for (int i = 0; i < 200 && entriesIn(first.spoolPath) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(entriesIn(first.spoolPath), 2U);
    release.count_down();
    ASSERT_TRUE(first.invocations.waitFor(2));
    first.listener.reset();
    EXPECT_EQ(entriesIn(first.spoolPath), 0U) << "removed once the handlers returned";

    // An instance killed while handling: what it spooled and did not finish is left, as by this entry.
    {
        auto spool = DurableSpool::open(first.spoolPath);
        ASSERT_TRUE(spool.hasValue());
        ASSERT_TRUE(spool->write({.uid = ::geteuid(), .gid = ::getegid(), .pid = 4321}, script(7, "left"))
                        .hasValue());
    }
    DurableService second;
    second.spoolPath = first.spoolPath;
    auto next = second.durableSetup();
    std::mutex mutex;
    std::vector<std::string> seen;
    next.onInvocation = [&](Invocation invocation) {
        const std::lock_guard lock(mutex);
        seen.push_back(ipc_test::textOf(invocation.arguments()[0]) +
                       (invocation.isReplay() ? " replay" : "") + " pid " +
                       std::to_string(invocation.caller().pid()) +
                       (invocation.reply({}).error().code == "ipc.reply.one-way" ? "" : " replied?"));
        second.invocations.add(invocation.selector());
    };
    second.start(std::move(next));
    ASSERT_TRUE(second.invocations.waitFor(1));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(seen, std::vector<std::string>{"left replay pid 4321"});
    }
    for (int i = 0; i < 200 && entriesIn(first.spoolPath) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(entriesIn(first.spoolPath), 0U) << "a replay is removed once its handler returns";
    const auto lines = second.logLines.all();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("replaying 1 requests"), std::string::npos) << lines[0];
}

TEST(DurableRequests, AFullSpoolRefusesARequestAwaitingAReplyAndRunsAOneWayOneWithoutIt) {
    DurableService service;
    service.start(service.durableSetup({.maxBytes = 1 << 20, .maxEntries = 0, .maxEntryBytes = 4096}));
    UniqueFd client = connectTo(service.listener->socketPath());
    ASSERT_TRUE(writeAll(client.get(), requestFrame(FrameKind::RequestExpectingReply, 1, kEcho,
                                                    {ValueType::string()}, {text("x")}, kProtocolVersion))
                    .hasValue());
    ASSERT_TRUE(writeAll(client.get(), script(2, "unspooled")).hasValue());
    const auto frames = readFrames(client.get(), 1);
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].header.kind, FrameKind::Error);
    const auto error = decodeErrorPayload(frames[0].payload);
    ASSERT_TRUE(error.hasValue());
    EXPECT_EQ(error->code, ServiceErrorCode::ServiceOverloaded);
    EXPECT_NE(error->reason.find("ipc.spool.full"), std::string::npos) << error->reason;
    ASSERT_TRUE(service.invocations.waitFor(1));
    EXPECT_EQ(service.invocations.all(), std::vector<std::string>{kScript})
        << "the one-way request still runs";
    bool ranWithoutSpool = false;
    for (const auto& line : service.logLines.all()) {
        ranWithoutSpool = ranWithoutSpool || line.find("run without it") != std::string::npos;
    }
    EXPECT_TRUE(ranWithoutSpool);
}

TEST(DurableRequests, DurableOperationsMustBeTheInterfacesAndNeedASpool) {
    DurableService service;
    auto unknown = service.durableSetup();
    unknown.durableOperations = {"noSuchOperation:"};
    auto made = XpcListener::create(std::move(unknown));
    ASSERT_FALSE(made.hasValue());
    EXPECT_EQ(made.error().code, "ipc.listen.setup");
    auto noSpool = service.setup();
    noSpool.durableOperations = {kScript};
    made = XpcListener::create(std::move(noSpool));
    ASSERT_FALSE(made.hasValue());
    EXPECT_NE(made.error().message.find("needs a durable spool"), std::string::npos);
}

} // namespace
