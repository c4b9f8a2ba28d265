// Fuzz target for what a peer controls on a connection: frame headers, the stream assembler, payloads decoded
// against an interface that declares every argument kind, and the answers a client reads besides replies:
// error frames and service descriptions.
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/error_frame.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/remote_interface.h"
#include "platform/ipc/service_description.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace platform;
using namespace platform::ipc;

const RemoteInterface& interface() {
    static const auto* made = new RemoteInterface(*RemoteInterface::create(
        "FuzzProtocol", {
                            {"string:", {ValueType::string()}, {}, true},
                            {"boolean:", {ValueType::boolean()}, {}, true},
                            {"int32:", {ValueType::int32()}, {}, true},
                            {"int64:", {ValueType::int64()}, {}, true},
                            {"number:", {ValueType::number()}, {}, true},
                            {"array:", {ValueType::array()}, {}, true},
                            {"dictionary:", {ValueType::dictionary()}, {}, true},
                            {"url:", {ValueType::url()}, {}, true},
                            {"image:", {ValueType::image()}, {}, true},
                            {"data:", {ValueType::data()}, {}, true},
                            {"size:", {ValueType::size()}, {}, true},
                            {"date:", {ValueType::record("NSDate")}, {}, true},
                            {"all:of:them:reply:",
                             {ValueType::string(), ValueType::boolean(), ValueType::array()},
                             {ValueType::number()},
                             false},
                        }));
    return *made;
}

const ClassRegistry& registry() {
    static const auto* made = [] {
        auto* r = new ClassRegistry;
        (void)registerPlatformClasses(*r);
        return r;
    }();
    return *made;
}

// What a client does with a frame's payload, by the frame's kind; a request payload also as the listener
// reads it, with the refusal it reports.
void decodeAs(FrameKind kind, std::span<const std::byte> payload) {
    switch (kind) {
    case FrameKind::Error: {
        if (auto error = decodeErrorPayload(payload);
            error.hasValue() && error->reason.size() > kMaxErrorReasonBytes) {
            __builtin_trap();
        }
        return;
    }
    case FrameKind::Reply:
        if (auto description = decodeServiceDescription(payload);
            description.hasValue() && description->operations.size() > kMaxDescribedOperations) {
            __builtin_trap();
        }
        return;
    default:
        return;
    }
}

void decode(std::span<const std::byte> payload) {
    PayloadRefusal refusal;
    (void)decodePayload(
        payload,
        [](std::string_view selector) -> const std::vector<ValueType>* {
            const auto* op = interface().operation(selector);
            return op != nullptr ? &op->arguments : nullptr;
        },
        registry(), {}, &refusal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

    if (auto frame = parseFrame(bytes); frame.hasValue()) {
        decode(frame->payload);
        decodeAs(frame->header.kind, frame->payload);
    }
    decode(bytes);
    decodeAs(FrameKind::Error, bytes);
    decodeAs(FrameKind::Reply, bytes);

    // The same bytes as a stream, cut into pieces whose size the input chooses.
    FrameAssembler assembler;
    const std::size_t piece = size == 0 ? 1 : 1 + std::to_integer<std::size_t>(bytes[0]) % 97;
    for (std::size_t at = 0; at < size; at += piece) {
        if (!assembler.append(bytes.subspan(at, std::min(piece, size - at))).hasValue()) {
            break;
        }
        while (auto frame = assembler.nextFrame()) {
            decode(frame->payload);
            decodeAs(frame->header.kind, frame->payload);
        }
    }
    return 0;
}
