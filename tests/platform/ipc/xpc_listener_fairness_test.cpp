// Admitting other users fairly, through real sockets: with an operation opened to every user, an unprivileged
// attacker holds idle sessions and churns them, floods the backlog, or two of them hold every slot they may,
// and root's one-shot hand-offs still arrive within 100 ms, none lost.
#include "listener_test_support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <grp.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace listener_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSecondUser = 65533;
// What one user may hold with the default limits: its sessions and its waiting connections.
constexpr std::size_t kHeldPerUser = 32 + 96;

// The bound root's hand-offs are held to. A sanitizer's instrumentation makes the listener several times
// slower than what ships, so there only losses and a looser bound are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHandOffBound = 500ms;
#else
constexpr auto kHandOffBound = 100ms;
#endif

enum class Attack {
    ChurnIdleSessions,     // holds every slot it may and closes one idle session to reconnect, without pause
    FloodTheBacklog,       // connects as fast as it can and holds every connection it gets
    TwoUsersHoldEverySlot, // two users hold 128 idle connections each: the waiting room in all is full
};

const char* nameOf(Attack attack) {
    constexpr std::array<const char*, 3> kNames{"churn", "flood", "two users"};
    return kNames.at(static_cast<std::size_t>(attack));
}

// Runs in a forked child of a process whose listener threads run: only system calls, nothing allocated.
[[noreturn]] void attack(const sockaddr_un& address, uid_t uid, Attack how, int ready) {
    const rlimit files{4096, 4096};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        std::_Exit(3);
    }
    const auto connectOne = [&address](int flags) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    static std::array<int, 3000> held{};
    if (how == Attack::FloodTheBacklog) {
        std::size_t count = 0;
        std::size_t oldest = 0;
        bool told = false;
        for (;;) {
            const int fd = connectOne(SOCK_NONBLOCK);
            if (fd >= 0) {
                if (count == held.size()) {
                    ::close(held.at(oldest)); // room for the next: the flood never stops
                    held.at(oldest) = fd;
                    oldest = (oldest + 1) % held.size();
                } else {
                    held.at(count++) = fd;
                }
            }
            if (!told && count >= kHeldPerUser) {
                told = ::write(ready, "r", 1) == 1;
            }
        }
    }
    for (std::size_t i = 0; i < kHeldPerUser; ++i) {
        held.at(i) = connectOne(0);
    }
    (void)::write(ready, "r", 1);
    for (std::size_t i = 0;; i = (i + 1) % kHeldPerUser) {
        if (how == Attack::TwoUsersHoldEverySlot) {
            ::pause();
            continue;
        }
        ::close(held.at(i));
        held.at(i) = connectOne(0);
    }
}

struct Arrival {
    std::string reference;
    Clock::time_point at;
};

TEST(XpcListenerFairness, RootsHandOffsArriveWithin100msWhateverAnAdmittedUserDoes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the attackers are other users";
    }
    for (const Attack how :
         {Attack::ChurnIdleSessions, Attack::FloodTheBacklog, Attack::TwoUsersHoldEverySlot}) {
        SCOPED_TRACE(nameOf(how));
        Service service;
        ASSERT_EQ(::chmod(service.tmp.str().c_str(), 0755), 0);
        auto setup = service.setup(/*privileged=*/true);
        const std::string_view opened[] = {"ping"};
        setup.interface = std::make_shared<const RemoteInterface>(
            *ipc_test::testInterface()->withCallerRule(opened, CallerRule::AnyLocalUser));
        std::mutex mutex;
        std::vector<Arrival> arrivals;
        setup.onInvocation = [&](const Invocation& invocation) {
            if (invocation.selector() == "runScriptWithReferenceID:script:report:") {
                const std::lock_guard lock(mutex);
                arrivals.push_back({ipc_test::textOf(invocation.arguments()[0]), Clock::now()});
            }
        };
        service.start(std::move(setup));
        const std::string path = service.listener->socketPath();

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        int ready[2] = {-1, -1};
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> attackers;
        for (const uid_t uid : how == Attack::TwoUsersHoldEverySlot ? std::vector<uid_t>{kNobody, kSecondUser}
                                                                    : std::vector<uid_t>{kNobody}) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                attack(address, uid, how, ready[1]);
            }
            attackers.push_back(child);
        }
        for (std::size_t i = 0; i < attackers.size(); ++i) {
            char byte = 0;
            pollfd p{.fd = ready[0], .events = POLLIN, .revents = 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "an attacker never got its connections";
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        }
        // The pause a user's first full queue is granted (once per interval) is over before root starts.
        std::this_thread::sleep_for(250ms);

        // Root's hand-offs, as payload-helper makes them: connect, write one request, close.
        constexpr int kHandOffs = 40;
        std::vector<std::pair<std::string, Clock::time_point>> sent;
        const std::vector<ValueType> types{ValueType::string(), ValueType::string(), ValueType::boolean()};
        for (int i = 0; i < kHandOffs; ++i) {
            const std::string reference = "hand-off-" + std::to_string(i);
            const auto frame =
                requestFrame(FrameKind::OneWayRequest, 1, "runScriptWithReferenceID:script:report:", types,
                             {text(reference), text("true"), true});
            const Clock::time_point start = Clock::now();
            UniqueFd fd = connectTo(path);
            ASSERT_TRUE(writeAll(fd.get(), frame).hasValue());
            fd.reset();
            sent.emplace_back(reference, start);
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(300ms);
        for (const pid_t attacker : attackers) {
            ::kill(attacker, SIGKILL);
            int status = 0;
            ::waitpid(attacker, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "the attacker gave up early: " << status;
        }
        ::close(ready[0]);
        ::close(ready[1]);

        const std::lock_guard lock(mutex);
        EXPECT_EQ(arrivals.size(), sent.size()) << "root's hand-offs were lost";
        Clock::duration slowest{};
        for (const auto& [reference, start] : sent) {
            const auto found = std::ranges::find(arrivals, reference, &Arrival::reference);
            ASSERT_NE(found, arrivals.end()) << reference << " never arrived";
            slowest = std::max(slowest, found->at - start);
        }
        EXPECT_LT(slowest, kHandOffBound) << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()
                                  << " us for the slowest";
        std::cout << nameOf(how) << ": slowest of root's " << kHandOffs << " hand-offs "
                  << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() << " us, "
                  << service.logLines.all().size() << " lines\n";
        // Every decision about the attackers is a line within their budget or a counted refusal.
        EXPECT_LE(service.logLines.all().size(), 2 * (ListenerLimits{}.maxLinesPerUser + 1));
    }
}

} // namespace
