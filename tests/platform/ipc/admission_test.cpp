// Admission on its own: which connections are served, wait or are refused, and when accepting pauses, with a
// clock the test sets instead of sockets and sleeps.
#include "platform/ipc/admission.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>
#include <ostream>

namespace platform::ipc {
// Read by GoogleTest when a verdict differs.
void PrintTo(Admission::Verdict verdict, std::ostream* out) {
    constexpr const char* kNames[] = {"Serve", "Wait", "Refuse"};
    *out << kNames[static_cast<int>(verdict)];
}
} // namespace platform::ipc

namespace {

using namespace platform::ipc;
using namespace std::chrono_literals;
using Verdict = Admission::Verdict;

constexpr uid_t kServiceUid = 1000;
constexpr uid_t kOtherUid = 2000;

CallerIdentity caller(uid_t uid, pid_t pid = 1) {
    return CallerIdentity(PeerCredentials{.pid = pid, .uid = uid, .gid = uid}, nullptr);
}

ListenerLimits smallLimits() {
    ListenerLimits limits;
    limits.maxSessions = 3;
    limits.maxSessionsPerUser = 2;
    limits.maxWaitingPerUser = 2;
    limits.maxWaiting = 3;
    limits.acceptPause = 100ms;
    return limits;
}

Admission admissionFor(const ListenerLimits& limits) {
    return Admission(limits, std::nullopt, {CallerRule::AnyLocalUser}, kServiceUid);
}

// What the listener does with each decision, so that the counts follow it; the pid of a waiting connection
// a new one displaced goes to `displaced`.
Verdict connect(Admission& admission, uid_t uid, pid_t pid = 1, pid_t* displaced = nullptr) {
    const auto decision = admission.decide(caller(uid, pid));
    if (decision.verdict == Verdict::Serve) {
        admission.sessionStarted(uid);
    } else if (decision.verdict == Verdict::Wait) {
        const auto out = admission.wait(WaitingConnection{nullptr, caller(uid, pid)});
        if (out && displaced != nullptr) {
            *displaced = out->caller.pid();
        }
    }
    return decision.verdict;
}

TEST(Admission, WhoMayConnectAtAllIsThePolicyAndTheRulesTogether) {
    const struct {
        const char* name;
        std::optional<PeerPolicy> policy;
        std::vector<CallerRequirement> rules;
        uid_t uid;
        bool served;
    } cases[] = {
        {"no policy, a rule for anyone", std::nullopt, {CallerRule::AnyLocalUser}, kOtherUid, true},
        {"the policy refuses",
         PeerPolicy::users({kServiceUid}),
         {CallerRule::AnyLocalUser},
         kOtherUid,
         false},
        {"no rule admits the user", std::nullopt, {CallerRule::ServiceUserOrRoot}, kOtherUid, false},
        {"one rule of several admits",
         std::nullopt,
         {CallerRule::RootOnly, CallerRule::ServiceUserOrRoot},
         kServiceUid,
         true},
        {"root under the service user's rule", std::nullopt, {CallerRule::ServiceUserOrRoot}, 0, true},
        {"the service user under root's rule", std::nullopt, {CallerRule::RootOnly}, kServiceUid, false},
        // The test's callers run with their uid as their gid.
        {"a group rule, the caller's gid",
         std::nullopt,
         {CallerRequirement::group(kOtherUid, {})},
         kOtherUid,
         true},
        {"a group rule, another gid",
         std::nullopt,
         {CallerRequirement::group(kOtherUid, {})},
         kServiceUid,
         false},
        {"a unit rule, no unit read",
         std::nullopt,
         {CallerRequirement::unit("a.service")},
         kServiceUid,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Admission admission(ListenerLimits{}, c.policy, c.rules, kServiceUid);
        const auto decision = admission.decide(caller(c.uid));
        if (c.served) {
            EXPECT_EQ(decision.verdict, Verdict::Serve);
        } else {
            EXPECT_EQ(decision.verdict, Verdict::Refuse);
            EXPECT_EQ(decision.refusal, "not allowed");
        }
    }
}

TEST(Admission, AUserPastItsCapWaitsThenIsRefusedWhileOthersAreStillServed) {
    auto admission = admissionFor(smallLimits());
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Wait);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Wait);
    const auto refused = admission.decide(caller(kServiceUid));
    EXPECT_EQ(refused.verdict, Verdict::Refuse);
    EXPECT_EQ(refused.refusal, "over the limit of connections per user");
    EXPECT_EQ(connect(admission, kOtherUid), Verdict::Serve);
    EXPECT_EQ(admission.sessionCount(), 3U);
    EXPECT_EQ(admission.waitingCount(), 2U);
}

TEST(Admission, TheListenerWideCapMakesEveryUserWait) {
    auto admission = admissionFor(smallLimits());
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, kOtherUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, 0), Verdict::Serve);
    EXPECT_EQ(connect(admission, 3000), Verdict::Wait);
}

TEST(Admission, WithNoWaitingAllowedAUserPastItsCapIsRefusedAtOnce) {
    auto limits = smallLimits();
    limits.maxWaitingPerUser = 0;
    auto admission = admissionFor(limits);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Refuse);
    EXPECT_EQ(admission.waitingCount(), 0U);
}

// A slot that frees goes to the user's oldest waiting connection, not to whoever connects next.
TEST(Admission, WaitingConnectionsStartOldestFirstAndAheadOfNewOnes) {
    auto limits = smallLimits();
    limits.maxWaitingPerUser = 3;
    auto admission = admissionFor(limits);
    connect(admission, kServiceUid, 1);
    connect(admission, kServiceUid, 2);
    EXPECT_EQ(connect(admission, kServiceUid, 3), Verdict::Wait);
    EXPECT_EQ(connect(admission, kServiceUid, 4), Verdict::Wait);
    EXPECT_TRUE(admission.takeStartable().empty()) << "nothing may start while the user is at its cap";

    admission.sessionEnded(kServiceUid);
    EXPECT_EQ(admission.decide(caller(kServiceUid, 5)).verdict, Verdict::Wait)
        << "a newcomer would overtake the waiting connections";
    auto started = admission.takeStartable();
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].caller.pid(), 3);
    EXPECT_EQ(admission.sessionCount(), 2U);
    EXPECT_EQ(admission.waitingCount(), 1U);

    admission.sessionEnded(kServiceUid);
    admission.sessionEnded(kServiceUid);
    started = admission.takeStartable();
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].caller.pid(), 4);
    EXPECT_EQ(admission.waitingCount(), 0U);
    EXPECT_EQ(connect(admission, kServiceUid, 6), Verdict::Serve)
        << "with nobody waiting, a slot serves at once";
}

// At the cap of waiting connections in all, accepting goes on: whoever holds the most of the waiting room
// loses a connection, and nobody else waits in the backlog for it.
TEST(Admission, AtTheWaitingTotalsCapTheUserHoldingTheMostPays) {
    test_support::ManualClock clock;
    auto limits = smallLimits();
    limits.maxSessions = 1;
    limits.maxWaiting = 3;
    limits.maxWaitingPerUser = 3;
    auto admission = admissionFor(limits);
    connect(admission, kServiceUid);
    EXPECT_EQ(connect(admission, kOtherUid, 21), Verdict::Wait);
    EXPECT_EQ(connect(admission, kOtherUid, 22), Verdict::Wait);
    EXPECT_EQ(connect(admission, kOtherUid, 23), Verdict::Wait);
    (void)admission.acceptsNow(clock.now()); // its queue is full: its one pause
    clock.advance(100ms);
    EXPECT_TRUE(admission.acceptsNow(clock.now())) << "a full waiting room does not stop accepting";

    EXPECT_EQ(admission.decide(caller(kOtherUid, 24)).verdict, Verdict::Refuse);
    pid_t displaced = 0;
    EXPECT_EQ(connect(admission, 0, 31, &displaced), Verdict::Wait) << "root waits";
    EXPECT_EQ(displaced, 23) << "in the place of the heaviest user's newest";
    EXPECT_EQ(admission.waitingCount(), 3U);
    const auto even = admission.decide(caller(0, 32));
    EXPECT_EQ(even.verdict, Verdict::Refuse) << "root would hold the most after another: its own goes";
    EXPECT_EQ(even.refusal, "the waiting room is full and this user holds the most of it");
    admission.sessionEnded(kServiceUid);
    const auto started = admission.takeStartable();
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].caller.pid(), 31) << "root's waited in order: users are taken by uid, oldest first";
}

// A user whose waiting queue fills holds accepting off for one pause at most, so that a burst is not cut
// off while its sessions end; and it starts one pause per interval at most, so that closing one idle
// session and reconnecting, again and again, does not stop the others one pause after another.
TEST(Admission, AFullWaitingQueueStartsOnePauseAtMostPerUserAndInterval) {
    test_support::ManualClock clock;
    auto limits = smallLimits();
    limits.pauseInterval = 10s;
    auto admission = admissionFor(limits);
    for (int i = 0; i < 4; ++i) {
        connect(admission, kServiceUid);
    }
    const auto fullSince = clock.now();
    EXPECT_FALSE(admission.acceptsNow(clock.now()));
    EXPECT_EQ(admission.takeStartedPause(), std::optional<uid_t>(kServiceUid)) << "told once, for the line";
    EXPECT_EQ(admission.takeStartedPause(), std::nullopt);
    EXPECT_EQ(admission.nextChange(), fullSince + 100ms);
    clock.advance(99ms);
    EXPECT_FALSE(admission.acceptsNow(clock.now()));
    clock.advance(1ms);
    EXPECT_TRUE(admission.acceptsNow(clock.now()));
    EXPECT_EQ(admission.nextChange(), fullSince + 10s) << "when this user may pause again";

    // The attacker's move: one session ends, a waiting one takes its place, a new connection fills the queue.
    admission.sessionEnded(kServiceUid);
    EXPECT_EQ(admission.takeStartable().size(), 1U);
    EXPECT_TRUE(admission.acceptsNow(clock.now()));
    connect(admission, kServiceUid);
    clock.advance(50ms);
    EXPECT_TRUE(admission.acceptsNow(clock.now())) << "full again within the interval: no second pause";
    EXPECT_EQ(admission.decide(caller(kServiceUid)).verdict, Verdict::Refuse) << "its excess is refused";
    EXPECT_EQ(admission.takeStartedPause(), std::nullopt);

    clock.advance(10s);
    EXPECT_FALSE(admission.acceptsNow(clock.now())) << "a new interval: a new pause";
    EXPECT_EQ(admission.takeStartedPause(), std::optional<uid_t>(kServiceUid));
}

TEST(Admission, APauseEndsOnlyOnceItsTimeHasCome) {
    test_support::ManualClock clock;
    auto admission = admissionFor(smallLimits());
    const auto start = clock.now();
    admission.pauseAccepting(start);
    EXPECT_EQ(admission.nextChange(), start + 100ms);
    clock.advance(99ms);
    admission.endPauseIfOver(clock.now());
    EXPECT_FALSE(admission.acceptsNow(clock.now()));
    clock.advance(1ms);
    admission.endPauseIfOver(clock.now());
    EXPECT_TRUE(admission.acceptsNow(clock.now()));
    EXPECT_FALSE(admission.nextChange());
}

TEST(Admission, ClearForgetsSessionsAndWaitingConnections) {
    auto admission = admissionFor(smallLimits());
    for (int i = 0; i < 3; ++i) {
        connect(admission, kServiceUid);
    }
    admission.clear();
    EXPECT_EQ(admission.sessionCount(), 0U);
    EXPECT_EQ(admission.waitingCount(), 0U);
    EXPECT_EQ(connect(admission, kServiceUid), Verdict::Serve);
}

} // namespace
