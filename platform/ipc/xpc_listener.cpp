// XpcListener: safe creation of the socket file, the accept-and-read loop, request checks and replies.
#include "platform/ipc/xpc_listener.h"

#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/system_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace platform::ipc {

class OwedReplies;

// One accepted client. The listener's thread reads it; replies may be written from any thread.
class ClientSession {
public:
    ClientSession(UniqueFd fd, PeerCredentials peer, std::shared_ptr<OwedReplies> owedReplies)
        : m_fd(std::move(fd)), m_peer(peer), m_owedReplies(std::move(owedReplies)) {}

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const std::shared_ptr<OwedReplies>& owedReplies() const { return m_owedReplies; }
    [[nodiscard]] const PeerCredentials& peer() const { return m_peer; }
    [[nodiscard]] FrameAssembler& assembler() { return m_assembler; }

    // Writes a reply frame unless this request was answered already or the client has gone.
    Expected<void> writeReply(bool& replied, std::span<const std::byte> frame) {
        const std::lock_guard lock(m_writeMutex);
        if (replied) {
            return makeError("ipc.reply.repeated", "the request was answered already");
        }
        if (!m_open) {
            return makeError("ipc.reply.closed", "the client has disconnected");
        }
        replied = true;
        auto written = writeAll(m_fd.get(), frame);
        if (!written) {
            // Part of the frame may be out: the stream is unusable, so the client is disconnected.
            ::shutdown(m_fd.get(), SHUT_RDWR);
        }
        return written;
    }

    // Ends the session. The descriptor stays allocated until the session is destroyed, so a late reply can
    // never write to a number the process has reused.
    void close() {
        const std::lock_guard lock(m_writeMutex);
        if (m_open) {
            m_open = false;
            ::shutdown(m_fd.get(), SHUT_RDWR);
        }
    }

    [[nodiscard]] std::string describe() const {
        return "client pid " + std::to_string(m_peer.pid) + " uid " + std::to_string(m_peer.uid);
    }

private:
    UniqueFd m_fd;
    PeerCredentials m_peer;
    std::shared_ptr<OwedReplies> m_owedReplies;
    FrameAssembler m_assembler;
    std::mutex m_writeMutex;
    bool m_open = true;
};

// Replies the service still owes, across the listener's sessions: draining waits for them. Outlives the
// listener when the service keeps an invocation longer.
class OwedReplies {
public:
    explicit OwedReplies(int wakeFd) : m_wakeFd(wakeFd) {}

    void add() { m_count.fetch_add(1, std::memory_order_relaxed); }
    void settle() {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            wake();
        }
    }
    [[nodiscard]] std::size_t count() const { return m_count.load(std::memory_order_acquire); }

    // Called once the listener's thread has ended and before the wake pipe closes.
    void detach() {
        const std::lock_guard lock(m_mutex);
        m_wakeFd = -1;
    }

private:
    void wake() {
        const std::lock_guard lock(m_mutex);
        if (m_wakeFd >= 0) {
            const char byte = 0;
            (void)::write(m_wakeFd, &byte, 1);
        }
    }

    std::atomic<std::size_t> m_count{0};
    std::mutex m_mutex;
    int m_wakeFd;
};

// Shared by the copies of one Invocation: whether it was answered, and the owed reply it settles once, when
// answered or when the last copy goes.
class ReplyState {
public:
    ReplyState(std::shared_ptr<OwedReplies> owed, bool expectsReply)
        : m_owed(expectsReply ? std::move(owed) : nullptr) {
        if (m_owed) {
            m_owed->add();
        }
    }
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;
    ~ReplyState() { settle(); }

    bool replied = false; // guarded by the session's write lock

    void settle() {
        if (auto owed = std::exchange(m_owed, nullptr)) {
            owed->settle();
        }
    }

private:
    std::shared_ptr<OwedReplies> m_owed;
};

Invocation::Invocation(std::shared_ptr<ClientSession> session,
                       std::shared_ptr<const RemoteInterface> interface, const RemoteOperation& operation,
                       std::uint64_t messageId, std::vector<Argument> arguments)
    : m_session(std::move(session)), m_interface(std::move(interface)), m_operation(&operation),
      m_messageId(messageId), m_arguments(std::move(arguments)),
      m_replyState(std::make_shared<ReplyState>(m_session->owedReplies(), !operation.oneWay)) {}

const PeerCredentials& Invocation::peer() const {
    return m_session->peer();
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

constexpr std::size_t kReadChunk = 64 * 1024;

Unexpected directoryError(const std::string& dir, const std::string& why) {
    return makeError("ipc.listen.directory", dir + ": " + why);
}

// Makes `dir` (and missing parents) and checks it: a real directory, ours, writable by nobody else, so that
// no one else can put a file where our socket goes or remove it.
Expected<void> prepareDirectory(const std::string& dir, mode_t mode) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return directoryError(dir, systemErrorText(errno));
        }
        for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
             slash = dir.find('/', slash + 1)) {
            const std::string parent = dir.substr(0, slash);
            if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
                return directoryError(parent, systemErrorText(errno));
            }
        }
        if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
            return directoryError(dir, systemErrorText(errno));
        }
        (void)::chmod(dir.c_str(), mode); // mkdir's mode went through the umask
        if (::lstat(dir.c_str(), &info) != 0) {
            return directoryError(dir, systemErrorText(errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return directoryError(dir, "not a directory (a symbolic link is not followed)");
    }
    if (info.st_uid != ::geteuid()) {
        return directoryError(dir, "not owned by the listener's user");
    }
    if ((info.st_mode & 022) != 0) {
        return directoryError(dir, "writable by other users");
    }
    return {};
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
Expected<void> clearStaleSocket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return makeError("ipc.listen.socket", path + ": " + systemErrorText(errno));
    }
    if (!S_ISSOCK(info.st_mode)) {
        return makeError("ipc.listen.not-socket", path + " exists and is not a socket; it is left alone");
    }
    sockaddr_un address{};
    (void)fillAddress(address, path);
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return makeError("ipc.listen.in-use", "a service already listens on " + path);
    }
    if (errno != ECONNREFUSED) {
        return makeError("ipc.listen.socket", "cannot probe " + path + ": " + systemErrorText(errno));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return makeError("ipc.listen.socket",
                         "cannot remove the stale socket " + path + ": " + systemErrorText(errno));
    }
    return {};
}

} // namespace

struct XpcListener::Impl {
    using Clock = std::chrono::steady_clock;

    ListenerSetup setup;
    std::string path;
    bool ownsSocketFile = true;
    UniqueFd listenFd;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::shared_ptr<OwedReplies> owedReplies;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    // Every read lands here first; made once, because zeroing a fresh 64 KiB block for each read cost more
    // than decoding a small request.
    std::vector<std::byte> readBuffer = std::vector<std::byte>(kReadChunk);
    std::thread thread;
    // Set by the owner's thread before it wakes the listener's thread.
    std::atomic<bool> stopping{false};
    std::atomic<bool> draining{false};
    Clock::time_point drainDeadline;
    // Written by the listener's thread before it ends; read after the join.
    bool drainedInTime = false;

    void logLine(const std::string& text) const {
        const std::string line = "XPC listener " + setup.serviceName + ": " + text;
        if (setup.log) {
            setup.log(line);
        } else {
            platform::log(line);
        }
    }

    void wake() const {
        const char byte = 1;
        (void)::write(wakeWrite.get(), &byte, 1);
    }

    void consumeWakeBytes() const {
        char bytes[64];
        while (::read(wakeRead.get(), bytes, sizeof(bytes)) > 0) {
        }
    }

    // Nothing left of what clients sent before the drain began, once no socket has bytes waiting: no partial
    // frame, no reply owed.
    [[nodiscard]] bool drained() const {
        if (owedReplies->count() != 0) {
            return false;
        }
        return std::ranges::none_of(
            sessions, [](const auto& session) { return session->assembler().bufferedBytes() != 0; });
    }

    [[nodiscard]] int drainTimeoutMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drainDeadline - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }

    void serve() {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<ClientSession>> polled;
        // While draining: 0 to look without waiting after handling events, else what is left of the grace.
        int drainWaitMs = 0;
        for (;;) {
            const bool drain = draining.load();
            if (drain && listenFd.valid()) {
                // Whoever connects from now on waits for the next instance (the backlog stays with the
                // service manager's copy of an adopted socket).
                listenFd.reset();
            }
            fds.clear();
            fds.push_back(pollfd{.fd = wakeRead.get(), .events = POLLIN, .revents = 0});
            fds.push_back(pollfd{.fd = listenFd.get(), .events = POLLIN, .revents = 0}); // -1: ignored
            polled = sessions;
            for (const auto& session : polled) {
                fds.push_back(pollfd{.fd = session->fd(), .events = POLLIN, .revents = 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), drain ? drainWaitMs : -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logLine("stopped: poll failed: " + systemErrorText(errno));
                return;
            }
            if (fds[0].revents != 0) {
                consumeWakeBytes();
                if (stopping.load()) {
                    return;
                }
            }
            if (drain) {
                if (ready == 0) {
                    if (drained()) {
                        drainedInTime = true;
                        return;
                    }
                    drainWaitMs = drainTimeoutMs();
                    if (drainWaitMs == 0) {
                        return;
                    }
                    continue;
                }
                drainWaitMs = 0;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                acceptOne();
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (fds[i + 2].revents != 0 && !readFrom(*polled[i])) {
                    disconnect(polled[i]);
                }
            }
        }
    }

    // Removed only if it is still our socket: a newer service instance may have taken the name over.
    void removeSocketFile() const {
        struct stat info {};
        if (ownsSocketFile && !path.empty() && ::lstat(path.c_str(), &info) == 0 &&
            info.st_dev == socketDevice && info.st_ino == socketInode) {
            ::unlink(path.c_str());
        }
    }

    void disconnectAll() {
        for (const auto& session : sessions) {
            session->close();
        }
        sessions.clear();
    }

    void acceptOne() {
        UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.valid()) {
            return; // the client gave up already, or a transient error; poll again
        }
        auto peer = readPeerCredentials(fd.get());
        if (!peer) {
            logLine("refused a client: " + peer.error().message);
            return;
        }
        if (!setup.peerPolicy.allows(*peer)) {
            // Closed without reading or writing a byte.
            logLine("refused client pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid) +
                    ": the policy serves " + setup.peerPolicy.description());
            return;
        }
        (void)setSendTimeout(fd.get(), setup.sendTimeout);
        sessions.push_back(std::make_shared<ClientSession>(std::move(fd), *peer, owedReplies));
    }

    void disconnect(const std::shared_ptr<ClientSession>& session) {
        session->close();
        std::erase(sessions, session);
    }

    // False when the client is to be disconnected.
    bool readFrom(ClientSession& session) {
        const ssize_t received = ::recv(session.fd(), readBuffer.data(), readBuffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (received == 0) {
            return false; // the client is done
        }
        if (auto appended =
                session.assembler().append(std::span(readBuffer).first(static_cast<std::size_t>(received)));
            !appended) {
            logLine("disconnected " + session.describe() + ": " + appended.error().describe());
            return false;
        }
        while (auto frame = session.assembler().nextFrame()) {
            if (!handleFrame(session, std::move(*frame))) {
                return false;
            }
        }
        return true;
    }

    // False when the client is to be disconnected.
    bool handleFrame(ClientSession& session, Frame frame) {
        if (frame.header.kind == FrameKind::Reply) {
            logLine("dropped a reply from " + session.describe() + ": the service sends no requests");
            return true;
        }
        const auto& interface = *setup.interface;
        auto message = decodePayload(
            frame.payload,
            [&interface](std::string_view selector) -> const std::vector<ValueType>* {
                const auto* operation = interface.operation(selector);
                return operation != nullptr ? &operation->arguments : nullptr;
            },
            *setup.registry);
        if (!message) {
            const auto& code = message.error().code;
            if (code.starts_with("bplist.") || code == "ipc.payload.shape") {
                logLine("disconnected " + session.describe() +
                        ": malformed payload: " + message.error().describe());
                return false;
            }
            logLine("dropped a request from " + session.describe() + ": " + message.error().describe());
            return true;
        }
        const RemoteOperation& operation = *interface.operation(message->selector);
        const FrameKind expected =
            operation.oneWay ? FrameKind::OneWayRequest : FrameKind::RequestExpectingReply;
        if (frame.header.kind != expected) {
            logLine("dropped a request from " + session.describe() + ": " + operation.selector +
                    (operation.oneWay ? " is one-way but a reply was asked for"
                                      : " answers but no reply was asked for"));
            return true;
        }
        // The session is shared with the invocation, which may answer after this call returns.
        std::shared_ptr<ClientSession> shared;
        for (const auto& candidate : sessions) {
            if (candidate.get() == &session) {
                shared = candidate;
            }
        }
        Invocation invocation(std::move(shared), setup.interface, operation, frame.header.messageId,
                              std::move(message->arguments));
        try {
            setup.onInvocation(std::move(invocation));
        } catch (const std::exception& failure) {
            logLine(operation.selector + ": the handler failed: " + failure.what());
        } catch (...) {
            logLine(operation.selector + ": the handler failed");
        }
        return true;
    }
};

namespace {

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
    const std::size_t pathBytes =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    return std::string(address.sun_path, ::strnlen(address.sun_path, pathBytes));
}

} // namespace

Expected<std::unique_ptr<XpcListener>> XpcListener::create(ListenerSetup setup) {
    if (!setup.interface || !setup.registry || !setup.onInvocation) {
        return makeError("ipc.listen.setup",
                         "a listener needs an interface, a class registry and a callback");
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
    } else if (auto made = makeListeningSocket(setup, *impl); !made) {
        return Unexpected{made.error()};
    }
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        impl->removeSocketFile();
        return makeError("ipc.listen.socket", "cannot create the wake pipe: " + systemErrorText(errno));
    }
    impl->wakeRead = UniqueFd(pipeFds[0]);
    impl->wakeWrite = UniqueFd(pipeFds[1]);
    impl->owedReplies = std::make_shared<OwedReplies>(impl->wakeWrite.get());
    impl->setup = std::move(setup);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<XpcListener>(new XpcListener(std::move(impl)));
}

// Makes the socket file safely (see create()) and listens on it.
Expected<void> XpcListener::makeListeningSocket(const ListenerSetup& setup, Impl& impl) {
    auto path = servicePath(setup.serviceName, setup.privileged, setup.directories);
    if (!path) {
        return Unexpected{path.error()};
    }
    const std::string dir = path->substr(0, path->rfind('/'));
    if (auto ready = prepareDirectory(dir, setup.privileged ? 0755 : 0700); !ready) {
        return Unexpected{ready.error()};
    }
    if (auto cleared = clearStaleSocket(*path); !cleared) {
        return Unexpected{cleared.error()};
    }

    impl.path = *path;
    impl.listenFd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl.listenFd.valid()) {
        return makeError("ipc.listen.socket", "cannot create a socket: " + systemErrorText(errno));
    }
    sockaddr_un address{};
    (void)fillAddress(address, *path);
    // bind() creates the file itself and fails on anything already there, a dangling symbolic link included.
    if (::bind(impl.listenFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return makeError(errno == EADDRINUSE ? "ipc.listen.in-use" : "ipc.listen.socket",
                         "cannot bind " + *path + ": " + systemErrorText(errno));
    }
    struct stat info {};
    const mode_t mode = setup.privileged ? 0666 : 0600;
    // The file was made by us a moment ago in a directory only we can write to.
    if (::chmod(path->c_str(), mode) != 0 || ::lstat(path->c_str(), &info) != 0 ||
        ::listen(impl.listenFd.get(), SOMAXCONN) != 0) {
        const std::string why = systemErrorText(errno);
        ::unlink(path->c_str());
        return makeError("ipc.listen.socket", "cannot set up " + *path + ": " + why);
    }
    impl.socketDevice = info.st_dev;
    impl.socketInode = info.st_ino;

    return {};
}

XpcListener::XpcListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_socketPath(m_impl->path) {}

bool XpcListener::stopAndDrain(std::chrono::milliseconds grace) {
    if (!m_impl->thread.joinable()) {
        return false;
    }
    m_impl->drainDeadline = Impl::Clock::now() + grace;
    m_impl->draining.store(true);
    m_impl->wake();
    m_impl->thread.join();
    m_impl->disconnectAll();
    return m_impl->drainedInTime;
}

XpcListener::~XpcListener() {
    if (m_impl->thread.joinable()) {
        m_impl->stopping.store(true);
        m_impl->wake();
        m_impl->thread.join();
    }
    m_impl->owedReplies->detach();
    m_impl->disconnectAll();
    m_impl->removeSocketFile();
}

} // namespace platform::ipc
