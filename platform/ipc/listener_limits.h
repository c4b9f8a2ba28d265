// The bounds a listener keeps whatever its clients do. A client that breaks one loses its own connection (or
// waits, where waiting is what an honest client would do anyway); the service and the other clients go on.
#pragma once

#include "platform/ipc/frame.h"
#include "platform/runtime/brief_spin.h"

#include <chrono>
#include <cstddef>

namespace platform::ipc {

struct ListenerLimits {
    // Connections served at once. Each costs a descriptor (two once its caller's pidfd is asked for) and a
    // little memory; 256 is far above what one machine's agents and apps open (one or two each) and far
    // below a default descriptor limit of 1024. Connections past it wait (see maxWaiting).
    std::size_t maxSessions = 256;

    // Connections of one user at once, so that one local user cannot take every slot. Root is held to it too:
    // a runaway root process should not starve the others either. 32 leaves room for every process of a user
    // session that talks to the service.
    std::size_t maxSessionsPerUser = 32;

    // Connections of one user accepted past its cap (or past maxSessions) that wait, unread, for one of its
    // sessions to end. When it fills, the listener accepts nobody for up to acceptPause, once per
    // pauseInterval for that user; past that, that user's further connections are closed and counted as
    // refusals. A burst
    // of scheduled tasks starting at the same second connects faster than the service reads, and each task's
    // client has already written its request and exited: closing those connections would lose the tasks. 96
    // covers such a burst three times over the session cap, and keeps one user to 32 + 96 connections.
    std::size_t maxWaitingPerUser = 96;

    // Connections waiting in all. At it, the user holding the most waiting connections pays: its new
    // connection is refused, or another user's new connection takes the place of its newest waiting one
    // (closed, counted as a refusal). Stopping to accept instead would leave everyone, root's hand-offs
    // included, in the socket's backlog for as long as two users keep it full. With maxSessions, 256 + 192
    // connections stay within a default limit of 1024 descriptors (a waiting connection holds its socket and
    // pidfd too).
    std::size_t maxWaiting = 192;

    // The kernel's queue of connections not yet accepted (listen()'s backlog; for a socket the service
    // manager makes, its unit's Backlog=, which ships with the same value). The listener keeps accepting,
    // but a client that connects and closes in a loop adds connections as fast as they are refused, and
    // every connection in the queue is one that root's next hand-off waits behind: with the kernel's 4096,
    // root's hand-offs took up to 136 ms under such a churn, with 1024 up to 54 ms. A full queue makes a
    // client's connect wait, not fail; a shorter one (256: up to 25 ms) made honest clients that hand off
    // without pause wait in connect often enough to cost a quarter of the hand-off rate.
    std::size_t listenBacklog = 1024;

    // Request and reply bytes held across all connections: partial frames, frames waiting for a handler and
    // replies the client has not read yet. Past it, the connection holding the most is closed. 64 MiB holds
    // sixteen frames of the largest size at once, more than honest clients ever have in flight.
    std::size_t maxBufferedBytes = std::size_t{64} * 1024 * 1024;

    // Reply bytes queued for one client that does not read them. Past it the client is disconnected: it is
    // either gone or hostile. Two frames of the largest size, so one large reply can wait behind another.
    std::size_t maxQueuedReplyBytes = 2 * kMaxFrameSize;

    // Requests of one connection that are queued, running or owed a reply. At the cap the listener stops
    // reading that connection (its own sends then wait) until one finishes; nothing is lost. 64 is more than
    // an honest client pipelines, and bounds the handler work one peer can queue.
    std::size_t maxOutstandingPerSession = 64;

    // How long a frame may take to arrive once its first byte is in. A peer parking a partial frame is
    // disconnected after it. 10 s is ample for the largest frame on a local socket, even on a loaded machine.
    std::chrono::milliseconds frameDeadline{10'000};

    // How long a stopping listener keeps a client it accepted but that has sent nothing yet: a one-shot
    // client checks the service's credentials between its connect and its write, and a stop in between
    // would otherwise close its connection unread, its request lost (at a restart, every instance's last
    // moments). Within the drain's grace; a client silent for longer is let go (shut for reading, then
    // closed).
    std::chrono::milliseconds drainSilentClientWait{500};
    // A draining listener whose grace has run out shuts every connection still open for reading, so that a
    // peer's later write fails instead of being lost unread, and serves what the peers had written by then
    // for at most this much longer. 1 s covers handlers that hand work on, as the helper's do; a handler that
    // takes longer was past the grace anyway.
    std::chrono::milliseconds serveAfterGrace{1'000};

    // Refused connections are counted per user and written as one summary line per user per interval; lines
    // about one user's requests beyond maxLinesPerUser in an interval are counted the same way.
    std::chrono::milliseconds logInterval{60'000};
    std::size_t maxLinesPerUser = 20;
    // Audit entries about one user's requests per logInterval (ListenerSetup::audit); the rest are counted
    // into one summary entry per user per interval.
    std::size_t maxAuditEntriesPerUser = 600;

    // How long accepting pauses when no descriptor is left even with the spare one released, so that the
    // listener does not spin at the descriptor limit; and the longest it holds off accepting while a user's
    // waiting queue is full (maxWaitingPerUser), so that a burst is not cut off while its sessions end.
    // Short, so service resumes soon after descriptors free and a user who keeps its queue full delays the
    // others little.
    std::chrono::milliseconds acceptPause{100};
    // The pause a full waiting queue starts is granted to one user at most once per interval: a user closing
    // one idle session and reconnecting fills its queue again at will, and would otherwise hold everyone's
    // accepts off one pause after another.
    std::chrono::milliseconds pauseInterval{10'000};

    // While connections wait, a session with nothing in flight (no request, no partial frame, no reply
    // queued) for this long is closed to make room. An honest client that keeps a connection open between
    // calls reconnects; idle sessions can no longer hold every slot while others wait.
    std::chrono::milliseconds idleDeadlineWhileOthersWait{1'000};

    // Handlers running at once, shared by all connections; each connection's requests still run one at a
    // time, in order. The listener has one thread more, so that one always watches the sockets. Few,
    // because handlers of this kind of service mostly wait on something else.
    std::size_t handlerThreads = 4;

    // How long a thread with nothing to do spins before it sleeps: the leader asking epoll without waiting
    // after a round that had events, an idle handler thread on the pool's call counter (see brief_spin.h). A
    // burst of short clients then finds the threads awake; an idle listener burns at most this much of two
    // cores after its last event. Zero always sleeps at once, the default where the process may use few
    // cores.
    std::chrono::microseconds spinBeforeSleep = defaultSpinOnThisMachine(std::chrono::microseconds{50});
};

} // namespace platform::ipc
