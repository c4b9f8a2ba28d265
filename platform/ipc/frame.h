// Frames on the wire: a fixed 20-byte header (magic, version, kind, flags, message id, payload length) and a
// payload.
#pragma once

#include "platform/core/expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::ipc {

enum class FrameKind : std::uint8_t {
    OneWayRequest = 1,         // an operation without reply; the service answers nothing
    RequestExpectingReply = 2, // an operation with a reply callback; the service answers with a Reply
    Reply = 3,                 // the answer to the request with the same message id
    // The service could not serve the request with the same message id (an ErrorFrame payload). Sent only
    // to a client whose request said it speaks kProtocolVersion or later.
    Error = 4,
    // A client asks which operations and protocol version the service serves; answered with a Reply
    // holding a ServiceDescription.
    DescribeRequest = 5,
};

// Whether `kind` is a frame a service sends (a reply or an error) rather than one a client sends.
[[nodiscard]] constexpr bool isAnswerKind(FrameKind kind) {
    return kind == FrameKind::Reply || kind == FrameKind::Error;
}

// Header layout, all integers big-endian:
//   0  4  magic "XPCF"
//   4  2  version (1)
//   6  1  kind (FrameKind)
//   7  1  flags (0; anything else is refused)
//   8  8  message id
//  16  4  payload length
inline constexpr std::size_t kFrameHeaderSize = 20;
inline constexpr std::array<std::byte, 4> kFrameMagic{std::byte{'X'}, std::byte{'P'}, std::byte{'C'},
                                                      std::byte{'F'}};
inline constexpr std::uint16_t kFrameVersion = 1;
// What a peer understands beyond the frames of the first protocol, said in the payload (the header's version
// and flags cannot carry it: a first-protocol peer refuses any value but 1 and 0 there). 1: the first
// protocol; 2: it reads error frames and answers or sends describe requests.
inline constexpr std::uint16_t kFirstProtocolVersion = 1;
inline constexpr std::uint16_t kProtocolVersion = 2;
// The one limit on a frame: header and payload together. Checked from the header, before any of the payload
// is buffered. It holds the largest request the system sends (two 131,071-byte texts, even stored as UTF-16)
// with ample room.
inline constexpr std::size_t kMaxFrameSize = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kMaxFramePayload = kMaxFrameSize - kFrameHeaderSize;

struct FrameHeader {
    FrameKind kind = FrameKind::OneWayRequest;
    std::uint64_t messageId = 0;
    std::uint32_t payloadLength = 0;
};

struct Frame {
    FrameHeader header;
    std::vector<std::byte> payload;
};

// A whole frame ready to write. Fails with "ipc.frame.too-large" when the payload exceeds kMaxFramePayload.
[[nodiscard]] Expected<std::vector<std::byte>> encodeFrame(FrameKind kind, std::uint64_t messageId,
                                                           std::span<const std::byte> payload);

// Reads the header at the start of `bytes` (which may hold more). Fails with "ipc.frame.truncated" (fewer
// than 20 bytes), "ipc.frame.magic", "ipc.frame.version", "ipc.frame.kind", "ipc.frame.flags" or
// "ipc.frame.too-large" (declared payload above kMaxFramePayload).
[[nodiscard]] Expected<FrameHeader> parseFrameHeader(std::span<const std::byte> bytes);

// Reads exactly one whole frame. Fails as parseFrameHeader does, with "ipc.frame.truncated" when the payload
// is cut short and "ipc.frame.trailing" when bytes follow it.
[[nodiscard]] Expected<Frame> parseFrame(std::span<const std::byte> bytes);

// Cuts a byte stream into frames. Bytes are buffered only as they arrive; a header is checked as soon as its
// 20 bytes are in, so an oversized or malformed frame is refused before more of its payload is held than the
// read that brought the header. After an error the stream is unusable: the caller disconnects.
class FrameAssembler {
public:
    // Appends bytes from the stream. Fails with the header's error; every later call fails the same way.
    [[nodiscard]] Expected<void> append(std::span<const std::byte> bytes);

    // The next whole frame, if one is complete.
    [[nodiscard]] std::optional<Frame> nextFrame();

    // Bytes held that do not yet form a whole frame.
    [[nodiscard]] std::size_t bufferedBytes() const { return m_buffer.size() - m_consumed; }

private:
    [[nodiscard]] Expected<void> checkBufferedHeaders() const;

    std::vector<std::byte> m_buffer;
    std::size_t m_consumed = 0;
    std::optional<Error> m_failure;
};

} // namespace platform::ipc
