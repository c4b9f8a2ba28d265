// Frames: header encoding and checking, whole-frame parsing and the stream assembler.
#include "platform/ipc/frame.h"

#include <algorithm>
#include <string>

namespace platform::ipc {

namespace {

std::uint64_t readBigEndian(std::span<const std::byte> bytes) {
    std::uint64_t value = 0;
    for (const std::byte b : bytes) {
        value = (value << 8U) | std::to_integer<std::uint64_t>(b);
    }
    return value;
}

void appendBigEndian(std::vector<std::byte>& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        out.push_back(static_cast<std::byte>((value >> (8U * (i - 1))) & 0xFFU));
    }
}

} // namespace

Expected<std::vector<std::byte>> encodeFrame(FrameKind kind, std::uint64_t messageId,
                                             std::span<const std::byte> payload) {
    if (payload.size() > kMaxFramePayload) {
        return makeError("ipc.frame.too-large", "payload of " + std::to_string(payload.size()) +
                                                    " bytes exceeds the frame limit of " +
                                                    std::to_string(kMaxFramePayload));
    }
    std::vector<std::byte> out;
    out.reserve(kFrameHeaderSize + payload.size());
    out.insert(out.end(), kFrameMagic.begin(), kFrameMagic.end());
    appendBigEndian(out, kFrameVersion, 2);
    out.push_back(static_cast<std::byte>(kind));
    out.push_back(std::byte{0});
    appendBigEndian(out, messageId, 8);
    appendBigEndian(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Expected<FrameHeader> parseFrameHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kFrameHeaderSize) {
        return makeError("ipc.frame.truncated",
                         "the header needs 20 bytes, " + std::to_string(bytes.size()) + " present");
    }
    if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), bytes.begin())) {
        return makeError("ipc.frame.magic", "the frame does not start with \"XPCF\"");
    }
    const auto version = readBigEndian(bytes.subspan(4, 2));
    if (version != kFrameVersion) {
        return makeError("ipc.frame.version", "unsupported frame version " + std::to_string(version));
    }
    const auto kind = std::to_integer<unsigned>(bytes[6]);
    if (kind < 1 || kind > static_cast<unsigned>(FrameKind::DescribeRequest)) {
        return makeError("ipc.frame.kind", "unknown frame kind " + std::to_string(kind));
    }
    if (bytes[7] != std::byte{0}) {
        return makeError("ipc.frame.flags", "frame flags must be 0");
    }
    const auto length = readBigEndian(bytes.subspan(16, 4));
    // Stops a peer from making us buffer (or allocate) an arbitrary amount from one header.
    if (length > kMaxFramePayload) {
        return makeError("ipc.frame.too-large", "declared payload of " + std::to_string(length) +
                                                    " bytes exceeds the frame limit of " +
                                                    std::to_string(kMaxFramePayload));
    }
    return FrameHeader{.kind = static_cast<FrameKind>(kind),
                       .messageId = readBigEndian(bytes.subspan(8, 8)),
                       .payloadLength = static_cast<std::uint32_t>(length)};
}

Expected<Frame> parseFrame(std::span<const std::byte> bytes) {
    auto header = parseFrameHeader(bytes);
    if (!header) {
        return Unexpected{header.error()};
    }
    const std::size_t available = bytes.size() - kFrameHeaderSize;
    if (available < header->payloadLength) {
        return makeError("ipc.frame.truncated", "the payload declares " +
                                                    std::to_string(header->payloadLength) + " bytes, " +
                                                    std::to_string(available) + " present");
    }
    if (available > header->payloadLength) {
        return makeError("ipc.frame.trailing",
                         std::to_string(available - header->payloadLength) + " bytes follow the payload");
    }
    const auto payload = bytes.subspan(kFrameHeaderSize);
    return Frame{.header = *header, .payload = std::vector<std::byte>(payload.begin(), payload.end())};
}

Expected<void> FrameAssembler::append(std::span<const std::byte> bytes) {
    if (m_failure) {
        return Unexpected{*m_failure};
    }
    if (m_consumed > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_consumed));
        m_consumed = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    if (auto checked = checkBufferedHeaders(); !checked) {
        m_failure = checked.error();
        return Unexpected{*m_failure};
    }
    return {};
}

Expected<void> FrameAssembler::checkBufferedHeaders() const {
    // Every header is checked as soon as its bytes are in, so a peer announcing an oversized or malformed
    // frame is refused before more than one read of its payload is held.
    const auto all = std::span<const std::byte>(m_buffer);
    std::size_t offset = m_consumed;
    while (all.size() - offset >= kFrameHeaderSize) {
        auto header = parseFrameHeader(all.subspan(offset));
        if (!header) {
            return Unexpected{header.error()};
        }
        const std::size_t total = kFrameHeaderSize + header->payloadLength;
        if (all.size() - offset < total) {
            return {};
        }
        offset += total;
    }
    // Even a partial header can be refused by its magic before the rest arrives.
    const auto rest = all.subspan(offset);
    const auto prefix = std::min(rest.size(), kFrameMagic.size());
    if (!std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(prefix), kFrameMagic.begin())) {
        return makeError("ipc.frame.magic", "the frame does not start with \"XPCF\"");
    }
    return {};
}

std::optional<Frame> FrameAssembler::nextFrame() {
    if (m_failure) {
        return std::nullopt;
    }
    const auto pending = std::span<const std::byte>(m_buffer).subspan(m_consumed);
    if (pending.size() < kFrameHeaderSize) {
        return std::nullopt;
    }
    auto header = parseFrameHeader(pending); // already checked by append()
    if (!header) {
        return std::nullopt;
    }
    const std::size_t total = kFrameHeaderSize + header->payloadLength;
    if (pending.size() < total) {
        return std::nullopt;
    }
    const auto payload = pending.subspan(kFrameHeaderSize, header->payloadLength);
    m_consumed += total;
    return Frame{.header = *header, .payload = std::vector<std::byte>(payload.begin(), payload.end())};
}

} // namespace platform::ipc
