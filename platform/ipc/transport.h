// The seam between a connection and the bytes: opening a channel to a service, writing whole frames, and the
// events coming back.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/frame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace platform::ipc {

// Where a channel goes and who must be listening there.
struct Endpoint {
    std::string socketPath;
    uid_t requiredPeerUid = 0;
};

// What a transport reports about an open channel. Calls come from a thread of the transport's own (or, for
// the in-memory fake, the test's), never while the transport's owner is inside open(), send() or close() on
// that same thread. An implementation only records the event and returns: it must not call back into the
// transport, unless the transport reports on a thread of its own (Transport::reportsOnOwnThread()); then it
// may open, send and close from within the call.
class TransportDelegate {
public:
    // A whole, well-formed frame arrived on `channel`.
    virtual void channelReceivedFrame(std::uint64_t channel, Frame frame) = 0;
    // The service closed `channel`, or sent bytes that are not a frame (the transport has stopped reading
    // it).
    virtual void channelClosed(std::uint64_t channel, std::string reason) = 0;

protected:
    TransportDelegate() = default;
    TransportDelegate(const TransportDelegate&) = default;
    TransportDelegate& operator=(const TransportDelegate&) = default;
    ~TransportDelegate() = default;
};

// A thread that waits for a reply reads the channel itself: woken by the reply, it needs no other thread to
// wake it again once the reply has been handled.
class CallerRead {
public:
    CallerRead() = default;
    CallerRead(const CallerRead&) = delete;
    CallerRead& operator=(const CallerRead&) = delete;
    CallerRead(CallerRead&&) = delete;
    CallerRead& operator=(CallerRead&&) = delete;
    virtual ~CallerRead() = default;

    // Reads the channel on the calling thread, reporting each frame (and the end of the stream) to the
    // delegate from there, until `done()` is true, the stream ends or the channel is closed. The transport's
    // own reader stands aside meanwhile; reports keep their order whichever thread makes them. `done()` is
    // asked before each read, with no lock of the transport's held but its read role. With `until`, it also
    // returns once that time has passed (the request's deadline), whatever has come.
    virtual void readUntil(const std::function<bool()>& done,
                           std::optional<std::chrono::steady_clock::time_point> until) = 0;

    // A reply was asked for that no caller will read: the transport's own reader must be watching the
    // channel when it comes (it may stand aside while callers read their own replies).
    virtual void readerNeeded() {}
};

// One connection's way to its service: at most one open channel at a time. The connection serialises calls
// to open(), send() and close().
class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    Transport(Transport&&) = delete;
    Transport& operator=(Transport&&) = delete;
    virtual ~Transport() = default;

    // Closes any open channel, then opens a new one, numbered `channel`, to `endpoint`. Succeeds only once
    // the peer's credentials have been checked against endpoint.requiredPeerUid and before a byte was
    // written. Events for the channel go to `delegate` until close() or the next open(). Fails with
    // "ipc.connect.*" (nothing listening, no such socket, ...) or "ipc.peer.*" (the wrong user is listening);
    // no channel is then open.
    [[nodiscard]] virtual Expected<void> open(const Endpoint& endpoint, std::uint64_t channel,
                                              TransportDelegate& delegate) = 0;

    // Writes one whole frame on the open channel before returning. Fails with "ipc.send.*" (the service
    // went away, the send timed out, no channel is open); the channel must then be closed, since part of the
    // frame may have been written.
    [[nodiscard]] virtual Expected<void> send(std::span<const std::byte> frame) = 0;

    // Writes one whole frame as the open channel's last and closes the channel: the service reads the frame
    // and then the end of the stream. No delegate call is made for the channel, and no reader is started
    // for it. Fails as send() does; the channel is closed either way.
    [[nodiscard]] virtual Expected<void> sendAndEnd(std::span<const std::byte> frame) {
        auto sent = send(frame);
        close();
        return sent;
    }

    // Closes the open channel, if any. When it returns, no delegate call for that channel is running or will
    // run, except the one it is called from (see reportsOnOwnThread()): that one returns into a reader that
    // stops at once. Never call it from a delegate callback of a transport that does not report on a thread
    // of its own.
    virtual void close() = 0;

    // True when the delegate's calls come from a thread that belongs to the transport and does nothing else
    // meanwhile, so that the delegate may do real work there (and call back into the transport).
    [[nodiscard]] virtual bool reportsOnOwnThread() const { return false; }

    // What a caller may read the open channel with (see CallerRead), or null: then a caller waits to be told
    // by the thread that reports. Called like send(); the result stays usable after the lock is let go, and
    // ends its reads when the channel closes.
    [[nodiscard]] virtual std::shared_ptr<CallerRead> callerRead() { return nullptr; }
};

} // namespace platform::ipc
