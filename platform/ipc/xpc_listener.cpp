// XpcListener: safe creation of the socket file, admission, the serving rounds its threads take turns at,
// request checks and the invocations handed to the service.
#include "platform/ipc/xpc_listener.h"

#include "platform/ipc/client_session.h"
#include "platform/ipc/event_watch.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/leader_follower_pool.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/peer_log_budget.h"
#include "platform/ipc/request_decoder.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/brief_spin.h"
#include "platform/runtime/log_quote.h"
#include "platform/runtime/system_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace platform::ipc {

using Clock = std::chrono::steady_clock;

// One request, from the moment its frame is complete until its handler has returned and its reply, if it
// has one, is settled (sent, refused, or no copy of its invocation left).
class RequestTicket {
public:
    explicit RequestTicket(std::shared_ptr<ClientSession> session) : m_session(std::move(session)) {
        m_session->requestStarted();
    }
    RequestTicket(const RequestTicket&) = delete;
    RequestTicket& operator=(const RequestTicket&) = delete;
    ~RequestTicket() { m_session->requestFinished(); }

private:
    std::shared_ptr<ClientSession> m_session;
};

// Shared by the copies of one Invocation: whether it was answered, and its ticket while a reply is owed.
class ReplyState {
public:
    explicit ReplyState(std::shared_ptr<RequestTicket> ticket) : m_ticket(std::move(ticket)) {}

    bool replied = false; // guarded by the session's lock

    void settle() {
        const std::lock_guard lock(m_mutex);
        m_ticket.reset();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<RequestTicket> m_ticket;
};

Invocation::Invocation(std::shared_ptr<ClientSession> session,
                       std::shared_ptr<const RemoteInterface> interface, const RemoteOperation& operation,
                       std::uint64_t messageId, std::vector<Argument> arguments,
                       std::shared_ptr<RequestTicket> ticket)
    : m_session(std::move(session)), m_interface(std::move(interface)), m_operation(&operation),
      m_messageId(messageId), m_arguments(std::move(arguments)),
      m_replyState(std::make_shared<ReplyState>(operation.oneWay ? nullptr : std::move(ticket))) {}

const PeerCredentials& Invocation::peer() const {
    return m_session->caller().credentials();
}

const CallerIdentity& Invocation::caller() const {
    return m_session->caller();
}

Expected<void> Invocation::reply(std::span<const Argument> values) const {
    if (m_operation->oneWay) {
        return makeError("ipc.reply.one-way",
                         m_operation->selector + " is one-way: there is nothing to answer");
    }
    auto payload = encodePayload(m_operation->selector, m_operation->replies, values);
    if (!payload) {
        return Unexpected{payload.error()};
    }
    auto frame = encodeFrame(FrameKind::Reply, m_messageId, *payload);
    if (!frame) {
        return Unexpected{frame.error()};
    }
    auto written = m_session->writeReply(m_replyState->replied, *frame);
    if (written || written.error().code != "ipc.reply.repeated") {
        m_replyState->settle();
    }
    return written;
}

namespace {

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
// Longest quote of an error text (which may carry peer-supplied text) in one line.
constexpr std::size_t kLogTextMax = 400;

Unexpected directoryError(const std::string& dir, const std::string& why) {
    return makeError("ipc.listen.directory", dir + ": " + why);
}

// Makes `dir` (and missing parents) and opens it without following a symbolic link at its last component;
// then checks what was opened: a directory, ours, writable by nobody else, so that no one else can put a
// file where our socket goes or remove it. Everything after works relative to the descriptor.
Expected<UniqueFd> openServiceDirectory(const std::string& dir, mode_t mode) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        const std::string parent = dir.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            return directoryError(parent, systemErrorText(errno));
        }
    }
    const bool made = ::mkdir(dir.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
        return directoryError(dir, systemErrorText(errno));
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return directoryError(dir, "not a directory (a symbolic link is not followed)");
        }
        return directoryError(dir, systemErrorText(errno));
    }
    struct stat info {};
    if (made) {
        (void)::fchmod(fd.get(), mode); // mkdir's mode went through the umask
    }
    if (::fstat(fd.get(), &info) != 0) {
        return directoryError(dir, systemErrorText(errno));
    }
    if (info.st_uid != ::geteuid()) {
        return directoryError(dir, "not owned by the listener's user");
    }
    if ((info.st_mode & 022) != 0) {
        return directoryError(dir, "writable by other users");
    }
    return fd;
}

// The name inside the open directory, as a path the kernel resolves through the descriptor itself: what a
// rename of the directory or a link put in its place cannot redirect.
std::string throughDirectory(int dirFd, const std::string& name) {
    return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Clears the way for bind(): nothing there, or a socket nobody listens on (removed). Anything else stays.
// The probe never waits: a live service with a full backlog answers EAGAIN, which counts as in use.
Expected<void> clearStaleSocket(int dirFd, const std::string& name, const std::string& shown) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return makeError("ipc.listen.socket", shown + ": " + systemErrorText(errno));
    }
    if (!S_ISSOCK(info.st_mode)) {
        return makeError("ipc.listen.not-socket", shown + " exists and is not a socket; it is left alone");
    }
    sockaddr_un address{};
    if (!fillAddress(address, throughDirectory(dirFd, name))) {
        return makeError("ipc.listen.socket", shown + ": the path is too long");
    }
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS) {
        return makeError("ipc.listen.in-use", "a service already listens on " + shown);
    }
    if (errno != ECONNREFUSED) {
        return makeError("ipc.listen.socket", "cannot probe " + shown + ": " + systemErrorText(errno));
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return makeError("ipc.listen.socket",
                         "cannot remove the stale socket " + shown + ": " + systemErrorText(errno));
    }
    return {};
}

// The descriptor must be a listening Unix stream socket; its address becomes the listener's socket path.
Expected<std::string> checkAdoptedSocket(int fd) {
    const auto option = [fd](int name) {
        int value = -1;
        socklen_t length = sizeof(value);
        return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    if (option(SO_DOMAIN) != AF_UNIX || option(SO_TYPE) != SOCK_STREAM || option(SO_ACCEPTCONN) != 1) {
        return makeError("ipc.listen.adopted",
                         "descriptor " + std::to_string(fd) + " is not a listening Unix stream socket");
    }
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return makeError("ipc.listen.adopted", "cannot read the socket's address: " + systemErrorText(errno));
    }
    const std::size_t pathOffset = offsetof(sockaddr_un, sun_path);
    const std::size_t pathBytes = length > pathOffset ? length - pathOffset : 0;
    return std::string(address.sun_path, ::strnlen(address.sun_path, pathBytes));
}

} // namespace

// A request read from a client and not yet handled: its bytes count against the listener's buffer limit
// until the handler thread is done with it (or it is dropped unrun).
struct PendingRequest {
    PendingRequest(std::shared_ptr<ClientSession> from, Frame received)
        : session(std::move(from)), ticket(std::make_shared<RequestTicket>(session)),
          frame(std::move(received)), bytes(frame.payload.size()) {
        session->hold(bytes);
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest() { session->releaseHeld(bytes); }

    std::shared_ptr<ClientSession> session;
    std::shared_ptr<RequestTicket> ticket;
    Frame frame;
    std::size_t bytes;
};

struct XpcListener::Impl {
    ListenerSetup setup;
    std::string path;
    bool ownsSocketFile = true;
    UniqueFd dirFd; // the directory of a socket file we made
    std::string socketName;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    UniqueFd listenFd;
    // Released to accept (and close) one connection when no descriptor is left, so that a full descriptor
    // table cannot turn the pending connection into a busy loop.
    UniqueFd spareFd;
    uid_t serviceUid = ::geteuid();
    std::vector<CallerRule> rules; // the distinct rules of the interface's operations
    std::shared_ptr<ListenerCore> core;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    std::map<uid_t, std::size_t> sessionsPerUser;
    // Connections accepted while their user (or the listener) was at its cap, oldest first, not yet read.
    // A client such as payload-helper writes its request and exits before it is accepted: closing its
    // connection unread would lose a request that the client already counts as delivered.
    struct WaitingConnection {
        std::shared_ptr<const UniqueFd> fd;
        CallerIdentity caller;
    };
    std::map<uid_t, std::deque<WaitingConnection>> waitingByUser;
    std::size_t waitingCount = 0;
    std::vector<std::byte> readBuffer = std::vector<std::byte>(kReadChunk);
    std::optional<Clock::time_point> acceptPausedUntil;
    // Since when some user's waiting queue has been full (see acceptsNow).
    std::optional<Clock::time_point> waitingFullSince;
    bool descriptorsExhausted = false;
    std::mutex budgetMutex;
    std::optional<PeerLogBudget> budget; // guarded by budgetMutex
    std::mutex outputMutex;
    std::atomic<bool> stopping{false};
    Clock::time_point drainDeadline;
    bool drainedInTime = false; // written by the last leader
    // Serving has ended and every client is disconnected: what remains is the destructor's.
    bool finished = false;
    // The leader's round, kept across rounds: what is watched, and while draining, 0 to look without waiting
    // after handling events, else what is left of the grace.
    std::optional<EventWatch> watch;
    std::uint32_t wakeWatched = 0;
    std::uint32_t listenWatched = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientSession>> watchedSessions; // by key
    std::vector<epoll_event> ready = std::vector<epoll_event>(kEventsPerWait);
    bool lastRoundHadEvents = false;
    int drainWaitMs = 0;
    std::unique_ptr<LeaderFollowerPool> pool;

    // --- lines ------------------------------------------------------------------------------------------

    void writeLine(LogPriority priority, const std::string& text) {
        const std::string line = "XPC listener " + setup.serviceName + ": " + text;
        const std::lock_guard lock(outputMutex);
        if (setup.log) {
            setup.log(priority, line);
        } else {
            platform::log(priority, line);
        }
    }

    // A line about a client's doing: within the user's budget, or counted into a summary.
    void peerLine(uid_t uid, const std::string& text) {
        bool admitted = false;
        {
            const std::lock_guard lock(budgetMutex);
            admitted = budget->admitLine(uid, Clock::now());
        }
        if (admitted) {
            writeLine(LogPriority::Warning, text);
        }
    }

    void countRefusal(uid_t uid, pid_t pid, const std::string& reason) {
        const std::lock_guard lock(budgetMutex);
        budget->countRefusal(uid, pid, reason, Clock::now());
    }

    void writeSummaries(bool everything) {
        std::vector<std::string> lines;
        {
            const std::lock_guard lock(budgetMutex);
            lines = budget->takeSummaries(Clock::now(), everything);
        }
        for (const auto& line : lines) {
            writeLine(LogPriority::Warning, line);
        }
    }

    // An error's text for a line: the connection layer's own errors quote peer text where they carry it;
    // those of the layers below (property lists, archives) are quoted here as a whole.
    static std::string errorForLine(const Error& error) {
        if (error.code.starts_with("ipc.")) {
            return error.code + ": " + error.message.substr(0, kLogTextMax * 4);
        }
        return quoteForLog(error.describe(), kLogTextMax);
    }

    // --- admission --------------------------------------------------------------------------------------

    [[nodiscard]] bool admits(const CallerIdentity& caller) const {
        if (setup.peerPolicy && !setup.peerPolicy->allows(caller.credentials())) {
            return false;
        }
        return std::ranges::any_of(
            rules, [&](CallerRule rule) { return callerRuleAdmits(rule, caller.uid(), serviceUid); });
    }

    void acceptSome() {
        for (std::size_t i = 0; i < kMaxAcceptsPerWake && listenFd.valid() && acceptsNow(Clock::now()); ++i) {
            UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd.valid()) {
                descriptorsExhausted = false;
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

    // No descriptor is left: the spare one makes room to take one waiting connection off the backlog and
    // close it, so the wait does not report the same connection forever.
    void shedOneConnection() {
        if (!descriptorsExhausted) {
            descriptorsExhausted = true;
            writeLine(LogPriority::Warning,
                      "no file descriptor left: connections are closed unserved until some are free");
        }
        if (!spareFd.valid()) {
            pauseAccepting({});
            return;
        }
        spareFd.reset();
        UniqueFd shed(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (shed.valid()) {
            auto peer = readPeerCredentials(shed.get());
            countRefusal(peer ? peer->uid : static_cast<uid_t>(-1), peer ? peer->pid : 0,
                         "with no descriptor left");
        }
        shed.reset();
        spareFd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!spareFd.valid()) {
            pauseAccepting({});
        }
    }

    void pauseAccepting(const std::string& why) {
        if (!why.empty()) {
            writeLine(LogPriority::Warning, why + "; accepting pauses");
        }
        acceptPausedUntil = Clock::now() + setup.limits.acceptPause;
    }

    void admit(std::shared_ptr<const UniqueFd> fd) {
        auto caller = readCallerIdentity(fd);
        if (!caller) {
            countRefusal(static_cast<uid_t>(-1), 0, "without credentials");
            return;
        }
        const uid_t uid = caller->uid();
        if (!admits(*caller)) {
            countRefusal(uid, caller->pid(), "not allowed");
            return;
        }
        if (sessions.size() < setup.limits.maxSessions &&
            sessionsPerUser[uid] < setup.limits.maxSessionsPerUser && !waitingByUser.contains(uid)) {
            // A client such as payload-helper has written its request before it is accepted: it is read at
            // once, not after one more wait for the socket.
            serviceSession(startSession(std::move(fd), std::move(*caller)), kReadable);
            return;
        }
        auto& waiting = waitingByUser[uid];
        if (waiting.size() >= setup.limits.maxWaitingPerUser) {
            countRefusal(uid, caller->pid(), "over the limit of connections per user");
            if (waiting.empty()) {
                waitingByUser.erase(uid);
            }
            return;
        }
        waiting.push_back(WaitingConnection{std::move(fd), std::move(*caller)});
        ++waitingCount;
    }

    std::shared_ptr<ClientSession> startSession(std::shared_ptr<const UniqueFd> fd, CallerIdentity caller) {
        ++sessionsPerUser[caller.uid()];
        auto session = std::make_shared<ClientSession>(std::move(fd), std::move(caller), core,
                                                       LeaderFollowerPool::makeStrand(), setup.limits);
        sessions.push_back(session);
        return session;
    }

    // Serves waiting connections, oldest of each user first, as far as the caps allow.
    void startWaiting() {
        for (auto user = waitingByUser.begin(); user != waitingByUser.end();) {
            auto& [uid, waiting] = *user;
            while (!waiting.empty() && sessions.size() < setup.limits.maxSessions &&
                   sessionsPerUser[uid] < setup.limits.maxSessionsPerUser) {
                startSession(std::move(waiting.front().fd), std::move(waiting.front().caller));
                waiting.pop_front();
                --waitingCount;
            }
            user = waiting.empty() ? waitingByUser.erase(user) : std::next(user);
        }
    }

    // Room left in the fullest waiting queue of any user.
    [[nodiscard]] std::size_t waitingHeadroom() const {
        std::size_t fullest = 0;
        for (const auto& [uid, waiting] : waitingByUser) {
            fullest = std::max(fullest, waiting.size());
        }
        return fullest >= setup.limits.maxWaitingPerUser ? 0 : setup.limits.maxWaitingPerUser - fullest;
    }

    // Past maxWaiting the listener stops accepting: further clients wait in the socket's backlog. While some
    // user's waiting queue is full it stops too, for at most acceptPause: a burst of one-shot clients
    // outruns the leader, and the next connection accepted may be that user's, which would be closed
    // with its request unread. Its sessions usually end within the pause; a user who keeps them open only
    // delays the others' accepts by one pause, after which its excess connections are refused as before.
    [[nodiscard]] bool acceptsNow(Clock::time_point now) {
        if (acceptPausedUntil || waitingCount >= setup.limits.maxWaiting) {
            return false;
        }
        if (waitingHeadroom() > 0) {
            waitingFullSince.reset();
            return true;
        }
        if (!waitingFullSince) {
            waitingFullSince = now;
        }
        return now - *waitingFullSince >= setup.limits.acceptPause;
    }

    // --- sessions ---------------------------------------------------------------------------------------

    void forget(const std::shared_ptr<ClientSession>& session) {
        // Unwatched before it is shut down, or its hang-up would be reported on every wait until the last
        // handler holding it is done.
        (void)watchSession(session, 0);
        session->close();
        core->bufferedBytes.fetch_sub(session->assemblerBytes);
        session->assemblerBytes = 0;
        auto count = sessionsPerUser.find(session->caller().uid());
        if (count != sessionsPerUser.end() && --count->second == 0) {
            sessionsPerUser.erase(count);
        }
        std::erase(sessions, session);
        startWaiting();
    }

    void disconnect(const std::shared_ptr<ClientSession>& session, const std::string& why) {
        if (!why.empty()) {
            peerLine(session->caller().uid(), "disconnected " + session->describe() + ": " + why);
        }
        forget(session);
    }

    // Keeps the shared total in step with what the session's assembler holds.
    void recountAssembler(ClientSession& session) {
        const std::size_t now = session.assembler.bufferedBytes();
        core->bufferedBytes.fetch_add(now);
        core->bufferedBytes.fetch_sub(session.assemblerBytes);
        session.assemblerBytes = now;
    }

    // False when the client is to be disconnected; `why` then says why (empty: it simply left). A client that
    // has hung up sent all it ever will: it is read to its end now, so that a one-shot client's session ends
    // in the round its request arrived instead of holding its slot for another round while more connect. One
    // still connected is read once more after bytes came: a one-shot client has usually hung up by the time
    // its request is read, and that second read finds the end of its stream in the same round.
    bool readFrom(const std::shared_ptr<ClientSession>& session, bool hungUp, std::string& why) {
        for (std::size_t reads = 0; hungUp || reads < kReadsPerRoundWhileConnected; ++reads) {
            const ssize_t received =
                ::recv(session->fd(), readBuffer.data(), readBuffer.size(), MSG_DONTWAIT);
            if (received < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
            if (received == 0) {
                // Done sending, but what it sent still runs: while the cap holds frames back, the session
                // stays (unwatched at its cap) until a later round has taken them and sees the hang-up again.
                return takeFrames(session);
            }
            auto appended =
                session->assembler.append(std::span(readBuffer).first(static_cast<std::size_t>(received)));
            recountAssembler(*session);
            if (!appended) {
                why = errorForLine(appended.error());
                return false;
            }
            takeFrames(session);
            if (!session->mayTakeMoreRequests()) {
                break;
            }
        }
        return true;
    }

    // Hands complete frames to the handlers while the session may have more requests outstanding; a frame
    // still arriving starts (or keeps) its deadline. True when the cap stopped it with bytes still held, so
    // that whole frames may wait behind it. Decided by what stopped the loop, not by the cap afterwards: a
    // handler may finish meanwhile, and held-back frames must neither be taken for a partial one (its
    // deadline would keep afterEvents from taking them) nor be dropped with a client that hung up.
    bool takeFrames(const std::shared_ptr<ClientSession>& session) {
        bool atCap = false;
        for (;;) {
            if (!session->mayTakeMoreRequests()) {
                atCap = true;
                break;
            }
            std::optional<Frame> frame = session->assembler.nextFrame();
            if (!frame) {
                break;
            }
            auto request = std::make_shared<PendingRequest>(session, std::move(*frame));
            pool->submit(session->strand(), [this, request] { runRequest(*request); });
        }
        recountAssembler(*session);
        const bool held = session->assembler.bufferedBytes() != 0;
        if (atCap || !held) {
            session->partialSince.reset();
        } else if (!session->partialSince) {
            session->partialSince = Clock::now();
        }
        return atCap && held;
    }

    // On a handler thread. Nothing a peer sent can make this throw past it.
    void runRequest(PendingRequest& request) {
        ClientSession& session = *request.session;
        const uid_t uid = session.caller().uid();
        auto decoded = decodeRequest(request.frame, *setup.interface, *setup.registry, uid, serviceUid);
        if (!decoded) {
            const std::string error = errorForLine(decoded.error());
            if (requestErrorEndsConnection(decoded.error())) {
                peerLine(uid, "disconnected " + session.describe() + ": malformed payload: " + error);
                session.close();
                core->wake();
            } else {
                peerLine(uid, "dropped a request from " + session.describe() + ": " + error);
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
                peerLine(uid,
                         "dropped a request from " + session.describe() + ": no handler for this client");
                return;
            }
            (*handler)(Invocation(request.session, setup.interface, operation, request.frame.header.messageId,
                                  std::move(decoded->arguments), request.ticket));
        } catch (const std::exception& failure) {
            writeLine(LogPriority::Error, operation.selector + ": the handler failed: " +
                                              quoteForLog(failure.what(), kLogTextMax));
        } catch (...) {
            writeLine(LogPriority::Error, operation.selector + ": the handler failed");
        }
    }

    // --- limits -----------------------------------------------------------------------------------------

    void enforceDeadlines(Clock::time_point now) {
        const auto sessionsNow = sessions;
        for (const auto& session : sessionsNow) {
            if (session->partialSince && now - *session->partialSince >= setup.limits.frameDeadline) {
                disconnect(session, "a frame begun " +
                                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           now - *session->partialSince)
                                                           .count()) +
                                        " ms ago is still incomplete");
            }
        }
    }

    // Over the buffer limit, the client holding the most loses its connection, until the total fits again.
    void enforceBufferLimit() {
        while (core->bufferedBytes.load() > setup.limits.maxBufferedBytes && !sessions.empty()) {
            const auto largest = std::ranges::max_element(
                sessions, {}, [](const auto& session) { return session->heldBytes(); });
            if ((*largest)->heldBytes() == 0) {
                return; // what is held belongs to clients already gone; it goes as their handlers finish
            }
            disconnect(*largest, "holds " + std::to_string((*largest)->heldBytes()) +
                                     " bytes while the listener's buffers are full");
        }
    }

    [[nodiscard]] int msUntilNextEvent(Clock::time_point now) {
        std::optional<Clock::time_point> next = acceptPausedUntil;
        const auto consider = [&next](Clock::time_point at) {
            if (!next || at < *next) {
                next = at;
            }
        };
        if (waitingFullSince) {
            consider(*waitingFullSince + setup.limits.acceptPause);
        }
        for (const auto& session : sessions) {
            if (session->partialSince) {
                consider(*session->partialSince + setup.limits.frameDeadline);
            }
        }
        {
            const std::lock_guard lock(budgetMutex);
            Clock::time_point due;
            if (budget->nextDue(due)) {
                consider(due);
            }
        }
        if (!next) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }

    // --- serving ----------------------------------------------------------------------------------------

    // Nothing left of what clients sent before the drain began, once no socket has bytes waiting: no partial
    // frame, no request unfinished, no reply unsent.
    [[nodiscard]] bool drained() const {
        return waitingCount == 0 && core->outstanding.load() == 0 &&
               std::ranges::none_of(sessions, [](const auto& session) {
                   return session->assembler.bufferedBytes() != 0 || session->hasQueuedReplies();
               });
    }

    [[nodiscard]] int drainTimeoutMs() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(drainDeadline - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }

    // One round of the leader's: waits for the next event or deadline, then handles what came. False when
    // serving is over: stopped, drained, the grace spent, or the wait failing.
    bool serveRound() {
        const bool drain = core->draining.load();
        if (drain && listenFd.valid()) {
            // Whoever connects from now on waits for the next instance (the backlog stays with the service
            // manager's copy of an adopted socket). Unwatched first: the epoll set watches the socket itself,
            // which the service manager's copy keeps open.
            (void)watch->setInterest(listenFd.get(), kListenKey, 0, listenWatched);
            listenFd.reset();
        }
        const Clock::time_point now = Clock::now();
        if (acceptPausedUntil && now >= *acceptPausedUntil) {
            acceptPausedUntil.reset();
        }
        watchWhatIsWanted(now);
        const int timeoutMs = drain ? drainWaitMs : msUntilNextEvent(now);
        const int count = waitForEvents(timeoutMs);
        if (count < 0) {
            if (errno == EINTR) {
                return true;
            }
            writeLine(LogPriority::Error, "stopped: waiting for events failed: " + systemErrorText(errno));
            return false;
        }
        const std::span events(ready.data(), static_cast<std::size_t>(count));
        bool acceptable = false;
        for (const epoll_event& event : events) {
            if (event.data.u64 == kWakeKey) {
                core->consumeWakeBytes();
                if (stopping.load()) {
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
            const auto found = watchedSessions.find(event.data.u64);
            if (found != watchedSessions.end()) {
                serviceSession(std::shared_ptr(found->second), event.events);
            }
        }
        afterEvents();
        lastRoundHadEvents = count > 0;
        return !drain || keepDraining(count == 0);
    }

    // After a round with events the next client is likely close behind: the leader looks without sleeping
    // for a moment first, so that it need not be woken.
    int waitForEvents(int timeoutMs) {
        int count = 0;
        if (lastRoundHadEvents && timeoutMs != 0) {
            (void)spinUntil(
                [&] {
                    count = watch->wait(ready, 0);
                    return count != 0;
                },
                setup.limits.watchBeforeSleep);
        }
        return count != 0 ? count : watch->wait(ready, timeoutMs);
    }

    static std::uint64_t keyOf(const ClientSession& session) {
        return reinterpret_cast<std::uintptr_t>(&session);
    }

    // What the next wait watches besides the wake pipe: the listening socket while accepting, and each
    // session for reading while it may take more requests and for writing while replies wait for room. A
    // session at its cap is not watched at all, or its hang-up would be reported on every wait. A session
    // that cannot be watched (the kernel's watch limit) is disconnected: nothing would ever read it.
    void watchWhatIsWanted(Clock::time_point now) {
        if (listenFd.valid()) {
            const std::uint32_t wanted = acceptsNow(now) ? kReadable : 0;
            if (auto watched = watch->setInterest(listenFd.get(), kListenKey, wanted, listenWatched);
                !watched) {
                pauseAccepting(watched.error().describe());
            }
        }
        std::vector<std::shared_ptr<ClientSession>> unwatchable;
        for (const auto& session : sessions) {
            std::uint32_t wanted = 0;
            if (session->mayTakeMoreRequests()) {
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

    [[nodiscard]] Expected<void> watchSession(const std::shared_ptr<ClientSession>& session,
                                              std::uint32_t wanted) {
        const bool wasWatched = session->watchedEvents != 0;
        const std::uint64_t key = keyOf(*session);
        if (auto watched = watch->setInterest(session->fd(), key, wanted, session->watchedEvents); !watched) {
            return watched;
        }
        if (!wasWatched && session->watchedEvents != 0) {
            watchedSessions.emplace(key, session);
        } else if (wasWatched && session->watchedEvents == 0) {
            watchedSessions.erase(key);
        }
        return {};
    }

    // After a draining round: a quiet one (no event) ends the drain when everything is done or the grace is
    // spent; otherwise the next round looks again without waiting.
    bool keepDraining(bool quiet) {
        if (!quiet) {
            drainWaitMs = 0;
            return true;
        }
        if (drained()) {
            drainedInTime = true;
            return false;
        }
        drainWaitMs = drainTimeoutMs();
        return drainWaitMs != 0;
    }

    // Ends serving: once the last round is over, the sessions are this thread's to close.
    void finish() {
        pool->waitUntilLeadingEnds();
        watchedSessions.clear();
        disconnectAll();
        finished = true;
    }

    // `events` as epoll reports them.
    void serviceSession(const std::shared_ptr<ClientSession>& session, std::uint32_t events) {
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

    // What other threads may have changed, and the limits with time in them.
    void afterEvents() {
        const auto sessionsNow = sessions;
        for (const auto& session : sessionsNow) {
            if (!session->isOpen()) {
                forget(session); // closed by a handler thread or a failed reply
            } else if (session->mayTakeMoreRequests() && session->assembler.bufferedBytes() != 0 &&
                       !session->partialSince) {
                takeFrames(session); // frames held back while the session was at its cap
            }
        }
        enforceDeadlines(Clock::now());
        enforceBufferLimit();
        writeSummaries(false);
    }

    void disconnectAll() {
        for (const auto& session : sessions) {
            session->close();
        }
        sessions.clear();
        sessionsPerUser.clear();
        waitingByUser.clear();
        waitingCount = 0;
    }

    // Removed only if it is still our socket: a newer service instance may have taken the name over.
    void removeSocketFile() const {
        struct stat info {};
        if (ownsSocketFile && dirFd.valid() &&
            ::fstatat(dirFd.get(), socketName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            info.st_dev == socketDevice && info.st_ino == socketInode) {
            ::unlinkat(dirFd.get(), socketName.c_str(), 0);
        }
    }
};

Expected<std::unique_ptr<XpcListener>> XpcListener::create(ListenerSetup setup) {
    if (!setup.interface || !setup.registry || !setup.onInvocation == !setup.makeSessionHandler) {
        return makeError("ipc.listen.setup",
                         "a listener needs an interface, a class registry and one of the two handlers");
    }
    auto impl = std::make_unique<Impl>();
    if (setup.listeningSocket.valid()) {
        auto address = checkAdoptedSocket(setup.listeningSocket.get());
        if (!address) {
            return Unexpected{address.error()};
        }
        impl->path = std::move(*address);
        impl->ownsSocketFile = false;
        impl->listenFd = std::move(setup.listeningSocket);
        // The leader accepts until EAGAIN; the flag is shared with the service manager's copy, which
        // does not accept on it.
        (void)::fcntl(impl->listenFd.get(), F_SETFL, ::fcntl(impl->listenFd.get(), F_GETFL) | O_NONBLOCK);
    } else if (auto made = makeListeningSocket(setup, *impl); !made) {
        return Unexpected{made.error()};
    }
    auto watch = EventWatch::create();
    if (!watch) {
        impl->removeSocketFile();
        return Unexpected{watch.error()};
    }
    impl->watch.emplace(std::move(*watch));
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        impl->removeSocketFile();
        return makeError("ipc.listen.socket", "cannot create the wake pipe: " + systemErrorText(errno));
    }
    impl->core = std::make_shared<ListenerCore>(UniqueFd(pipeFds[0]), UniqueFd(pipeFds[1]));
    // Watched from the start and for good: without it a stop could not reach a leader that waits.
    if (auto watched = impl->watch->setInterest(impl->core->wakeFd(), kWakeKey, kReadable, impl->wakeWatched);
        !watched) {
        impl->removeSocketFile();
        return Unexpected{watched.error()};
    }
    impl->spareFd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (const auto& operation : setup.interface->operations()) {
        if (std::ranges::find(impl->rules, operation.callers) == impl->rules.end()) {
            impl->rules.push_back(operation.callers);
        }
    }
    setup.limits.maxOutstandingPerSession = std::max<std::size_t>(setup.limits.maxOutstandingPerSession, 1);
    impl->budget.emplace(setup.limits.logInterval, setup.limits.maxLinesPerUser);
    // One thread more than may run handlers at once: a request is run by the thread that read it only while
    // another is free to lead, so the sockets are always watched.
    const std::size_t threads = std::max<std::size_t>(setup.limits.handlerThreads, 1) + 1;
    impl->setup = std::move(setup);
    Impl* raw = impl.get();
    impl->pool = std::make_unique<LeaderFollowerPool>([raw] { return raw->serveRound(); },
                                                      impl->setup.limits.watchBeforeSleep);
    impl->pool->start(threads);
    return std::unique_ptr<XpcListener>(new XpcListener(std::move(impl)));
}

// Makes the socket file safely (see create()) and listens on it. Every step after opening the directory works
// through its descriptor, so no symbolic link is followed on the way.
Expected<void> XpcListener::makeListeningSocket(const ListenerSetup& setup, Impl& impl) {
    auto path = servicePath(setup.serviceName, setup.privileged, setup.directories);
    if (!path) {
        return Unexpected{path.error()};
    }
    const std::size_t slash = path->rfind('/');
    const std::string dir = path->substr(0, slash);
    auto dirFd = openServiceDirectory(dir, setup.privileged ? 0755 : 0700);
    if (!dirFd) {
        return Unexpected{dirFd.error()};
    }
    impl.socketName = path->substr(slash + 1);
    impl.dirFd = std::move(*dirFd);
    const int at = impl.dirFd.get();
    const std::string& name = impl.socketName;
    if (auto cleared = clearStaleSocket(at, name, *path); !cleared) {
        return Unexpected{cleared.error()};
    }

    impl.path = *path;
    impl.listenFd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl.listenFd.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    sockaddr_un address{};
    if (!fillAddress(address, throughDirectory(at, name))) {
        return makeError("ipc.listen.socket", *path + ": the path is too long");
    }
    // bind() creates the file itself and fails on anything already there, a dangling symbolic link included.
    if (::bind(impl.listenFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return makeError(errno == EADDRINUSE ? "ipc.listen.in-use" : "ipc.listen.socket",
                         "cannot bind " + *path + ": " + systemErrorText(errno));
    }
    struct stat info {};
    const mode_t mode = setup.privileged ? 0666 : 0600;
    // The file was made by us a moment ago in a directory only we can write to, so the name still is it.
    if (::fchmodat(at, name.c_str(), mode, 0) != 0 ||
        ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(impl.listenFd.get(), SOMAXCONN) != 0) {
        const std::string why = systemErrorText(errno);
        ::unlinkat(at, name.c_str(), 0);
        return makeError("ipc.listen.socket", "cannot set up " + *path + ": " + why);
    }
    impl.socketDevice = info.st_dev;
    impl.socketInode = info.st_ino;
    return {};
}

XpcListener::XpcListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_socketPath(m_impl->path) {}

bool XpcListener::stopAndDrain(std::chrono::milliseconds grace) {
    if (m_impl->finished) {
        return false;
    }
    m_impl->drainDeadline = Clock::now() + grace;
    m_impl->core->draining.store(true);
    m_impl->core->wake();
    m_impl->finish();
    return m_impl->drainedInTime;
}

XpcListener::~XpcListener() {
    if (!m_impl->finished) {
        m_impl->stopping.store(true);
        m_impl->core->wake();
        m_impl->finish();
    }
    // Handlers already running finish (a late reply then finds its client gone); the rest never run.
    m_impl->pool.reset();
    m_impl->removeSocketFile();
    m_impl->writeSummaries(true);
}

} // namespace platform::ipc
