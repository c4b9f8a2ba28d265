// The durable spool: what one instance writes and does not remove, the next one reads back whole and in
// order; its limits refuse with their codes; a folder others could read, or a link, is refused.
#include "platform/ipc/durable_spool.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;
using namespace platform::ipc;
namespace fs = std::filesystem;

std::vector<std::byte> requestFrame(std::uint64_t id, std::size_t payloadBytes = 8) {
    const std::vector<std::byte> payload(payloadBytes, std::byte{'p'});
    return *encodeFrame(FrameKind::OneWayRequest, id, payload);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DurableSpool, WhatAnInstanceLeavesTheNextReadsBackInOrderWithItsCaller) {
    test_support::TempDir tmp;
    const std::string path = tmp.str() + "/spool/service";
    SpoolEntry served;
    {
        auto spool = DurableSpool::open(path);
        ASSERT_TRUE(spool.hasValue()) << spool.error().describe();
        EXPECT_TRUE(spool->takeLeftovers().empty());
        ASSERT_TRUE(spool->write({.uid = 1000, .gid = 100, .pid = 42}, requestFrame(1)).hasValue());
        auto second = spool->write({.uid = 0, .gid = 0, .pid = 7}, requestFrame(2));
        ASSERT_TRUE(second.hasValue());
        ASSERT_TRUE(spool->write({.uid = 5, .gid = 5, .pid = 5}, requestFrame(3)).hasValue());
        served = *second;
        spool->remove(served);
        EXPECT_EQ(spool->entries(), 2U);
    } // the instance ends here without removing the others, as a killed one would
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_all);
    for (const auto& name : namesIn(path)) {
        EXPECT_EQ((fs::status(fs::path(path) / name).permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }

    auto again = DurableSpool::open(path);
    ASSERT_TRUE(again.hasValue());
    auto left = again->takeLeftovers();
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0].caller.uid, 1000U);
    EXPECT_EQ(left[0].caller.gid, 100U);
    EXPECT_EQ(left[0].caller.pid, 42);
    EXPECT_EQ(left[0].frame.header.messageId, 1U);
    EXPECT_EQ(left[1].caller.uid, 5U);
    EXPECT_EQ(left[1].frame.header.messageId, 3U);
    EXPECT_LT(left[0].entry.sequence, left[1].entry.sequence);
    EXPECT_EQ(again->entries(), 2U);
    // A new entry never reuses a sequence of the earlier instance.
    auto fresh = again->write({}, requestFrame(4));
    ASSERT_TRUE(fresh.hasValue());
    EXPECT_GT(fresh->sequence, left[1].entry.sequence);
    for (const auto& request : left) {
        again->remove(request.entry);
    }
    again->remove(*fresh);
    EXPECT_EQ(again->entries(), 0U);
    EXPECT_EQ(again->bytes(), 0U);
    EXPECT_TRUE(namesIn(path).empty());
}

TEST(DurableSpool, LimitsRefuseWithTheirCodesAndARemovalMakesRoomAgain) {
    const std::size_t entry = requestFrame(1).size() + 24;
    const struct {
        const char* name;
        DurableSpoolLimits limits;
        std::size_t payloadBytes;
        std::size_t accepted; // writes that succeed before the refusal
        const char* code;
    } cases[] = {
        {"entries", {.maxBytes = 1 << 20, .maxEntries = 2, .maxEntryBytes = 4096}, 8, 2, "ipc.spool.full"},
        {"bytes", {.maxBytes = 3 * entry, .maxEntries = 100, .maxEntryBytes = 4096}, 8, 3, "ipc.spool.full"},
        {"entry size",
         {.maxBytes = 1 << 20, .maxEntries = 100, .maxEntryBytes = entry - 1},
         8,
         0,
         "ipc.spool.entry-too-large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        auto spool = DurableSpool::open(tmp.str() + "/spool", c.limits);
        ASSERT_TRUE(spool.hasValue());
        std::vector<SpoolEntry> written;
        for (std::size_t i = 0; i < c.accepted; ++i) {
            auto ok = spool->write({}, requestFrame(i, c.payloadBytes));
            ASSERT_TRUE(ok.hasValue()) << ok.error().describe();
            written.push_back(*ok);
        }
        auto refused = spool->write({}, requestFrame(99, c.payloadBytes));
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_EQ(namesIn(tmp.path() / "spool").size(), c.accepted) << "a refused write leaves no file";
        if (!written.empty()) {
            spool->remove(written.front());
            EXPECT_TRUE(spool->write({}, requestFrame(100, c.payloadBytes)).hasValue());
        }
    }
    const DurableSpoolLimits defaults;
    EXPECT_EQ(defaults.maxBytes, 64U << 20);
    EXPECT_EQ(defaults.maxEntries, 4096U);
    EXPECT_EQ(defaults.maxEntryBytes, 1U << 20);
}

TEST(DurableSpool, AnUnfinishedWriteIsDroppedAndAnUnreadableEntryIsSetAside) {
    test_support::TempDir tmp;
    const fs::path path = tmp.path() / "spool";
    {
        auto spool = DurableSpool::open(path.string());
        ASSERT_TRUE(spool.hasValue());
        ASSERT_TRUE(spool->write({}, requestFrame(1)).hasValue());
    }
    std::ofstream(path / "00000000000000000009.part") << "half an entry";
    std::ofstream(path / "00000000000000000010.req") << "XPCS but not an entry";
    std::ofstream(path / "notes.txt") << "not ours to touch";
    auto spool = DurableSpool::open(path.string());
    ASSERT_TRUE(spool.hasValue());
    const auto left = spool->takeLeftovers();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].frame.header.messageId, 1U);
    EXPECT_EQ(spool->unreadable(), 1U);
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{"00000000000000000001.req", "00000000000000000010.bad",
                                                       "notes.txt"}));
    auto next = spool->write({}, requestFrame(2));
    ASSERT_TRUE(next.hasValue());
    EXPECT_EQ(next->sequence, 11U) << "after every sequence seen, set aside or unfinished ones included";
}

TEST(DurableSpool, AFolderOthersCouldReadOrALinkIsRefused) {
    test_support::TempDir tmp;
    const fs::path open = tmp.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path target = tmp.path() / "target";
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all);
    const fs::path link = tmp.path() / "link";
    fs::create_directory_symlink(target, link);
    const fs::path file = tmp.path() / "file";
    std::ofstream(file) << "x";
    for (const auto& [where, why] :
         std::vector<std::pair<fs::path, std::string>>{{open, "open to other users"},
                                                       {link, "symbolic link"},
                                                       {file, "not a directory"},
                                                       {fs::path("relative/spool"), "absolute"}}) {
        auto spool = DurableSpool::open(where.string());
        ASSERT_FALSE(spool.hasValue()) << where;
        EXPECT_EQ(spool.error().code, "ipc.spool.directory");
        EXPECT_NE(spool.error().message.find(why), std::string::npos) << spool.error().message;
    }
    if (::geteuid() == 0) {
        const fs::path theirs = tmp.path() / "theirs";
        fs::create_directory(theirs);
        fs::permissions(theirs, fs::perms::owner_all);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        auto spool = DurableSpool::open(theirs.string());
        ASSERT_FALSE(spool.hasValue());
        EXPECT_NE(spool.error().message.find("not owned"), std::string::npos);
    }
}

} // namespace
