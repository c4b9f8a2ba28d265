// Frames: header layout, round trips, the hostile-header table and the stream assembler.
#include "platform/ipc/frame.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace platform::ipc;

std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

std::vector<std::byte> payloadOf(std::string_view text) {
    std::vector<std::byte> out;
    for (const char c : text) {
        out.push_back(static_cast<std::byte>(c));
    }
    return out;
}

std::vector<std::byte> validFrame(FrameKind kind = FrameKind::RequestExpectingReply, std::uint64_t id = 7,
                                  std::string_view payload = "hello") {
    auto frame = encodeFrame(kind, id, payloadOf(payload));
    EXPECT_TRUE(frame.hasValue());
    return *frame;
}

TEST(Frame, HeaderLayoutIsBigEndianAtDocumentedOffsets) {
    const auto frame = validFrame(FrameKind::Reply, 0x0102030405060708ULL, "abc");
    const auto expected = bytesOf({'X',  'P',  'C',  'F',  0x00, 0x01, 0x03, 0x00, 0x01, 0x02, 0x03, 0x04,
                                   0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x03, 'a',  'b',  'c'});
    EXPECT_EQ(frame, expected);
}

TEST(Frame, RoundTripsEveryKind) {
    for (const auto kind : {FrameKind::OneWayRequest, FrameKind::RequestExpectingReply, FrameKind::Reply,
                            FrameKind::Error, FrameKind::DescribeRequest}) {
        const auto bytes = validFrame(kind, 42, "payload");
        auto parsed = parseFrame(bytes);
        ASSERT_TRUE(parsed.hasValue()) << parsed.error().describe();
        EXPECT_EQ(parsed->header.kind, kind);
        EXPECT_EQ(parsed->header.messageId, 42U);
        EXPECT_EQ(parsed->payload, payloadOf("payload"));
    }
    auto empty = parseFrame(validFrame(FrameKind::OneWayRequest, 1, ""));
    ASSERT_TRUE(empty.hasValue());
    EXPECT_TRUE(empty->payload.empty());
}

TEST(Frame, EncodeRefusesPayloadAboveTheLimit) {
    const std::vector<std::byte> atLimit(kMaxFramePayload);
    EXPECT_TRUE(encodeFrame(FrameKind::OneWayRequest, 1, atLimit).hasValue());
    const std::vector<std::byte> above(kMaxFramePayload + 1);
    auto refused = encodeFrame(FrameKind::OneWayRequest, 1, above);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, "ipc.frame.too-large");
}

struct HostileFrame {
    const char* defect;
    std::vector<std::byte> bytes;
    const char* code;
};

std::vector<std::byte> withByte(std::vector<std::byte> bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::byte>(value);
    return bytes;
}

TEST(Frame, HostileFramesAreRefusedWithTheExactError) {
    const auto good = validFrame();
    // Declares one byte more than the limit; only the 20 header bytes exist, so refusing it proves the check
    // happens before anything is allocated for the payload.
    auto oversized = bytesOf({'X', 'P', 'C', 'F', 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const auto declared = static_cast<std::uint32_t>(kMaxFramePayload + 1);
    for (int shift = 24; shift >= 0; shift -= 8) {
        oversized.push_back(static_cast<std::byte>((declared >> shift) & 0xFF));
    }
    auto huge = std::vector<std::byte>(oversized.begin(), oversized.begin() + 16);
    for (int i = 0; i < 4; ++i) {
        huge.push_back(std::byte{0xFF});
    }
    const std::vector<HostileFrame> cases = {
        {"empty input", {}, "ipc.frame.truncated"},
        {"header cut short", std::vector<std::byte>(good.begin(), good.begin() + 19), "ipc.frame.truncated"},
        {"payload cut short", std::vector<std::byte>(good.begin(), good.end() - 1), "ipc.frame.truncated"},
        {"bytes after the payload",
         [&] {
             auto b = good;
             b.push_back(std::byte{0});
             return b;
         }(),
         "ipc.frame.trailing"},
        {"bad magic", withByte(good, 0, 'Y'), "ipc.frame.magic"},
        {"version 0", withByte(good, 5, 0), "ipc.frame.version"},
        {"version 2", withByte(good, 5, 2), "ipc.frame.version"},
        {"version high byte", withByte(good, 4, 1), "ipc.frame.version"},
        {"kind 0", withByte(good, 6, 0), "ipc.frame.kind"},
        {"kind 6", withByte(good, 6, 6), "ipc.frame.kind"},
        {"flags set", withByte(good, 7, 0x80), "ipc.frame.flags"},
        {"length one above the limit", oversized, "ipc.frame.too-large"},
        {"length 0xFFFFFFFF", huge, "ipc.frame.too-large"},
    };
    for (const auto& c : cases) {
        auto parsed = parseFrame(c.bytes);
        ASSERT_FALSE(parsed.hasValue()) << c.defect;
        EXPECT_EQ(parsed.error().code, c.code) << c.defect << ": " << parsed.error().describe();
    }
}

TEST(FrameAssembler, CutsAByteStreamIntoFramesWhateverTheChunking) {
    std::vector<std::byte> stream;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        const auto frame = validFrame(FrameKind::OneWayRequest, id, std::string(id * 10, 'x'));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{20}, stream.size()}) {
        FrameAssembler assembler;
        std::vector<std::uint64_t> ids;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const auto piece = std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
            ASSERT_TRUE(assembler.append(piece).hasValue()) << "chunk " << chunk;
            while (auto frame = assembler.nextFrame()) {
                EXPECT_EQ(frame->payload.size(), frame->header.messageId * 10);
                ids.push_back(frame->header.messageId);
            }
        }
        EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3})) << "chunk " << chunk;
        EXPECT_EQ(assembler.bufferedBytes(), 0U);
    }
}

TEST(FrameAssembler, RefusesAnOversizedHeaderBeforeItsPayloadArrives) {
    FrameAssembler assembler;
    auto header = validFrame(FrameKind::OneWayRequest, 1, "");
    const auto declared = static_cast<std::uint32_t>(kMaxFramePayload + 1);
    for (int i = 0; i < 4; ++i) {
        header[16 + i] = static_cast<std::byte>((declared >> (24 - 8 * i)) & 0xFF);
    }
    auto appended = assembler.append(header);
    ASSERT_FALSE(appended.hasValue());
    EXPECT_EQ(appended.error().code, "ipc.frame.too-large");
    // The failure sticks: the stream cannot be resynchronised.
    auto again = assembler.append(validFrame());
    ASSERT_FALSE(again.hasValue());
    EXPECT_EQ(again.error().code, "ipc.frame.too-large");
    EXPECT_FALSE(assembler.nextFrame().has_value());
}

TEST(FrameAssembler, RefusesBadMagicFromTheFirstByte) {
    FrameAssembler assembler;
    const std::vector<std::byte> first{std::byte{'G'}};
    auto appended = assembler.append(first);
    ASSERT_FALSE(appended.hasValue());
    EXPECT_EQ(appended.error().code, "ipc.frame.magic");
}

TEST(FrameAssembler, ChecksTheSecondHeaderInTheSameRead) {
    auto stream = validFrame();
    auto bad = withByte(validFrame(), 6, 9);
    stream.insert(stream.end(), bad.begin(), bad.end());
    FrameAssembler assembler;
    auto appended = assembler.append(stream);
    ASSERT_FALSE(appended.hasValue());
    EXPECT_EQ(appended.error().code, "ipc.frame.kind");
}

} // namespace
