// What a service says it serves, in answer to a describe request: its interface's name, the protocol version
// it speaks and its operations, so that a client finds version skew by asking instead of by waiting.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::ipc {

struct DescribedOperation {
    std::string selector;
    bool oneWay = false;

    friend bool operator==(const DescribedOperation&, const DescribedOperation&) = default;
};

struct ServiceDescription {
    std::string interfaceName;
    std::uint16_t protocolVersion = 0;
    std::vector<DescribedOperation> operations;

    friend bool operator==(const ServiceDescription&, const ServiceDescription&) = default;
};

// Bounds on a description read from a peer: far above any interface this system declares (69 operations,
// selectors under 100 bytes), far below what would let a peer make a client hold much.
inline constexpr std::size_t kMaxDescribedOperations = 4096;
inline constexpr std::size_t kMaxDescribedSelectorBytes = 1024;

// The description of `interface` as this code's listener serves it.
[[nodiscard]] ServiceDescription describeInterface(const RemoteInterface& interface);

// The reply payload: a bplist00 dictionary {"interface": string, "protocolVersion": integer, "operations":
// array of {"selector": string, "oneWay": boolean}}.
[[nodiscard]] Expected<std::vector<std::byte>>
encodeServiceDescription(const ServiceDescription& description);

// Reads a description from untrusted bytes. Fails with "bplist.*", "ipc.describe.shape" (not the dictionary
// above, a protocol version outside 1...65535) or "ipc.describe.limit" (more operations, or a longer
// selector, than the bounds above). Other keys are ignored.
[[nodiscard]] Expected<ServiceDescription> decodeServiceDescription(std::span<const std::byte> payload);

} // namespace platform::ipc
