// Fuzz target for a listener's whole path from a peer's bytes: the stream cut into frames, each frame checked
// and decoded as the listener does it (frame kind, the operation's caller rule on the selector, then the
// arguments with secure decoding) against the helper protocol's table and the agent's record classes, once
// for a caller the rules admit and once for one they refuse. A request that decodes is written again by the
// payload codec's own writer and by the general property-list writer, which must give the same bytes.
#include "helper_client/helper_protocol_table.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/request_decoder.h"
#include "records/register_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace platform;
using namespace platform::ipc;

constexpr uid_t kServiceUid = 0;
constexpr uid_t kOtherUser = 65534;

const ClassRegistry& registry() {
    static const auto* made = [] {
        auto* r = new ClassRegistry;
        (void)registerPlatformClasses(*r);
        (void)agent::registerRecordClasses(*r);
        return r;
    }();
    return *made;
}

// The helper protocol with a few operations opened to every user, so that both sides of the rule are reached.
const RemoteInterface& interface() {
    static const auto* made = [] {
        const std::string_view opened[] = {"getSupportInfoWithReply:", "markMessageAsReadWithMsg:reply:",
                                           "sendTaskSchedularTask:", "mouseInput:frame:"};
        return new RemoteInterface(
            *agent::helperProtocolInterface()->withCallerRule(opened, CallerRule::AnyLocalUser));
    }();
    return *made;
}

void handle(const Frame& frame) {
    for (const uid_t uid : {kServiceUid, kOtherUser}) {
        CallerFacts caller;
        caller.credentials.uid = uid;
        RequestSeen seen;
        RequestRefusal refusal;
        auto request = decodeRequest(frame, interface(), registry(), caller, kServiceUid, seen, &refusal);
        if (!request) {
            // A refusal either ends the connection or has an error frame's code, never both, and a frame
            // that is not a request has neither.
            const bool ends = requestFaultEndsConnection(refusal.fault);
            const bool answered = serviceErrorFor(refusal.fault).has_value();
            const bool consistent =
                refusal.fault == RequestFault::NotARequest ? !ends && !answered : ends != answered;
            if (!consistent) {
                __builtin_trap();
            }
            continue;
        }
        const RemoteOperation& operation = *request->operation;
        const auto fast = encodePayload(operation.selector, operation.arguments, request->arguments);
        const auto general = platform::ipc::detail::encodePayloadWithGeneralWriter(
            operation.selector, operation.arguments, request->arguments);
        if (fast.hasValue() != general.hasValue() || (fast.hasValue() && *fast != *general) ||
            (!fast.hasValue() && fast.error().code != general.error().code)) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    // The stream in pieces whose size the input chooses, as reads from a socket would bring it.
    FrameAssembler assembler;
    const std::size_t piece = size == 0 ? 1 : 1 + std::to_integer<std::size_t>(bytes[0]) * 61 % 4099;
    for (std::size_t at = 0; at < size; at += piece) {
        if (!assembler.append(bytes.subspan(at, std::min(piece, size - at))).hasValue()) {
            break;
        }
        while (auto frame = assembler.nextFrame()) {
            handle(*frame);
        }
    }
    return 0;
}
