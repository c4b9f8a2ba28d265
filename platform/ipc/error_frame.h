// The error frame: a service's answer to a request it cannot serve, so that a caller learns why instead of
// waiting for a reply that never comes.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ipc {

// Stable on the wire: a value is never reused for another meaning. A newer service may send a value this
// code does not know; it still means the request failed.
enum class ServiceErrorCode : std::uint16_t {
    UnknownOperation = 1,     // no operation with that selector (a newer client calling an older service)
    ArgumentsDoNotFit = 2,    // wrong number or kinds of values, or the wrong frame kind for the operation
    ArgumentsDoNotDecode = 3, // an archive that does not decode to the declared class
    CallerNotAllowed = 4,     // the operation's caller rule does not admit the client
    ServiceStopping = 5,      // the service is shutting down and takes no new requests
    ServiceOverloaded = 6,    // the service cannot hold the request now; it may succeed later
};

// "unknown-operation", "arguments-do-not-fit", ...; "code N" for a value this code does not know.
[[nodiscard]] std::string serviceErrorName(ServiceErrorCode code);

struct ErrorFrame {
    ServiceErrorCode code = ServiceErrorCode::UnknownOperation;
    std::string reason; // one short line for a person, UTF-8
};

// A reason longer than this is cut (at a character boundary) when written and refused when read: the text is
// for a log line, and a peer's frame may not make a client hold an arbitrary amount of it.
inline constexpr std::size_t kMaxErrorReasonBytes = 512;

// The payload: a bplist00 dictionary {"code": integer 1...65535, "reason": string}.
[[nodiscard]] std::vector<std::byte> encodeErrorPayload(const ErrorFrame& error);

// Reads an error frame's payload from untrusted bytes. Fails with "bplist.*" (not a property list),
// "ipc.error-frame.shape" (not the dictionary above: no integer code in range or no reason string) or
// "ipc.error-frame.reason" (a reason above kMaxErrorReasonBytes). Other keys are ignored.
[[nodiscard]] Expected<ErrorFrame> decodeErrorPayload(std::span<const std::byte> payload);

} // namespace platform::ipc
