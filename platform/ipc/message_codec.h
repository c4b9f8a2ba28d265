// The payload of a frame: the operation's selector and its arguments (or a reply's values) as a bplist00
// document, each value encoded as its declared kind says.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ipc {

// Payload layout: a dictionary {"selector": string, "arguments": array}, one array element per value:
//   string, URL (its absolute text)       -> string
//   boolean                               -> boolean
//   int32, int64                          -> integer
//   number                                -> boolean, integer or real (4-byte for a 32-bit float), as the
//                                            Number's kind
//   data, image                           -> data
//   size                                  -> array of two 8-byte reals: width, height
//   array, dictionary, record             -> data holding a keyed archive of the object (root key "root")
// A reply carries the selector of the request it answers and the reply values in "arguments". A request
// that expects a reply also carries "protocolVersion": the highest protocol version its sender speaks (see
// kProtocolVersion); without it the sender speaks the first one.

// The classes a collection argument may contain: the property-list classes.
[[nodiscard]] const AllowedClasses& collectionElementClasses();

// The payload for `selector` with `values`, checked one by one against `types` first. Fails with
// "ipc.argument.count" or "ipc.argument.kind" (a value that does not fit its kind), "ipc.argument.url" (a URL
// with a base URL: only absolute URLs travel), or the keyed archiver's error for an object it cannot archive.
// With `protocolVersion`, the payload says that its sender speaks that version.
[[nodiscard]] Expected<std::vector<std::byte>>
encodePayload(std::string_view selector, std::span<const ValueType> types, std::span<const Argument> values,
              std::optional<std::uint16_t> protocolVersion = std::nullopt);

namespace detail {
// encodePayload through the general property-list writer (DocumentBuilder, writeBinaryPlist), which
// encodePayload's own writer matches byte for byte and falls back to; for the tests that compare the two.
[[nodiscard]] Expected<std::vector<std::byte>>
encodePayloadWithGeneralWriter(std::string_view selector, std::span<const ValueType> types,
                               std::span<const Argument> values,
                               std::optional<std::uint16_t> protocolVersion = std::nullopt);
} // namespace detail

// A decoded payload: the selector and its values, each decoded to the kind the operation declares.
struct DecodedMessage {
    std::string selector;
    std::vector<Argument> arguments;
    // What the sender said it speaks (kFirstProtocolVersion when it said nothing).
    std::uint16_t senderProtocol = kFirstProtocolVersion;
};

// Which step of decodePayload refused a payload: the listener's answer depends on it, never on the error's
// code text.
enum class PayloadFault : std::uint8_t {
    NotAPropertyList, // "bplist.*"
    Shape,            // "ipc.payload.shape"
    UnknownSelector,  // "ipc.payload.selector"
    Count,            // "ipc.payload.count"
    Kind,             // "ipc.payload.kind"
    Archive,          // "ipc.payload.archive"
};

// What decodePayload tells about a payload it refused.
struct PayloadRefusal {
    PayloadFault fault = PayloadFault::NotAPropertyList;
    // What the sender said it speaks, as far as the payload was read.
    std::uint16_t senderProtocol = kFirstProtocolVersion;
};

// Finds the declared value types for a selector; null for an unknown selector.
using TypesForSelector = std::function<const std::vector<ValueType>*(std::string_view selector)>;

// Reads a payload from untrusted bytes: the bplist, the selector, the types `typesFor` declares for it, and
// every value decoded as its type says. Records and collections are decoded with secure decoding through
// `registry`: a record only as its declared class (or a subclass), a collection only as itself, its elements
// among collectionElementClasses(). Fails with "bplist.*" (not a property list), "ipc.payload.shape" (not the
// dictionary above), "ipc.payload.selector" (unknown selector), "ipc.payload.count" (as many values as
// declared, no more, no fewer), "ipc.payload.kind" (a value of another kind, an integer outside a 32-bit
// range, ...) or "ipc.payload.archive" (an archive that does not decode to the declared class), each naming
// the value's position. A failure is also described in `refusal`, when given. A "protocolVersion" that is not
// an integer in 1...65535 counts as absent.
[[nodiscard]] Expected<DecodedMessage> decodePayload(std::span<const std::byte> payload,
                                                     const TypesForSelector& typesFor,
                                                     const ClassRegistry& registry,
                                                     const ArchiveLimits& limits = {},
                                                     PayloadRefusal* refusal = nullptr);

} // namespace platform::ipc
