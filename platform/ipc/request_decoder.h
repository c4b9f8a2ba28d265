// One request frame from a client, checked and decoded the way the listener does it: the frame kind, the
// caller's right to the operation (on the selector, before any argument is decoded), then the arguments.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/caller_facts.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::ipc {

struct DecodedRequest {
    const RemoteOperation* operation = nullptr; // a row of the interface passed in
    std::vector<Argument> arguments;
};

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
// decodePayload's errors.
[[nodiscard]] Expected<DecodedRequest> decodeRequest(const Frame& frame, const RemoteInterface& interface,
                                                     const ClassRegistry& registry, const CallerFacts& caller,
                                                     uid_t serviceUid, RequestSeen& seen) noexcept;

// Whether the error means the byte stream itself cannot be trusted any more (the client is disconnected)
// rather than one request being unfit (the request is dropped and the connection stays).
[[nodiscard]] bool requestErrorEndsConnection(const Error& error);

} // namespace platform::ipc
