// One request frame from a client, checked and decoded the way the listener does it: the frame kind, the
// caller's right to the operation (on the selector, before any argument is decoded), then the arguments.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/caller_facts.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

struct DecodedRequest {
    const RemoteOperation* operation = nullptr; // a row of the interface passed in
    std::vector<Argument> arguments;
    std::uint16_t senderProtocol = kFirstProtocolVersion; // what the client said it speaks
};

// Why a frame is not a request the service can serve. What the listener does about it is a property of the
// fault (requestFaultEndsConnection, serviceErrorFor), never of an error's code text.
enum class RequestFault : std::uint8_t {
    Unreadable,           // not a property list, or not a request's dictionary: the stream is not trusted
    NotARequest,          // a reply or an error frame: a service is asked nothing that way
    UnknownOperation,     // no operation with that selector
    ArgumentsDoNotFit,    // the wrong frame kind, number or kinds of values
    ArgumentsDoNotDecode, // an archive that does not decode as declared, or a decoder that threw
    CallerNotAllowed,     // the operation's caller rule does not admit the client
};

// What decodeRequest tells about a frame it refused.
struct RequestRefusal {
    RequestFault fault = RequestFault::Unreadable;
    std::uint16_t senderProtocol = kFirstProtocolVersion; // as far as the payload was read
};

// Whether the fault means the byte stream itself cannot be trusted any more (the client is disconnected)
// rather than one request being unfit (it is answered or dropped, and the connection stays).
[[nodiscard]] bool requestFaultEndsConnection(RequestFault fault);

// The error frame's code for a request refused with `fault`; nothing for a fault no error frame answers
// (the connection ends, or the frame was not a request).
[[nodiscard]] std::optional<ServiceErrorCode> serviceErrorFor(RequestFault fault);

// What a decoding learnt on its way, whether it succeeded or not: what the audit records of a request.
struct RequestSeen {
    std::string selector; // as sent, cut to kMaxSeenSelector bytes; empty when the payload had none
    std::string rule;     // the caller rule that decided, when the operation was found
};

inline constexpr std::size_t kMaxSeenSelector = 256;

// Never throws: whatever the decoding throws (std::bad_alloc from a hostile archive, std::length_error, ...)
// becomes "ipc.request.exception". Other failures: "ipc.request.reply" (a reply frame: the service asks
// nothing), "ipc.request.refused" (the operation's caller rule does not admit `caller`; the message names the
// rule that refused), "ipc.request.kind" (a one-way operation sent expecting a reply or the reverse), or
// decodePayload's errors. A failure is also described in `refusal`, when given.
[[nodiscard]] Expected<DecodedRequest> decodeRequest(const Frame& frame, const RemoteInterface& interface,
                                                     const ClassRegistry& registry, const CallerFacts& caller,
                                                     uid_t serviceUid, RequestSeen& seen,
                                                     RequestRefusal* refusal = nullptr) noexcept;

} // namespace platform::ipc
