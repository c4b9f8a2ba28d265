// Answers for requests a listener does not run: error frames, closing after the replies owed, descriptions.
#include "platform/ipc/unservable_request.h"

namespace platform::ipc {

RefusalAnswer refuseRequest(ClientSession& session, const FrameHeader& request, std::uint16_t senderProtocol,
                            ServiceErrorCode code, std::string_view reason) {
    if (request.kind != FrameKind::RequestExpectingReply) {
        return RefusalAnswer::None;
    }
    if (senderProtocol < kProtocolVersion) {
        session.closeWhenSettled();
        return RefusalAnswer::ClosingAfterDueReplies;
    }
    const auto payload = encodeErrorPayload({.code = code, .reason = std::string(reason)});
    auto frame = encodeFrame(FrameKind::Error, request.messageId, payload);
    bool replied = false;
    if (!frame || !session.writeReply(replied, *frame)) {
        session.closeWhenSettled(); // silence is never the answer
        return RefusalAnswer::ClosingAfterDueReplies;
    }
    return RefusalAnswer::ErrorFrame;
}

bool answerDescribeRequest(ClientSession& session, const FrameHeader& request,
                           std::span<const std::byte> description) {
    auto frame = encodeFrame(FrameKind::Reply, request.messageId, description);
    bool replied = false;
    return frame && session.writeReply(replied, *frame).hasValue();
}

} // namespace platform::ipc
