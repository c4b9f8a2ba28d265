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
#include "platform/ipc/request_decoder.h"
#include "platform/ipc/socket_file.h"
#include "platform/ipc/socket_io.h"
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
    bool lastRoundHadEvents = false;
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

struct XpcListener::Impl {
    class Round;

    Impl(ListenerSetup fromSetup, std::shared_ptr<const ClockSource> timeSource,
         std::shared_ptr<ListenerLog> lines, std::string socketPath, SocketFile file,
         std::shared_ptr<ListenerCore> listenerCore, LeaderState leaderState)
        : setup(std::move(fromSetup)), clock(std::move(timeSource)), log(std::move(lines)),
          path(std::move(socketPath)), socketFile(std::move(file)), core(std::move(listenerCore)),
          leader(std::move(leaderState)) {}

    // On a handler thread. Nothing a peer sent can make this throw past it.
    void runRequest(PendingRequest& request);
    // Ends serving: once the last round is over, the sessions are this thread's to close. Whether the drain,
    // if one was asked for, finished in time.
    bool finish();

    ListenerSetup setup; // its interface, registry, handlers and limits; fixed once serving starts
    std::shared_ptr<const ClockSource> clock;
    std::shared_ptr<ListenerLog> log; // shared with the sessions, whose invocations may outlive the listener
    std::string path;
    SocketFile socketFile;
    uid_t serviceUid = ::geteuid();
    std::shared_ptr<ListenerCore> core;
    std::atomic<bool> stopping{false};
    TimePoint drainDeadline; // set before core->draining is
    // Serving has ended and every client is disconnected: what remains is the destructor's.
    bool finished = false;
    LeaderOnly<LeaderState> leader;
    std::unique_ptr<LeaderFollowerPool> pool;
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
    void enforceBufferLimit();
    [[nodiscard]] int msUntilNextEvent(TimePoint now);

    // --- the round --------------------------------------------------------------------------------------
    [[nodiscard]] bool drained();
    int waitForEvents(int timeoutMs);
    void watchWhatIsWanted(TimePoint now);
    [[nodiscard]] Expected<void> watchSession(const std::shared_ptr<ClientSession>& session,
                                              std::uint32_t wanted);
    bool keepDraining(bool quiet);
    void settleDrainingSessions(bool graceSpent);
    [[nodiscard]] bool isIdle(ClientSession& session);
    bool readRest(const std::shared_ptr<ClientSession>& session);
    void closeWhenDone(const std::shared_ptr<ClientSession>& session);
    void afterEvents();
    void disconnectAll();

    Impl& m_listener;
    const Leading& m_leading;
    LeaderState& m_state;
};

// --- admission ------------------------------------------------------------------------------------------

void XpcListener::Impl::Round::acceptSome() {
    for (std::size_t i = 0; i < kMaxAcceptsPerWake && m_state.listenFd.valid() &&
                            m_state.admission.acceptsNow(m_listener.clock->now());
         ++i) {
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
    auto caller = readCallerIdentity(fd);
    if (!caller) {
        m_listener.log->countRefusal(static_cast<uid_t>(-1), 0, "without credentials");
        return;
    }
    const Admission::Decision decision = m_state.admission.decide(*caller);
    switch (decision.verdict) {
    case Admission::Verdict::Serve:
        m_state.admission.sessionStarted(caller->uid());
        // A client such as payload-helper has written its request before it is accepted: it is read at once,
        // not after one more wait for the socket.
        serviceSession(addSession(std::move(fd), std::move(*caller)), kReadable);
        return;
    case Admission::Verdict::Wait:
        m_state.admission.wait(WaitingConnection{std::move(fd), std::move(*caller)});
        return;
    case Admission::Verdict::Refuse:
        m_listener.log->countRefusal(caller->uid(), caller->pid(), std::string(decision.refusal));
        return;
    }
}

std::shared_ptr<ClientSession> XpcListener::Impl::Round::addSession(std::shared_ptr<const UniqueFd> fd,
                                                                    CallerIdentity caller) {
    auto session = std::make_shared<ClientSession>(std::move(fd), std::move(caller), m_listener.core,
                                                   LeaderFollowerPool::makeStrand(), m_listener.setup.limits);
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
        if (received == 0) {
            // Done sending, but what it sent still runs: while the cap holds frames back, the session stays
            // (unwatched at its cap) until a later round has taken them and sees the hang-up again.
            return takeFrames(session);
        }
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
    for (const auto& session : sessionsNow) {
        const auto& since = sideOf(*session).partialSince;
        if (since && now - *since >= m_listener.setup.limits.frameDeadline) {
            disconnect(session,
                       "a frame begun " +
                           std::to_string(
                               std::chrono::duration_cast<std::chrono::milliseconds>(now - *since).count()) +
                           " ms ago is still incomplete");
        }
    }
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
    for (const auto& session : m_state.sessions) {
        if (const auto& since = sideOf(*session).partialSince) {
            consider(*since + m_listener.setup.limits.frameDeadline);
        }
    }
    if (const auto due = m_listener.log->nextSummaryDue()) {
        consider(*due);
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
    for (const epoll_event& event : events) {
        if (event.data.u64 == kWakeKey) {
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
            serviceSession(std::shared_ptr(found->second), event.events);
        }
    }
    afterEvents();
    m_state.lastRoundHadEvents = count > 0;
    return !drain || keepDraining(count == 0);
}

// After a round with events the next client is likely close behind: the leader spins, asking without
// sleeping, for a moment first, so that it need not be woken.
int XpcListener::Impl::Round::waitForEvents(int timeoutMs) {
    int count = 0;
    if (m_state.lastRoundHadEvents && timeoutMs != 0) {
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
        const std::uint32_t wanted = m_state.admission.acceptsNow(now) ? kReadable : 0;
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
    m_state.drainWaitMs = clampedMs(m_state.lastServeUntil.value_or(m_listener.drainDeadline) - now);
    // Out of grace but not yet shut: the next round shuts the sessions and serves what they held.
    return m_state.drainWaitMs != 0 || !m_state.lastServeUntil;
}

// A client that is idle after whole requests is between calls and is let go; one that has sent nothing yet,
// or part of a frame, is most likely writing its request right now (a one-shot client connects, then
// writes) and is waited for until the grace is spent. Letting go is a shutdown for reading first: a request
// written before it is still read and served, one written after it fails in the client's own write.
void XpcListener::Impl::Round::settleDrainingSessions(bool graceSpent) {
    const auto sessionsNow = m_state.sessions;
    for (const auto& session : sessionsNow) {
        auto& side = sideOf(*session);
        if (!side.shutForReading && (graceSpent || (side.sentRequest && isIdle(*session)))) {
            session->stopReceiving();
            side.shutForReading = true;
        }
        if (side.shutForReading && (side.readToEnd || readRest(session))) {
            closeWhenDone(session);
        }
    }
}

bool XpcListener::Impl::Round::isIdle(ClientSession& session) {
    return sideOf(session).assembler.bufferedBytes() == 0 && !session.hasOutstandingRequests() &&
           !session.hasQueuedReplies();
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
    const uid_t uid = session.caller().uid();
    auto decoded = decodeRequest(request.frame, *setup.interface, *setup.registry, uid, serviceUid);
    if (!decoded) {
        const std::string error = ListenerLog::errorText(decoded.error());
        if (requestErrorEndsConnection(decoded.error())) {
            log->peerLine(uid, "disconnected " + session.describe() + ": malformed payload: " + error);
            session.close();
            core->wake();
        } else {
            log->peerLine(uid, "dropped a request from " + session.describe() + ": " + error);
        }
        return;
    }
    const RemoteOperation& operation = *decoded->operation;
    try {
        const std::function<void(Invocation)>* handler = &setup.onInvocation;
        if (!setup.onInvocation) {
            if (!session.handler) {
                session.handler = setup.makeSessionHandler(session.caller());
            }
            handler = &*session.handler;
        }
        if (!*handler) {
            log->peerLine(uid,
                          "dropped a request from " + session.describe() + ": no handler for this client");
            return;
        }
        (*handler)(Invocation(request.session, setup.interface, operation, request.frame.header.messageId,
                              std::move(decoded->arguments), request.ticket));
    } catch (const std::exception& failure) {
        // The fault is the service's, but each request can set it off again: the caller's budget bounds it.
        log->peerLine(uid,
                      operation.selector +
                          ": the handler failed: " + quoteForLog(failure.what(), ListenerLog::kQuotedTextMax),
                      LogPriority::Error);
    } catch (...) {
        log->peerLine(uid, operation.selector + ": the handler failed", LogPriority::Error);
    }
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
    const bool ownsListeningSocket = !setup.listeningSocket.valid();
    auto socket = setup.listeningSocket.valid()
                      ? adoptListeningSocket(std::move(setup.listeningSocket))
                      : makeListeningSocket(setup.serviceName, setup.privileged, setup.directories);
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
    std::vector<CallerRule> rules; // the distinct rules of the interface's operations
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
    Impl* raw = impl.get();
    impl->pool = std::make_unique<LeaderFollowerPool>(
        [raw](const Leading& leading) { return Impl::Round(*raw, leading).serve(); }, spinBeforeSleep);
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
    m_impl->log->close();
}

} // namespace platform::ipc
