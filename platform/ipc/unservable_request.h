// How a listener answers what it does not serve as an operation: a request it cannot serve (an error frame,
// or closing the connection for a client that reads none) and a describe request (the interface's
// description).
#pragma once

#include "platform/ipc/client_session.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::ipc {

enum class RefusalAnswer : std::uint8_t {
    ErrorFrame,             // the client reads error frames: it was sent one
    ClosingAfterDueReplies, // it does not: the connection ends once the replies already owed are written
    None,                   // a one-way request: nothing awaits an answer
};

// Answers a request the listener will not run. Never blocks (see ClientSession::writeReply).
RefusalAnswer refuseRequest(ClientSession& session, const FrameHeader& request, std::uint16_t senderProtocol,
                            ServiceErrorCode code, std::string_view reason);

// Answers a describe request with `description` (an encoded ServiceDescription). False when the client has
// gone or cannot take it.
bool answerDescribeRequest(ClientSession& session, const FrameHeader& request,
                           std::span<const std::byte> description);

} // namespace platform::ipc
