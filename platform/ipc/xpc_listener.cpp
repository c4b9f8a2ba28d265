// XpcListener: the serving rounds its threads take turns at, and the requests handed to the service. The
// socket file, admission, the request's lifetime and the lines are parts of their own.
#include "platform/ipc/xpc_listener.h"

#include "platform/ipc/admission.h"
#include "platform/ipc/client_session.h"
#include "platform/ipc/event_watch.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/invocation.h"
#include "platform/ipc/leader_follower_pool.h"
#include "platform/ipc/listener_log.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/request_audit.h"
#include "platform/ipc/request_decoder.h"
#include "platform/ipc/service_description.h"
#include "platform/ipc/socket_file.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/unservable_request.h"
#include "platform/runtime/brief_spin.h"
#include "platform/runtime/log_quote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace platform::ipc {

namespace {

using TimePoint = MonotonicClock::TimePoint;
using Leading = LeaderFollowerPool::Leading;

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Accepts per wake-up, so that a connect flood cannot keep the leader from its clients.
constexpr std::size_t kMaxAcceptsPerWake = 64;
// Reads of a still-connected client per round: enough to see a one-shot client's hang-up right after its
// request, few enough that a client streaming bytes cannot keep the leader from the others.
constexpr std::size_t kReadsPerRoundWhileConnected = 2;
// Events taken from the kernel per wait; more wait for the next round.
constexpr std::size_t kEventsPerWait = 64;
// Keys of the epoll set's entries other than the sessions, which are keyed by their address.
constexpr std::uint64_t kWakeKey = 0;
constexpr std::uint64_t kListenKey = 1;
constexpr auto kReadable = static_cast<std::uint32_t>(EPOLLIN);
constexpr auto kWritable = static_cast<std::uint32_t>(EPOLLOUT);
constexpr auto kHungUp = static_cast<std::uint32_t>(EPOLLHUP | EPOLLERR);

// Everything the serving rounds keep from one to the next: reached only by the thread that leads.
struct LeaderState {
    LeaderState(UniqueFd listening, EventWatch eventWatch, Admission rules)
        : listenFd(std::move(listening)), watch(std::move(eventWatch)), admission(std::move(rules)) {}

    UniqueFd listenFd;
    // Made by the listener, not handed over by a service manager: it closes with the listener, backlog and
    // all.
    bool ownsListeningSocket = false;
    // Released to accept (and close) one connection when no descriptor is left, so that a full descriptor
    // table cannot turn the pending connection into a busy loop.
    UniqueFd spareFd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EventWatch watch;
    Admission admission;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientSession>> watchedSessions; // by key
    std::vector<std::byte> readBuffer = std::vector<std::byte>(kReadChunk);
    std::vector<epoll_event> ready = std::vector<epoll_event>(kEventsPerWait);
    std::uint32_t listenWatched = 0;
    // Whether the next wait spins first: the last round served someone (a refusal alone does not count, or
    // a stream of refused connects would keep a core spinning), and the gap before it was shorter than the
    // spin (after a longer one the next event is unlikely to come within it either).
    bool spinBeforeNextWait = false;
    bool servedThisRound = false; // besides refusals
    std::chrono::steady_clock::time_point lastServedAt;
    // While draining: 0 to look without waiting after handling events, else what is left of the grace.
    int drainWaitMs = 0;
    // Set once the grace is spent: until when what the last connections had written is still served.
    std::optional<TimePoint> lastServeUntil;
    // A frame the closing drain found cut off: its sender's writes failed, but it was not served.
    bool framesCutOffAtClose = false;
    bool descriptorsExhausted = false;
    bool drainedInTime = false;
};

std::uint64_t keyOf(const ClientSession& session) {
    return reinterpret_cast<std::uintptr_t>(&session);
}

int clampedMs(std::chrono::nanoseconds left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

} // namespace

// Removes a request's spool entry when the scope that handles the request ends, whichever way it ends.
class SpoolRemoval {
public:
    SpoolRemoval(DurableSpool* spool, const std::optional<SpoolEntry>& entry)
        : m_spool(spool), m_entry(entry) {}
    SpoolRemoval(const SpoolRemoval&) = delete;
    SpoolRemoval& operator=(const SpoolRemoval&) = delete;
    SpoolRemoval(SpoolRemoval&&) = delete;
    SpoolRemoval& operator=(SpoolRemoval&&) = delete;
    ~SpoolRemoval() {
        if (m_spool != nullptr && m_entry) {
            m_spool->remove(*m_entry);
        }
    }

private:
    DurableSpool* m_spool;
    const std::optional<SpoolEntry>& m_entry;
};

struct XpcListener::Impl {
    class Round;

    Impl(ListenerSetup fromSetup, std::shared_ptr<const ClockSource> timeSource,
         std::shared_ptr<ListenerLog> lines, std::string socketPath, SocketFile file,
         std::shared_ptr<ListenerCore> listenerCore, LeaderState leaderState)
        : setup(std::move(fromSetup)), clock(std::move(timeSource)), log(std::move(lines)),
          path(std::move(socketPath)), socketFile(std::move(file)), core(std::move(listenerCore)),
          leader(std::move(leaderState)) {
        if (setup.audit) {
            audit.emplace(setup.audit, setup.limits.logInterval, setup.limits.maxAuditEntriesPerUser);
        }
    }

    // On a handler thread. Nothing a peer sent can make this throw past it.
    void runRequest(PendingRequest& request);
    // Answers a request that will not run, with one line saying how.
    void refuse(ClientSession& session, const FrameHeader& request, std::uint16_t senderProtocol,
                ServiceErrorCode code, const std::string& why);
    // On the leader, as a request is read: a durable one is written to the spool before anything else can
    // happen to it, so that an instance killed while it waits for a handler thread still has it.
    void spoolOnRead(PendingRequest& request);
    // Runs the handler for `invocation`'s client, as onInvocation or the session's handler, and records how
    // it ended.
    void invoke(ClientSession& session, Invocation invocation, const RequestSeen& seen,
                std::uint64_t requestId);
    // On a handler thread: one request an earlier instance left in the spool.
    void replay(const SpooledRequest& spooled, const std::shared_ptr<LeaderFollowerPool::Strand>& strand);
    // Takes what an earlier instance left in the spool, before serving starts; the first round submits it.
    void takeLeftovers();
    void submitReplays();
    // The request's outcome, counted, audited and told to whoever shows the figures.
    void settled(RequestOutcome outcome, const ClientSession& session, const RequestSeen& seen,
                 std::string_view reason, std::chrono::microseconds handlerTime, std::uint64_t requestId);
    void connectionRefused() {
        refused.fetch_add(1, std::memory_order_relaxed);
        statisticsChanged();
    }
    void statisticsChanged() const {
        if (setup.onStatisticsChanged) {
            setup.onStatisticsChanged();
        }
    }
    // Ends serving: once the last round is over, the sessions are this thread's to close. Whether the drain,
    // if one was asked for, finished in time.
    bool finish();

    ListenerSetup setup; // its interface, registry, handlers and limits; fixed once serving starts
    std::shared_ptr<const ClockSource> clock;
    std::shared_ptr<ListenerLog> log; // shared with the sessions, whose invocations may outlive the listener
    std::string path;
    SocketFile socketFile;
    uid_t serviceUid = ::geteuid();
    // What admission reads about each client beyond SO_PEERCRED: what the rules need, and the unit and the
    // command name for the audit.
    CallerFact callerFacts = CallerFact::None;
    std::optional<RequestAudit> audit;
    std::atomic<std::uint64_t> nextRequestId{1};
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> dropped{0};
    // The leader's counts as of its last round, for statistics() on other threads.
    std::atomic<std::size_t> sessionsShown{0};
    std::atomic<std::size_t> waitingShown{0};
    std::shared_ptr<ListenerCore> core;
    std::atomic<bool> stopping{false};
    TimePoint drainDeadline; // set before core->draining is
    // Serving has ended and every client is disconnected: what remains is the destructor's.
    bool finished = false;
    LeaderOnly<LeaderState> leader;
    std::unique_ptr<LeaderFollowerPool> pool;
    // What a describe request is answered with: the same for every client, made once.
    std::vector<std::byte> description;
    std::vector<const RemoteOperation*> durable; // rows of setup.interface, sorted
    std::vector<SpooledRequest> replays;         // until the first round submits them
};

// One round of the leader's, with what it may touch: the listener's shared parts and, through the proof of
// the leader's role, the state kept between rounds. Made for each round; holds nothing of its own.
class XpcListener::Impl::Round {
public:
    Round(Impl& listener, const Leading& leading)
        : m_listener(listener), m_leading(leading), m_state(listener.leader.with(leading)) {}

    // Waits for the next event or deadline, then handles what came. False when serving is over: stopped,
    // drained, the grace spent, or the wait failing.
    bool serve();
    // After the last round: every client is disconnected.
    void end();

private:
    // --- admission --------------------------------------------------------------------------------------
    [[nodiscard]] bool acceptsNow(TimePoint now);
    void acceptSome();
    void takeInTheBacklog();
    void shedOneConnection();
    void pauseAccepting(const std::string& why);
    void admit(std::shared_ptr<const UniqueFd> fd);
    std::shared_ptr<ClientSession> addSession(std::shared_ptr<const UniqueFd> fd, CallerIdentity caller);
    void startWaiting();

    // --- sessions ---------------------------------------------------------------------------------------
    ClientSession::LeaderSide& sideOf(ClientSession& session) { return session.leaderSide(m_leading); }
    void forget(const std::shared_ptr<ClientSession>& session);
    void disconnect(const std::shared_ptr<ClientSession>& session, const std::string& why);
    void recountAssembler(ClientSession& session);
    bool readFrom(const std::shared_ptr<ClientSession>& session, bool hungUp, std::string& why);
    bool takeFrames(const std::shared_ptr<ClientSession>& session);
    void serviceSession(const std::shared_ptr<ClientSession>& session, std::uint32_t events);

    // --- limits -----------------------------------------------------------------------------------------
    void enforceDeadlines(TimePoint now);
    [[nodiscard]] bool isIdle(ClientSession& session);
    void enforceBufferLimit();
    [[nodiscard]] int msUntilNextEvent(TimePoint now);

    // --- the round --------------------------------------------------------------------------------------
    [[nodiscard]] bool drained();
    // After a round: whether the next wait spins first (see LeaderState::spinBeforeNextWait).
    void noteWhetherToSpin();
    int waitForEvents(int timeoutMs);
    void watchWhatIsWanted(TimePoint now);
    [[nodiscard]] Expected<void> watchSession(const std::shared_ptr<ClientSession>& session,
                                              std::uint32_t wanted);
    bool keepDraining(bool quiet);
    void settleDrainingSessions(bool graceSpent);
    bool readRest(const std::shared_ptr<ClientSession>& session);
    void closeWhenDone(const std::shared_ptr<ClientSession>& session);
    void afterEvents();
    void disconnectAll();

    Impl& m_listener;
    const Leading& m_leading;
    LeaderState& m_state;
};

// --- admission ------------------------------------------------------------------------------------------

bool XpcListener::Impl::Round::acceptsNow(TimePoint now) {
    const bool accepts = m_state.admission.acceptsNow(now);
    if (const std::optional<uid_t> uid = m_state.admission.takeStartedPause()) {
        m_listener.log->peerLine(*uid, "the waiting connections of uid " + std::to_string(*uid) +
                                           " fill their queue: accepting pauses for up to " +
                                           std::to_string(m_listener.setup.limits.acceptPause.count()) +
                                           " ms, this user's last pause for " +
                                           std::to_string(m_listener.setup.limits.pauseInterval.count()) +
                                           " ms");
    }
    return accepts;
}

void XpcListener::Impl::Round::acceptSome() {
    for (std::size_t i = 0;
         i < kMaxAcceptsPerWake && m_state.listenFd.valid() && acceptsNow(m_listener.clock->now()); ++i) {
        UniqueFd fd(::accept4(m_state.listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.valid()) {
            m_state.descriptorsExhausted = false;
            admit(std::make_shared<const UniqueFd>(std::move(fd)));
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue; // that client gave up; the next may be there
        case EMFILE:
        case ENFILE:
            shedOneConnection();
            return;
        case EAGAIN:
            return;
        default:
            pauseAccepting("accepting failed: " + systemErrorText(errno));
            return;
        }
    }
}

// A socket of the listener's own closes with it, and a client still in its backlog would be reset with its
// request unread. Shut for reading, the socket refuses new clients (ECONNREFUSED: they know) while those
// already queued can still be accepted: they are taken in first, as far as admission lets them.
void XpcListener::Impl::Round::takeInTheBacklog() {
    ::shutdown(m_state.listenFd.get(), SHUT_RD);
    for (;;) {
        UniqueFd fd(::accept4(m_state.listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.valid()) {
            admit(std::make_shared<const UniqueFd>(std::move(fd)));
        } else if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
            return; // empty (EAGAIN), or out of descriptors: what is left is reset with the socket
        }
    }
}

// No descriptor is left: the spare one makes room to take one waiting connection off the backlog and close
// it, so the wait does not report the same connection forever.
void XpcListener::Impl::Round::shedOneConnection() {
    if (!m_state.descriptorsExhausted) {
        m_state.descriptorsExhausted = true;
        m_listener.log->line(LogPriority::Warning,
                             "no file descriptor left: connections are closed unserved until some are free");
    }
    if (!m_state.spareFd.valid()) {
        pauseAccepting({});
        return;
    }
    m_state.spareFd.reset();
    UniqueFd shed(::accept4(m_state.listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (shed.valid()) {
        auto peer = readPeerCredentials(shed.get());
        m_listener.log->countRefusal(peer ? peer->uid : static_cast<uid_t>(-1), peer ? peer->pid : 0,
                                     "with no descriptor left");
        m_listener.connectionRefused();
    }
    shed.reset();
    m_state.spareFd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!m_state.spareFd.valid()) {
        pauseAccepting({});
    }
}

void XpcListener::Impl::Round::pauseAccepting(const std::string& why) {
    if (!why.empty()) {
        m_listener.log->line(LogPriority::Warning, why + "; accepting pauses");
    }
    m_state.admission.pauseAccepting(m_listener.clock->now());
}

void XpcListener::Impl::Round::admit(std::shared_ptr<const UniqueFd> fd) {
    auto caller = readCallerIdentity(fd, m_listener.callerFacts);
    if (!caller) {
        m_listener.log->countRefusal(static_cast<uid_t>(-1), 0, "without credentials");
        m_listener.connectionRefused();
        return;
    }
    const Admission::Decision decision = m_state.admission.decide(*caller);
    switch (decision.verdict) {
    case Admission::Verdict::Serve:
        m_state.servedThisRound = true;
        m_state.admission.sessionStarted(caller->uid());
        // A client such as payload-helper has written its request before it is accepted: it is read at once,
        // not after one more wait for the socket.
        serviceSession(addSession(std::move(fd), std::move(*caller)), kReadable);
        return;
    case Admission::Verdict::Wait:
        m_state.servedThisRound = true;
        if (auto displaced = m_state.admission.wait(WaitingConnection{std::move(fd), std::move(*caller)})) {
            m_listener.log->countRefusal(
                displaced->caller.uid(), displaced->caller.pid(),
                "displaced from the full waiting room, its user holding the most of it");
            m_listener.connectionRefused();
        }
        return;
    case Admission::Verdict::Refuse:
        m_listener.log->countRefusal(caller->uid(), caller->pid(), std::string(decision.refusal));
        m_listener.connectionRefused();
        return;
    }
}

std::shared_ptr<ClientSession> XpcListener::Impl::Round::addSession(std::shared_ptr<const UniqueFd> fd,
                                                                    CallerIdentity caller) {
    auto session = std::make_shared<ClientSession>(std::move(fd), std::move(caller), m_listener.core,
                                                   LeaderFollowerPool::makeStrand(), m_listener.setup.limits);
    sideOf(*session).silentSince = m_listener.clock->now();
    sideOf(*session).lastSent = m_listener.clock->now();
    m_state.sessions.push_back(session);
    return session;
}

void XpcListener::Impl::Round::startWaiting() {
    for (auto& waiting : m_state.admission.takeStartable()) {
        addSession(std::move(waiting.fd), std::move(waiting.caller));
    }
}

// --- sessions -------------------------------------------------------------------------------------------

void XpcListener::Impl::Round::forget(const std::shared_ptr<ClientSession>& session) {
    // Unwatched before it is shut down, or its hang-up would be reported on every wait until the last
    // handler holding it is done.
    (void)watchSession(session, 0);
    session->close();
    auto& side = sideOf(*session);
    m_listener.core->bufferedBytes.fetch_sub(side.assemblerBytes);
    side.assemblerBytes = 0;
    m_state.admission.sessionEnded(session->caller().uid());
    std::erase(m_state.sessions, session);
    startWaiting();
}

void XpcListener::Impl::Round::disconnect(const std::shared_ptr<ClientSession>& session,
                                          const std::string& why) {
    if (!why.empty()) {
        m_listener.log->peerLine(session->caller().uid(), "disconnected " + session->describe() + ": " + why);
    }
    forget(session);
}

// Keeps the shared total in step with what the session's assembler holds.
void XpcListener::Impl::Round::recountAssembler(ClientSession& session) {
    auto& side = sideOf(session);
    const std::size_t now = side.assembler.bufferedBytes();
    m_listener.core->bufferedBytes.fetch_add(now);
    m_listener.core->bufferedBytes.fetch_sub(side.assemblerBytes);
    side.assemblerBytes = now;
}

// False when the client is to be disconnected; `why` then says why (empty: it simply left). A client that
// has hung up sent all it ever will: it is read to its end now, so that a one-shot client's session ends in
// the round its request arrived instead of holding its slot for another round while more connect. One still
// connected is read once more after bytes came: a one-shot client has usually hung up by the time its
// request is read, and that second read finds the end of its stream in the same round.
bool XpcListener::Impl::Round::readFrom(const std::shared_ptr<ClientSession>& session, bool hungUp,
                                        std::string& why) {
    auto& buffer = m_state.readBuffer;
    for (std::size_t reads = 0; hungUp || reads < kReadsPerRoundWhileConnected; ++reads) {
        const ssize_t received = ::recv(session->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        sideOf(*session).silentSince.reset();
        if (received == 0) {
            // Done sending, but what it sent still runs: while the cap holds frames back, the session stays
            // (unwatched at its cap) until a later round has taken them and sees the hang-up again.
            return takeFrames(session);
        }
        sideOf(*session).lastSent = m_listener.clock->now();
        auto appended =
            sideOf(*session).assembler.append(std::span(buffer).first(static_cast<std::size_t>(received)));
        recountAssembler(*session);
        if (!appended) {
            why = ListenerLog::errorText(appended.error());
            return false;
        }
        takeFrames(session);
        if (!session->mayTakeMoreRequests()) {
            break;
        }
    }
    return true;
}

// Hands complete frames to the handlers while the session may have more requests outstanding; a frame still
// arriving starts (or keeps) its deadline. True when the cap stopped it with bytes still held, so that whole
// frames may wait behind it. Decided by what stopped the loop, not by the cap afterwards: a handler may
// finish meanwhile, and held-back frames must neither be taken for a partial one (its deadline would keep
// afterEvents from taking them) nor be dropped with a client that hung up.
bool XpcListener::Impl::Round::takeFrames(const std::shared_ptr<ClientSession>& session) {
    auto& side = sideOf(*session);
    bool atCap = false;
    for (;;) {
        if (!session->mayTakeMoreRequests()) {
            atCap = true;
            break;
        }
        std::optional<Frame> frame = side.assembler.nextFrame();
        if (!frame) {
            break;
        }
        side.sentRequest = true;
        auto request = std::make_shared<PendingRequest>(session, std::move(*frame));
        if (!m_listener.durable.empty()) {
            m_listener.spoolOnRead(*request);
        }
        m_listener.pool->submit(session->strand(),
                                [listener = &m_listener, request] { listener->runRequest(*request); });
    }
    recountAssembler(*session);
    const bool held = side.assembler.bufferedBytes() != 0;
    if (atCap || !held) {
        side.partialSince.reset();
    } else if (!side.partialSince) {
        side.partialSince = m_listener.clock->now();
    }
    return atCap && held;
}

// `events` as epoll reports them.
void XpcListener::Impl::Round::serviceSession(const std::shared_ptr<ClientSession>& session,
                                              std::uint32_t events) {
    if (events == 0) {
        return;
    }
    if ((events & kWritable) != 0 && !session->flushQueuedReplies()) {
        disconnect(session, {});
        return;
    }
    if ((events & (kReadable | kHungUp)) != 0) {
        std::string why;
        if (!readFrom(session, (events & kHungUp) != 0, why)) {
            disconnect(session, why);
        }
    }
}

// --- limits ---------------------------------------------------------------------------------------------

void XpcListener::Impl::Round::enforceDeadlines(TimePoint now) {
    const auto sessionsNow = m_state.sessions;
    const bool othersWait = m_state.admission.waitingCount() != 0;
    const auto msSince = [now](TimePoint since) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
    };
    for (const auto& session : sessionsNow) {
        const auto& side = sideOf(*session);
        if (side.partialSince && now - *side.partialSince >= m_listener.setup.limits.frameDeadline) {
            disconnect(session,
                       "a frame begun " + msSince(*side.partialSince) + " ms ago is still incomplete");
        } else if (othersWait && isIdle(*session) &&
                   now - side.lastSent >= m_listener.setup.limits.idleDeadlineWhileOthersWait) {
            disconnect(session, "idle for " + msSince(side.lastSent) + " ms while connections wait");
        }
    }
}

bool XpcListener::Impl::Round::isIdle(ClientSession& session) {
    return !session.hasOutstandingRequests() && session.heldBytes(m_leading) == 0 &&
           !session.hasQueuedReplies();
}

// Over the buffer limit, the client holding the most loses its connection, until the total fits again.
void XpcListener::Impl::Round::enforceBufferLimit() {
    auto& sessions = m_state.sessions;
    while (m_listener.core->bufferedBytes.load() > m_listener.setup.limits.maxBufferedBytes &&
           !sessions.empty()) {
        const auto largest = std::ranges::max_element(
            sessions, {}, [this](const auto& session) { return session->heldBytes(m_leading); });
        const std::size_t held = (*largest)->heldBytes(m_leading);
        if (held == 0) {
            return; // what is held belongs to clients already gone; it goes as their handlers finish
        }
        disconnect(*largest,
                   "holds " + std::to_string(held) + " bytes while the listener's buffers are full");
    }
}

int XpcListener::Impl::Round::msUntilNextEvent(TimePoint now) {
    std::optional<TimePoint> next = m_state.admission.nextChange();
    const auto consider = [&next](TimePoint at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    const bool othersWait = m_state.admission.waitingCount() != 0;
    for (const auto& session : m_state.sessions) {
        const auto& side = sideOf(*session);
        if (side.partialSince) {
            consider(*side.partialSince + m_listener.setup.limits.frameDeadline);
        } else if (othersWait && isIdle(*session)) {
            consider(side.lastSent + m_listener.setup.limits.idleDeadlineWhileOthersWait);
        }
    }
    if (const auto due = m_listener.log->nextSummaryDue()) {
        consider(*due);
    }
    TimePoint auditDue;
    if (m_listener.audit && m_listener.audit->nextDue(auditDue)) {
        consider(auditDue);
    }
    if (!next) {
        return -1;
    }
    return clampedMs(*next - now);
}

// --- the round ------------------------------------------------------------------------------------------

// Every accepted client has been served and let go, and no request is unfinished: a session leaves only once
// it is shut for reading and all it had sent is answered.
bool XpcListener::Impl::Round::drained() {
    return m_state.admission.waitingCount() == 0 && m_listener.core->outstanding.load() == 0 &&
           m_state.sessions.empty();
}

bool XpcListener::Impl::Round::serve() {
    if (!m_listener.replays.empty()) {
        m_listener.submitReplays(); // tasks reach the pool only from a round
    }
    ListenerCore& shared = *m_listener.core;
    const bool drain = shared.draining.load();
    if (drain && m_state.listenFd.valid()) {
        // Whoever connects from now on waits for the next instance (the backlog stays with the service
        // manager's copy of an adopted socket). Unwatched first: the epoll set watches the socket itself,
        // which the service manager's copy keeps open.
        (void)m_state.watch.setInterest(m_state.listenFd.get(), kListenKey, 0, m_state.listenWatched);
        if (m_state.ownsListeningSocket) {
            takeInTheBacklog();
        }
        m_state.listenFd.reset();
    }
    const TimePoint now = m_listener.clock->now();
    m_state.admission.endPauseIfOver(now);
    watchWhatIsWanted(now);
    const int timeoutMs = drain ? m_state.drainWaitMs : msUntilNextEvent(now);
    const int count = waitForEvents(timeoutMs);
    if (count < 0) {
        if (errno == EINTR) {
            return true;
        }
        m_listener.log->line(LogPriority::Error,
                             "stopped: waiting for events failed: " + systemErrorText(errno));
        return false;
    }
    const std::span events(m_state.ready.data(), static_cast<std::size_t>(count));
    bool acceptable = false;
    m_state.servedThisRound = false;
    for (const epoll_event& event : events) {
        if (event.data.u64 == kWakeKey) {
            m_state.servedThisRound = true; // a handler's news: a reply queued, a session closed
            shared.consumeWakeBytes();
            if (m_listener.stopping.load()) {
                return false;
            }
        }
        acceptable = acceptable || (event.data.u64 == kListenKey && (event.events & kReadable) != 0);
    }
    if (acceptable) {
        acceptSome();
    }
    for (const epoll_event& event : events) {
        // A session forgotten earlier in this round is no longer found.
        const auto found = m_state.watchedSessions.find(event.data.u64);
        if (found != m_state.watchedSessions.end()) {
            m_state.servedThisRound = true;
            serviceSession(std::shared_ptr(found->second), event.events);
        }
    }
    afterEvents();
    noteWhetherToSpin();
    return !drain || keepDraining(count == 0);
}

void XpcListener::Impl::Round::noteWhetherToSpin() {
    if (!m_state.servedThisRound) {
        m_state.spinBeforeNextWait = false;
        return;
    }
    // Real time, not the listener's clock: the spin itself is measured in it.
    const auto now = std::chrono::steady_clock::now();
    m_state.spinBeforeNextWait = now - m_state.lastServedAt < m_listener.setup.limits.spinBeforeSleep;
    m_state.lastServedAt = now;
}

// After a round that served someone soon after the one before, the next client is likely close behind: the
// leader spins, asking without sleeping, for a moment first, so that it need not be woken.
int XpcListener::Impl::Round::waitForEvents(int timeoutMs) {
    int count = 0;
    if (m_state.spinBeforeNextWait && timeoutMs != 0) {
        (void)spinUntil(
            [&] {
                count = m_state.watch.wait(m_state.ready, 0);
                return count != 0;
            },
            m_listener.setup.limits.spinBeforeSleep);
    }
    return count != 0 ? count : m_state.watch.wait(m_state.ready, timeoutMs);
}

// What the next wait watches besides the wake pipe: the listening socket while accepting, and each session
// for reading while it may take more requests and for writing while replies wait for room. A session at its
// cap is not watched at all, or its hang-up would be reported on every wait. A session that cannot be
// watched (the kernel's watch limit) is disconnected: nothing would ever read it.
void XpcListener::Impl::Round::watchWhatIsWanted(TimePoint now) {
    if (m_state.listenFd.valid()) {
        const std::uint32_t wanted = acceptsNow(now) ? kReadable : 0;
        if (auto watched =
                m_state.watch.setInterest(m_state.listenFd.get(), kListenKey, wanted, m_state.listenWatched);
            !watched) {
            pauseAccepting(watched.error().describe());
        }
    }
    std::vector<std::shared_ptr<ClientSession>> unwatchable;
    for (const auto& session : m_state.sessions) {
        std::uint32_t wanted = 0;
        // One shut for reading would report its end on every wait; what it had sent is read by the drain.
        if (session->mayTakeMoreRequests() && !sideOf(*session).shutForReading) {
            wanted |= kReadable;
        }
        if (session->hasQueuedReplies()) {
            wanted |= kWritable;
        }
        if (auto watched = watchSession(session, wanted); !watched) {
            unwatchable.push_back(session);
        }
    }
    for (const auto& session : unwatchable) {
        disconnect(session, "cannot be watched: the kernel's limit of watched descriptors is reached");
    }
}

Expected<void> XpcListener::Impl::Round::watchSession(const std::shared_ptr<ClientSession>& session,
                                                      std::uint32_t wanted) {
    auto& side = sideOf(*session);
    const bool wasWatched = side.watchedEvents != 0;
    const std::uint64_t key = keyOf(*session);
    if (auto watched = m_state.watch.setInterest(session->fd(), key, wanted, side.watchedEvents); !watched) {
        return watched;
    }
    if (!wasWatched && side.watchedEvents != 0) {
        m_state.watchedSessions.emplace(key, session);
    } else if (wasWatched && side.watchedEvents == 0) {
        m_state.watchedSessions.erase(key);
    }
    return {};
}

// After a draining round: a quiet one (no event) ends the drain when everything is done or the time is up;
// otherwise the next round looks again without waiting. Once the grace is spent, every session, and every
// connection still waiting for one, is shut for reading and what its peer had written by then is still
// served, for serveAfterGrace.
bool XpcListener::Impl::Round::keepDraining(bool quiet) {
    const TimePoint now = m_listener.clock->now();
    if (!m_state.lastServeUntil && now >= m_listener.drainDeadline) {
        m_state.lastServeUntil = now + m_listener.setup.limits.serveAfterGrace;
        for (auto& waiting : m_state.admission.takeEvery()) {
            addSession(std::move(waiting.fd), std::move(waiting.caller));
        }
    }
    settleDrainingSessions(m_state.lastServeUntil.has_value());
    if (!quiet) {
        m_state.drainWaitMs = 0;
        return true;
    }
    if (drained()) {
        m_state.drainedInTime = !m_state.framesCutOffAtClose;
        return false;
    }
    // Wake when the time is up, or when a client silent since it was accepted may be let go.
    TimePoint wakeAt = m_state.lastServeUntil.value_or(m_listener.drainDeadline);
    for (const auto& session : m_state.sessions) {
        const auto& side = sideOf(*session);
        if (!side.shutForReading && side.silentSince) {
            wakeAt = std::min(wakeAt, *side.silentSince + m_listener.setup.limits.drainSilentClientWait);
        }
    }
    m_state.drainWaitMs = std::max(wakeAt > now ? 1 : 0, clampedMs(wakeAt - now));
    // Out of grace but not yet shut: the next round shuts the sessions and serves what they held.
    return m_state.drainWaitMs != 0 || !m_state.lastServeUntil;
}

// A client that is idle after whole requests is between calls and is let go; one that has sent part of a
// frame is writing its request right now and is waited for until the grace is spent; one that has sent
// nothing yet is most likely about to (a one-shot client connects, checks the service, then writes) and is
// waited for drainSilentClientWait, so that a client that connects and never writes cannot hold the stop.
// Letting go is a shutdown for reading first: a request written before it is still read and served, one
// written after it fails in the client's own write.
void XpcListener::Impl::Round::settleDrainingSessions(bool graceSpent) {
    const auto sessionsNow = m_state.sessions;
    const TimePoint silentFrom = m_listener.clock->now() - m_listener.setup.limits.drainSilentClientWait;
    for (const auto& session : sessionsNow) {
        auto& side = sideOf(*session);
        const bool silentTooLong = side.silentSince && *side.silentSince <= silentFrom;
        if (!side.shutForReading && (graceSpent || silentTooLong || (side.sentRequest && isIdle(*session)))) {
            session->stopReceiving();
            side.shutForReading = true;
        }
        if (side.shutForReading && (side.readToEnd || readRest(session))) {
            closeWhenDone(session);
        }
    }
}

// Reads a session shut for reading to its end, which comes right after the last byte its peer wrote before
// the shutdown: whole frames go to the handlers as always. At its cap the rest waits in the socket for a
// later round. False when the session was disconnected.
bool XpcListener::Impl::Round::readRest(const std::shared_ptr<ClientSession>& session) {
    auto& side = sideOf(*session);
    auto& buffer = m_state.readBuffer;
    while (session->mayTakeMoreRequests()) {
        const ssize_t received = ::recv(session->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            side.readToEnd = true; // nothing more can arrive once the socket is shut for reading
            return true;
        }
        auto appended = side.assembler.append(std::span(buffer).first(static_cast<std::size_t>(received)));
        recountAssembler(*session);
        if (!appended) {
            disconnect(session, ListenerLog::errorText(appended.error()));
            return false;
        }
        takeFrames(session);
    }
    return true;
}

// A session read to its end closes once what it sent is answered. Bytes left then are a frame cut off by the
// shutdown: its sender's write failed, so the sender knows, but the drain did not serve it.
void XpcListener::Impl::Round::closeWhenDone(const std::shared_ptr<ClientSession>& session) {
    if (!sideOf(*session).readToEnd || session->hasOutstandingRequests() || session->hasQueuedReplies()) {
        return;
    }
    takeFrames(session); // whole frames held back while the session was at its cap
    if (session->hasOutstandingRequests()) {
        return;
    }
    if (sideOf(*session).assembler.bufferedBytes() != 0) {
        m_state.framesCutOffAtClose = true;
        disconnect(session, "the service stopped while a frame was still arriving");
        return;
    }
    disconnect(session, {});
}

// What other threads may have changed, and the limits with time in them.
void XpcListener::Impl::Round::afterEvents() {
    const auto sessionsNow = m_state.sessions;
    for (const auto& session : sessionsNow) {
        if (!session->isOpen()) {
            forget(session); // closed by a handler thread or a failed reply
        } else if (session->mayTakeMoreRequests() && sideOf(*session).assembler.bufferedBytes() != 0 &&
                   !sideOf(*session).partialSince) {
            takeFrames(session); // frames held back while the session was at its cap
        }
    }
    enforceDeadlines(m_listener.clock->now());
    enforceBufferLimit();
    m_listener.log->writeSummaries(false);
    if (m_listener.audit) {
        m_listener.audit->writeSummaries(m_listener.clock->now(), false);
    }
    const std::size_t sessions = m_state.admission.sessionCount();
    const std::size_t waiting = m_state.admission.waitingCount();
    const bool sessionsChanged =
        m_listener.sessionsShown.exchange(sessions, std::memory_order_relaxed) != sessions;
    const bool waitingChanged =
        m_listener.waitingShown.exchange(waiting, std::memory_order_relaxed) != waiting;
    if (sessionsChanged || waitingChanged) {
        m_listener.statisticsChanged();
    }
}

void XpcListener::Impl::Round::disconnectAll() {
    for (const auto& session : m_state.sessions) {
        session->close();
    }
    m_state.sessions.clear();
    m_state.admission.clear();
}

void XpcListener::Impl::Round::end() {
    m_state.watchedSessions.clear();
    disconnectAll();
}

// --- the listener ---------------------------------------------------------------------------------------

void XpcListener::Impl::runRequest(PendingRequest& request) {
    ClientSession& session = *request.session;
    // However the request ends here, handled or not, its spool entry has done its work.
    const SpoolRemoval unspoolAtEnd(setup.durableSpool.get(), request.spooled);
    if (session.closingWhenSettled()) {
        return; // read after a request its client could not be told about: it ends with the connection
    }
    const uid_t uid = session.caller().uid();
    if (request.frame.header.kind == FrameKind::DescribeRequest) {
        (void)answerDescribeRequest(session, request.frame.header, description);
        return;
    }
    const std::uint64_t requestId = nextRequestId.fetch_add(1, std::memory_order_relaxed);
    RequestSeen seen;
    RequestRefusal refusal;
    auto decoded = decodeRequest(request.frame, *setup.interface, *setup.registry, session.caller().facts(),
                                 serviceUid, seen, &refusal);
    if (!decoded) {
        const bool refusedByRule = decoded.error().code == "ipc.request.refused";
        settled(refusedByRule ? RequestOutcome::Refused : RequestOutcome::Failed, session, seen,
                decoded.error().code, {}, requestId);
        const std::string error = ListenerLog::errorText(decoded.error());
        if (requestFaultEndsConnection(refusal.fault)) {
            log->peerLine(uid, "disconnected " + session.describe() + ": malformed payload: " + error);
            session.close();
            core->wake();
        } else if (const auto code = serviceErrorFor(refusal.fault)) {
            refuse(session, request.frame.header, refusal.senderProtocol, *code, error);
        } else {
            log->peerLine(uid, "dropped a request from " + session.describe() + ": " + error);
        }
        return;
    }
    if (stopping.load()) {
        settled(RequestOutcome::Refused, session, seen, "ipc.service.stopping", {}, requestId);
        refuse(session, request.frame.header, decoded->senderProtocol, ServiceErrorCode::ServiceStopping,
               "the service is stopping");
        return;
    }
    if (request.spoolRefusal) {
        settled(RequestOutcome::Refused, session, seen, "ipc.spool.full", {}, requestId);
        refuse(session, request.frame.header, decoded->senderProtocol, ServiceErrorCode::ServiceOverloaded,
               *request.spoolRefusal);
        return;
    }
    invoke(session,
           Invocation(request.session, setup.interface, *decoded->operation, request.frame.header.messageId,
                      std::move(decoded->arguments), request.ticket),
           seen, requestId);
}

void XpcListener::Impl::invoke(ClientSession& session, Invocation invocation, const RequestSeen& seen,
                               std::uint64_t requestId) {
    // The interface's row, which outlives the invocation handed to the handler below.
    const RemoteOperation& operation = invocation.operation();
    const TimePoint started = clock->now();
    const auto ran = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock->now() - started);
    };
    try {
        const std::function<void(Invocation)>* handler = &setup.onInvocation;
        if (!setup.onInvocation) {
            if (!session.handler) {
                session.handler = setup.makeSessionHandler(session.caller());
            }
            handler = &*session.handler;
        }
        if (!*handler) {
            settled(RequestOutcome::Failed, session, seen, "ipc.request.no-handler", {}, requestId);
            log->peerLine(session.caller().uid(),
                          "dropped a request from " + session.describe() + ": no handler for this client");
            return;
        }
        (*handler)(std::move(invocation));
        settled(RequestOutcome::Served, session, seen, {}, ran(), requestId);
    } catch (const std::exception& failure) {
        settled(RequestOutcome::Failed, session, seen, "ipc.handler.exception", ran(), requestId);
        // The fault is the service's, but each request can set it off again: the caller's budget bounds it.
        log->peerLine(session.caller().uid(),
                      operation.selector +
                          ": the handler failed: " + quoteForLog(failure.what(), ListenerLog::kQuotedTextMax),
                      LogPriority::Error);
    } catch (...) {
        settled(RequestOutcome::Failed, session, seen, "ipc.handler.exception", ran(), requestId);
        log->peerLine(session.caller().uid(), operation.selector + ": the handler failed",
                      LogPriority::Error);
    }
}

void XpcListener::Impl::refuse(ClientSession& session, const FrameHeader& request,
                               std::uint16_t senderProtocol, ServiceErrorCode code, const std::string& why) {
    const std::string line = session.describe() + ": " + why;
    switch (refuseRequest(session, request, senderProtocol, code, why)) {
    case RefusalAnswer::ErrorFrame:
        log->peerLine(session.caller().uid(),
                      "refused a request from " + line + " (answered " + serviceErrorName(code) + ")");
        return;
    case RefusalAnswer::ClosingAfterDueReplies:
        log->peerLine(session.caller().uid(), "refused a request from " + line +
                                                  " (the client reads no error frames: its connection closes "
                                                  "once the replies it is owed are written)");
        return;
    case RefusalAnswer::None:
        log->peerLine(session.caller().uid(), "dropped a request from " + line);
        return;
    }
}

void XpcListener::Impl::spoolOnRead(PendingRequest& request) {
    const FrameKind kind = request.frame.header.kind;
    if (kind != FrameKind::OneWayRequest && kind != FrameKind::RequestExpectingReply) {
        return;
    }
    // Only the selector is needed here: the payload is read as far as it, and decoded for real later.
    const RemoteOperation* operation = nullptr;
    (void)decodePayload(
        request.frame.payload,
        [&](std::string_view selector) -> const std::vector<ValueType>* {
            operation = setup.interface->operation(selector);
            return nullptr;
        },
        *setup.registry);
    if (operation == nullptr || !std::binary_search(durable.begin(), durable.end(), operation)) {
        return;
    }
    const PeerCredentials& peer = request.session->caller().credentials();
    auto bytes = encodeFrame(kind, request.frame.header.messageId, request.frame.payload);
    auto written =
        bytes ? setup.durableSpool->write({.uid = peer.uid, .gid = peer.gid, .pid = peer.pid}, *bytes)
              : Expected<SpoolEntry>(Unexpected{bytes.error()});
    if (written) {
        request.spooled = *written;
        return;
    }
    const std::string why = operation->selector +
                            ": the durable spool cannot take it: " + ListenerLog::errorText(written.error());
    if (kind == FrameKind::RequestExpectingReply) {
        request.spoolRefusal = why;
        return;
    }
    log->line(LogPriority::Warning, why + "; run without it");
}

void XpcListener::Impl::replay(const SpooledRequest& spooled,
                               const std::shared_ptr<LeaderFollowerPool::Strand>& strand) {
    const PeerCredentials peer{
        .pid = spooled.caller.pid, .uid = spooled.caller.uid, .gid = spooled.caller.gid};
    // The client has gone: a session with no socket, closed, so that a reply fails and nothing is written.
    auto session = std::make_shared<ClientSession>(std::make_shared<const UniqueFd>(),
                                                   CallerIdentity(peer, nullptr), core, strand, setup.limits);
    session->close();
    // The caller's rule is checked again on what the spool kept of it (its credentials): a rule on facts read
    // at connect (groups, label, unit) refuses a replay, which cannot show them.
    RequestSeen seen;
    const std::uint64_t requestId = nextRequestId.fetch_add(1, std::memory_order_relaxed);
    auto decoded = decodeRequest(spooled.frame, *setup.interface, *setup.registry, CallerFacts::of(peer),
                                 serviceUid, seen);
    if (!decoded) {
        log->line(LogPriority::Error, "dropped a spooled request of uid " + std::to_string(peer.uid) + ": " +
                                          ListenerLog::errorText(decoded.error()));
    } else {
        Invocation invocation(session, setup.interface, *decoded->operation, spooled.frame.header.messageId,
                              std::move(decoded->arguments), std::make_shared<RequestTicket>(session));
        invocation.markReplay();
        invoke(*session, std::move(invocation), seen, requestId);
    }
    setup.durableSpool->remove(spooled.entry);
}

void XpcListener::Impl::takeLeftovers() {
    if (!setup.durableSpool) {
        return;
    }
    replays = setup.durableSpool->takeLeftovers();
    if (setup.durableSpool->unreadable() != 0) {
        log->line(LogPriority::Error, std::to_string(setup.durableSpool->unreadable()) +
                                          " spooled requests in " + setup.durableSpool->path() +
                                          " do not read; set aside as .bad files");
    }
    if (!replays.empty()) {
        log->line(LogPriority::Notice, "replaying " + std::to_string(replays.size()) +
                                           " requests an earlier instance left in " +
                                           setup.durableSpool->path());
    }
}

void XpcListener::Impl::submitReplays() {
    // In the order they were spooled, one at a time, beside the live clients.
    const auto strand = LeaderFollowerPool::makeStrand();
    for (auto& spooled : std::exchange(replays, {})) {
        pool->submit(strand, [this, strand, spooled = std::make_shared<SpooledRequest>(std::move(spooled))] {
            replay(*spooled, strand);
        });
    }
    core->wake(); // the round must not sleep with a task it keeps for itself
}

void XpcListener::Impl::settled(RequestOutcome outcome, const ClientSession& session, const RequestSeen& seen,
                                std::string_view reason, std::chrono::microseconds handlerTime,
                                std::uint64_t requestId) {
    switch (outcome) {
    case RequestOutcome::Served:
        served.fetch_add(1, std::memory_order_relaxed);
        break;
    case RequestOutcome::Refused:
        refused.fetch_add(1, std::memory_order_relaxed);
        break;
    case RequestOutcome::Failed:
        dropped.fetch_add(1, std::memory_order_relaxed);
        break;
    }
    if (audit) {
        audit->record({.outcome = outcome,
                       .service = setup.serviceName,
                       .operation = seen.selector,
                       .caller = &session.caller().facts(),
                       .rule = seen.rule,
                       .reason = reason,
                       .handlerTime = handlerTime,
                       .requestId = requestId},
                      clock->now());
    }
    statisticsChanged();
}

bool XpcListener::Impl::finish() {
    const Leading leading = pool->waitUntilLeadingEnds();
    Round(*this, leading).end();
    finished = true;
    return leader.with(leading).drainedInTime;
}

Expected<std::unique_ptr<XpcListener>> XpcListener::create(ListenerSetup setup) {
    if (!setup.interface || !setup.registry || !setup.onInvocation == !setup.makeSessionHandler) {
        return makeError("ipc.listen.setup",
                         "a listener needs an interface, a class registry and one of the two handlers");
    }
    std::vector<const RemoteOperation*> durable;
    for (const std::string& selector : setup.durableOperations) {
        const RemoteOperation* operation = setup.interface->operation(selector);
        if (operation == nullptr || !setup.durableSpool) {
            return makeError("ipc.listen.setup",
                             "durable operation \"" + quoteForLog(selector) + "\"" +
                                 (operation == nullptr ? " is not an operation of " + setup.interface->name()
                                                       : " needs a durable spool"));
        }
        durable.push_back(operation);
    }
    std::sort(durable.begin(), durable.end());
    auto description = encodeServiceDescription(describeInterface(*setup.interface));
    if (!description) {
        return Unexpected{description.error()};
    }
    const bool ownsListeningSocket = !setup.listeningSocket.valid();
    auto socket = setup.listeningSocket.valid()
                      ? adoptListeningSocket(std::move(setup.listeningSocket))
                      : makeListeningSocket(setup.serviceName, setup.privileged, setup.directories,
                                            static_cast<int>(setup.limits.listenBacklog));
    if (!socket) {
        return Unexpected{socket.error()};
    }
    // From here on a failure removes the socket file again, as `socket` goes.
    auto watch = EventWatch::create();
    if (!watch) {
        return Unexpected{watch.error()};
    }
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return makeError("ipc.listen.socket", "cannot create the wake pipe: " + systemErrorText(errno));
    }
    auto clock = std::make_shared<const ClockSource>(setup.clock);
    auto log = std::make_shared<ListenerLog>(setup.serviceName, std::move(setup.log), setup.limits, clock);
    auto core = std::make_shared<ListenerCore>(UniqueFd(pipeFds[0]), UniqueFd(pipeFds[1]), log);
    // Watched from the start and for good: without it a stop could not reach a leader that waits.
    std::uint32_t wakeWatched = 0;
    if (auto watched = watch->setInterest(core->wakeFd(), kWakeKey, kReadable, wakeWatched); !watched) {
        return Unexpected{watched.error()};
    }
    std::vector<CallerRequirement> rules; // the distinct rules of the interface's operations
    for (const auto& operation : setup.interface->operations()) {
        if (std::ranges::find(rules, operation.callers) == rules.end()) {
            rules.push_back(operation.callers);
        }
    }
    setup.limits.maxOutstandingPerSession = std::max<std::size_t>(setup.limits.maxOutstandingPerSession, 1);
    Admission admission(setup.limits, std::move(setup.peerPolicy), std::move(rules), ::geteuid());
    LeaderState leaderState(std::move(socket->fd), std::move(*watch), std::move(admission));
    leaderState.ownsListeningSocket = ownsListeningSocket;
    // One thread more than may run handlers at once: a request is run by the thread that read it only while
    // another is free to lead, so the sockets are always watched.
    const std::size_t threads = std::max<std::size_t>(setup.limits.handlerThreads, 1) + 1;
    const auto spinBeforeSleep = setup.limits.spinBeforeSleep;
    auto impl =
        std::make_unique<Impl>(std::move(setup), std::move(clock), std::move(log), std::move(socket->path),
                               std::move(socket->file), std::move(core), std::move(leaderState));
    impl->description = std::move(*description);
    impl->durable = std::move(durable);
    impl->callerFacts = impl->setup.interface->callerFactsNeeded() |
                        (impl->setup.audit ? CallerFact::CommandName | CallerFact::Unit : CallerFact::None);
    Impl* raw = impl.get();
    impl->pool = std::make_unique<LeaderFollowerPool>(
        [raw](const Leading& leading) { return Impl::Round(*raw, leading).serve(); }, spinBeforeSleep);
    impl->takeLeftovers();
    impl->pool->start(threads);
    return std::unique_ptr<XpcListener>(new XpcListener(std::move(impl)));
}

XpcListener::XpcListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_socketPath(m_impl->path) {}

bool XpcListener::stopAndDrain(std::chrono::milliseconds grace) {
    if (m_impl->finished) {
        return false;
    }
    m_impl->drainDeadline = m_impl->clock->now() + grace;
    m_impl->core->draining.store(true);
    m_impl->core->wake();
    return m_impl->finish();
}

XpcListener::~XpcListener() {
    if (!m_impl->finished) {
        m_impl->stopping.store(true);
        m_impl->core->wake();
        (void)m_impl->finish();
    }
    // Handlers already running finish (a late reply then finds its client gone); the rest never run.
    m_impl->pool.reset();
    m_impl->socketFile.remove();
    m_impl->log->writeSummaries(true);
    if (m_impl->audit) {
        m_impl->audit->writeSummaries(m_impl->clock->now(), true);
    }
    m_impl->log->close();
}

ListenerStatistics XpcListener::statistics() const {
    return ListenerStatistics{.served = m_impl->served.load(std::memory_order_relaxed),
                              .refused = m_impl->refused.load(std::memory_order_relaxed),
                              .dropped = m_impl->dropped.load(std::memory_order_relaxed),
                              .sessions = m_impl->sessionsShown.load(std::memory_order_relaxed),
                              .waiting = m_impl->waitingShown.load(std::memory_order_relaxed),
                              .bufferedBytes = m_impl->core->bufferedBytes.load(std::memory_order_relaxed)};
}

} // namespace platform::ipc
