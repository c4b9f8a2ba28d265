// XpcListener: the service end. Owns the socket file of a name, accepts the clients its peer policy allows,
// checks every request against the interface and hands each one to a callback, with a way to reply.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/caller_identity.h"
#include "platform/ipc/durable_spool.h"
#include "platform/ipc/invocation.h"
#include "platform/ipc/listener_limits.h"
#include "platform/ipc/listener_statistics.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/ipc/remote_interface.h"
#include "platform/ipc/service_path.h"
#include "platform/ipc/socket_io.h"
#include "platform/runtime/journal_entry.h"
#include "platform/runtime/monotonic_clock.h"
#include "platform/runtime/system_log.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace platform::ipc {

struct ListenerSetup {
    // Names the service in its socket path and its log lines.
    std::string serviceName;
    // A system-wide service: the socket goes in directories.privilegedDir (created 0755 when missing) and is
    // made 0666, so that any local user's client can reach it and the peer policy decides. Otherwise it goes
    // in <userRuntimeDir>/xpc (created 0700) and is made 0600.
    bool privileged = false;
    ServiceDirectories directories = ServiceDirectories::standard();
    // Must hold the service's interface; shared with the listener for its lifetime.
    std::shared_ptr<const RemoteInterface> interface;
    // Decodes records and collections in requests (secure decoding). Must be set.
    std::shared_ptr<const ClassRegistry> registry;
    // Which clients may connect at all. A client is accepted when this allows it (unset: anyone) and the
    // caller rule of at least one operation admits it, on what was read at accept (the facts its rules need);
    // other connections are closed before a byte is read or written. Each request is then checked against
    // its own operation's rule.
    std::optional<PeerPolicy> peerPolicy;
    // Receives every request that fits the interface and the caller's rights, on one of the listener's
    // handler threads; each client's requests one at a time, in arrival order. Set this or
    // makeSessionHandler, not both.
    std::function<void(Invocation)> onInvocation;
    // The per-connection shape: called once per client, with its identity, before its first request (on a
    // handler thread); what it returns handles every request of that client, as onInvocation would. Returning
    // an empty function drops the client's requests.
    std::function<std::function<void(Invocation)>(const CallerIdentity&)> makeSessionHandler;
    // Where the listener's lines go, one line per call, possibly from several threads. Null: log(). What a
    // peer can cause is bounded: refusals are counted into summary lines, see ListenerLimits. A peer's doing
    // and the limits reached are warnings; a failure of the listener itself is an error.
    platform::LogFunction log;
    // Receives one audit entry per request served, refused by its rule or failed (RequestAudit), within
    // limits.maxAuditEntriesPerUser per logInterval, from any of the listener's threads. Null: no audit.
    std::function<void(const JournalEntry&)> audit;
    // Called when a figure of XpcListener::statistics() may have changed, from any of the listener's threads,
    // as often as every request: it must be cheap (StatusReporter::changed). Null: nobody is told.
    std::function<void()> onStatisticsChanged;
    ListenerLimits limits;
    // An already-listening Unix stream socket to serve instead of making one: socket activation, where the
    // service manager made the socket file and owns it. The listener then neither creates nor removes a file
    // (`privileged` and `directories` are not used) and closes only its own descriptor.
    UniqueFd listeningSocket;
    // What the limits with time in them (deadlines, pauses, log intervals) are measured by. Null: the steady
    // clock. The waits themselves are the kernel's: a clock that runs slow or stands still only delays what
    // falls due.
    std::shared_ptr<const MonotonicClock> clock;
    // Operations (selectors of `interface`) whose requests must survive the service's end: each is written
    // to `durableSpool`, synced, before its handler runs and removed when the handler returns, and what an
    // earlier instance left there is replayed at create(), marked Invocation::isReplay(). A request expecting
    // a reply that the spool cannot take (full, or too large) is refused with ServiceOverloaded; a one-way
    // one, which nothing would hear refused, is then run without the spool, with one line. Needs the spool.
    std::vector<std::string> durableOperations;
    std::shared_ptr<DurableSpool> durableSpool;
};

// Serves one name with a few threads that take turns: one at a time does all socket work (accepting, reading,
// writing queued replies, deadlines), the others run handlers; the thread that reads a request runs it when
// another is free to take over the sockets. An oversized, truncated or malformed frame, a payload that is not
// the documented dictionary, a partial frame held past the deadline or replies left unread past their cap
// close that client's connection; a request for an unknown selector or one the caller may not call, of the
// wrong frame kind, with values of other kinds, records of refused classes, or whose decoding throws is
// answered with an error frame when it expects a reply and its client reads error frames (the connection
// stays), makes the connection close once the replies already owed are written when the client reads none,
// and is dropped when it is one-way. A describe request is answered with the interface's description. Lines
// about a user's requests are limited per interval. Not copyable or movable.
class XpcListener {
public:
    // Creates the socket file safely and starts serving. The directory must be a real directory owned by the
    // effective user and writable by nobody else; an existing file at the socket path is replaced only when
    // it is a socket nobody listens on. Fails with "ipc.name.*" / "ipc.path.*" (see servicePath),
    // "ipc.listen.directory" (unsafe or uncreatable directory), "ipc.listen.in-use" (a live service already
    // listens there), "ipc.listen.not-socket" (something other than a socket is in the way: never removed),
    // "ipc.listen.setup" (missing interface or registry, neither or both handlers, durable operations that
    // are not the interface's or have no spool), "ipc.listen.watch" (no
    // epoll set to be had) or "ipc.listen.socket" (a system call failed). With setup.listeningSocket, fails
    // with "ipc.listen.adopted" when that descriptor is not a listening Unix stream socket.
    [[nodiscard]] static Expected<std::unique_ptr<XpcListener>> create(ListenerSetup setup);

    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;
    XpcListener(XpcListener&&) = delete;
    XpcListener& operator=(XpcListener&&) = delete;
    // The hard stop: serving ends, every client is disconnected at once (requests not yet handled are lost),
    // handlers already running finish while the threads are joined, and the socket file is removed if it is
    // still the one this listener made.
    ~XpcListener();

    [[nodiscard]] const std::string& socketPath() const { return m_socketPath; }

    // What the listener has done and holds now. From any thread.
    [[nodiscard]] ListenerStatistics statistics() const;

    // The orderly end: stops accepting at once (connections still waiting in the backlog are left to the
    // next instance when the socket was adopted, and taken in first when it is the listener's own), then
    // finishes with each accepted client: one that has sent
    // no whole request yet is waited for, for at most `grace`; what clients send is read, handled and
    // answered. A client is let go by a shutdown for reading first, so that what it wrote before is still
    // read and served and a later write fails in the client instead of being lost unread. Past `grace`
    // every client is let go so, and what they had written is served for limits.serveAfterGrace more; then
    // every client is disconnected, as by the destructor. True when nothing was left unfinished: every
    // request read was answered and no frame was cut off. Call it once, not from a handler; afterwards only
    // the destructor remains to be called.
    bool stopAndDrain(std::chrono::milliseconds grace);

private:
    struct Impl;
    explicit XpcListener(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    std::string m_socketPath;
};

} // namespace platform::ipc
