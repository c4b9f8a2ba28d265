// Invocation and the request's lifetime: counted on its session from read to settled reply.
#include "platform/ipc/invocation.h"

#include "platform/ipc/client_session.h"
#include "platform/ipc/message_codec.h"

namespace platform::ipc {

RequestTicket::RequestTicket(std::shared_ptr<ClientSession> session) : m_session(std::move(session)) {
    m_session->requestStarted();
}

RequestTicket::~RequestTicket() {
    m_session->requestFinished();
}

PendingRequest::PendingRequest(std::shared_ptr<ClientSession> from, Frame received)
    : session(std::move(from)), ticket(std::make_shared<RequestTicket>(session)), frame(std::move(received)),
      bytes(frame.payload.size()) {
    session->hold(bytes);
}

PendingRequest::~PendingRequest() {
    session->releaseHeld(bytes);
}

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

} // namespace platform::ipc
