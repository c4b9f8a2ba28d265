// The lifetime of one request inside a listener: read (PendingRequest), counted until its handler has
// returned and its reply is settled (RequestTicket), answered at most once whichever copy answers
// (ReplyState), and the service's view of it (Invocation).
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/caller_identity.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::ipc {

class ClientSession;
class ReplyState;
class RequestTicket;

// One request, as the service receives it. Copyable; every copy answers the same request, once.
class Invocation {
public:
    Invocation(std::shared_ptr<ClientSession> session, std::shared_ptr<const RemoteInterface> interface,
               const RemoteOperation& operation, std::uint64_t messageId, std::vector<Argument> arguments,
               std::shared_ptr<RequestTicket> ticket);

    [[nodiscard]] const std::string& selector() const { return m_operation->selector; }
    [[nodiscard]] const RemoteOperation& operation() const { return *m_operation; }
    // Decoded to the declared kinds, in the order of the selector's parts.
    [[nodiscard]] const std::vector<Argument>& arguments() const { return m_arguments; }
    [[nodiscard]] const PeerCredentials& peer() const;
    // Who sent the request: uid, gid, pid and the process's pidfd where the kernel gives one.
    [[nodiscard]] const CallerIdentity& caller() const;
    [[nodiscard]] bool expectsReply() const { return !m_operation->oneWay; }

    // Answers the request with `values`, checked against the operation's reply kinds; from any thread, at any
    // time. Fails with "ipc.reply.one-way" (nothing to answer), "ipc.reply.repeated" (already answered),
    // "ipc.reply.closed" (the client has gone), an "ipc.argument.*" error for values that do not fit, or an
    // "ipc.send.*" error when the client cannot take it (the client is then disconnected). Never blocks:
    // what the client's socket cannot take at once waits in the client's own reply queue.
    [[nodiscard]] Expected<void> reply(std::span<const Argument> values) const;

private:
    std::shared_ptr<ClientSession> m_session;
    std::shared_ptr<const RemoteInterface> m_interface; // keeps m_operation alive
    const RemoteOperation* m_operation;
    std::uint64_t m_messageId;
    std::vector<Argument> m_arguments;
    std::shared_ptr<ReplyState> m_replyState; // shared by the copies; answered at most once
};

// One request, from the moment its frame is complete until its handler has returned and its reply, if it
// has one, is settled (sent, refused, or no copy of its invocation left).
class RequestTicket {
public:
    explicit RequestTicket(std::shared_ptr<ClientSession> session);
    RequestTicket(const RequestTicket&) = delete;
    RequestTicket& operator=(const RequestTicket&) = delete;
    RequestTicket(RequestTicket&&) = delete;
    RequestTicket& operator=(RequestTicket&&) = delete;
    ~RequestTicket();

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

// A request read from a client and not yet handled: its bytes count against the listener's buffer limit
// until the handler thread is done with it (or it is dropped unrun).
struct PendingRequest {
    PendingRequest(std::shared_ptr<ClientSession> from, Frame received);
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    PendingRequest(PendingRequest&&) = delete;
    PendingRequest& operator=(PendingRequest&&) = delete;
    ~PendingRequest();

    std::shared_ptr<ClientSession> session;
    std::shared_ptr<RequestTicket> ticket;
    Frame frame;
    std::size_t bytes;
};

} // namespace platform::ipc
