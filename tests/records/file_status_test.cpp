// FileStatus: initial values, memberwise constructor, archive form with the integer writes, decoding with its
// fallbacks; and the constant libraryPath.
#include "records/file_status.h"
#include "records/library_path.h"
#include "tests/records/untyped_record_support.h"

#include <gtest/gtest.h>

namespace agent::testing {
namespace {

Entries completeStatusEntries() {
    return {
        {"fileId", value(numberValue(Number::fromInt64(1)))},
        {"version", value(numberValue(Number::fromInt64(2)))},
        {"status", value(textValue("queued"))},
        {"downloaded", plainInteger(3)},
        {"queued", plainInteger(4)},
        {"progress", value(numberValue(Number::fromInt64(5)))},
        {"fileContent", value(fullContentFileInfo())},
        {"totalCount", plainInteger(6)},
    };
}

const FieldForms initialStatusForms = {
    {"fileId", "number(int:0)"}, {"version", "number(int:0)"}, {"status", "\"\""},
    {"downloaded", "int:0"},     {"queued", "int:0"},          {"progress", "uint:0"},
    {"fileContent", "absent"},   {"totalCount", "int:0"},
};

TEST(FileStatusTest, InitAndMemberwiseConstructor) {
    EXPECT_TRUE(FileStatus::supportsSecureCoding());
    EXPECT_EQ(fieldForms(*makeRef<FileStatus>()), initialStatusForms);

    const auto content = fullContentFileInfo();
    const auto built =
        makeRef<FileStatus>(number(Number::fromInt64(8)), number(Number::fromBool(true)), str("done"),
                            std::int64_t{-1}, std::int64_t{2}, std::uint64_t{3}, content, std::int64_t{4});
    const FieldForms expected = {
        {"fileId", "number(int:8)"},
        {"version", "number(bool:true)"},
        {"status", "\"done\""},
        {"downloaded", "int:-1"},
        {"queued", "int:2"},
        {"progress", "uint:3"},
        {"fileContent", "{ContentFileInfo}"},
        {"totalCount", "int:4"},
    };
    EXPECT_EQ(fieldForms(*built), expected);
    EXPECT_EQ(built->fileContent().get(), content.get()); // held by shared reference, not copied
}

TEST(FileStatusTest, ArchiveFormUsesTheIntegerWriteForTheCounters) {
    const std::vector<ArchivedEntry> initial = {
        {"fileId", "int:0"}, {"version", "int:0"},  {"status", "\"\""},      {"downloaded", "plain"},
        {"queued", "plain"}, {"progress", "int:0"}, {"fileContent", "null"}, {"totalCount", "plain"},
    };
    EXPECT_EQ(rootForm(archived(makeRef<FileStatus>())), initial);
    const auto bytes = archived(fullFileStatus());
    const auto form = rootForm(bytes);
    const std::vector<std::string> keys = {"fileId", "version",  "status",      "downloaded",
                                           "queued", "progress", "fileContent", "totalCount"};
    ASSERT_EQ(form.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(form[i].first, keys[i]);
    }
    EXPECT_EQ(form[6].second, "ContentFileInfo");
    // The counters are plain integers in the record's dictionary, not references to number objects.
    for (const auto& [key, expected] : {std::pair<const char*, std::int64_t>{"downloaded", -5},
                                        {"queued", 2},
                                        {"totalCount", 9000000000}}) {
        EXPECT_EQ(
            form[static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin())].second,
            "plain")
            << key;
        const auto integer = archivedInteger(bytes, key);
        ASSERT_TRUE(integer.has_value()) << key;
        EXPECT_EQ(integer->signedValue(), expected) << key;
    }
    // 2^64 - 1 is beyond every narrower integer form: only the 16-byte integer holds it.
    const auto progress = archivedInteger(bytes, "progress");
    ASSERT_TRUE(progress.has_value());
    EXPECT_TRUE(progress->isWide);
    EXPECT_FALSE(progress->isNegative);
    EXPECT_EQ(progress->bits, maxUInt64);
}

TEST(FileStatusTest, AnEmptyArchiveGivesTheFallbacks) {
    const auto back = decodeWritten<FileStatus>([](KeyedArchiver&) {});
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_EQ(fieldForms(**back), initialStatusForms);
}

TEST(FileStatusTest, AcceptanceRulesAndFallbacks) {
    auto otherRecord = makeRef<CertificateInfo>();
    expectAcceptance<FileStatus>(
        completeStatusEntries(),
        {
            {"a string under status gives its text",
             {{"status", value(textValue("downloading"))}},
             "status",
             "\"downloading\""},
            {"a number under status",
             {{"status", value(numberValue(Number::fromInt64(1)))}},
             "status",
             "\"\""},
            {"status missing", {{"status", std::nullopt}}, "status", "\"\""},
            {"a real under fileId is kept as it is",
             {{"fileId", value(numberValue(Number::fromDouble(2.5)))}},
             "fileId",
             "number(double:2.5)"},
            {"a string under fileId", {{"fileId", value(textValue("1"))}}, "fileId", "number(int:0)"},
            {"a null entry under version", {{"version", nullEntry()}}, "version", "number(int:0)"},
            {"downloaded as a number object",
             {{"downloaded", value(numberValue(Number::fromInt64(12)))}},
             "downloaded",
             "int:12"},
            {"downloaded 1.5",
             {{"downloaded", value(numberValue(Number::fromDouble(1.5)))}},
             "downloaded",
             "int:0"},
            {"downloaded as text", {{"downloaded", value(textValue("3"))}}, "downloaded", "int:0"},
            {"queued beyond the signed range",
             {{"queued", value(numberValue(Number::fromUInt64(maxUInt64)))}},
             "queued",
             "int:0"},
            {"totalCount negative", {{"totalCount", plainInteger(-9)}}, "totalCount", "int:-9"},
            {"progress 2^64 - 1",
             {{"progress", value(numberValue(Number::fromUInt64(maxUInt64)))}},
             "progress",
             "uint:18446744073709551615"},
            {"a negative progress",
             {{"progress", value(numberValue(Number::fromInt64(-1)))}},
             "progress",
             "uint:0"},
            {"a fractional progress",
             {{"progress", value(numberValue(Number::fromDouble(0.5)))}},
             "progress",
             "uint:0"},
            {"progress written with the integer write",
             {{"progress", plainInteger(7)}},
             "progress",
             "uint:7"},
            {"another record class under fileContent",
             {{"fileContent", value(otherRecord)}},
             "fileContent",
             "absent"},
            {"a string under fileContent",
             {{"fileContent", value(textValue("file"))}},
             "fileContent",
             "absent"},
            {"a nested file without its required names",
             {{"fileContent", value(makeRef<WrittenObject>(
                                  "ContentFileInfo", writeObject("friendlyFileName", textValue("only"))))}},
             "fileContent",
             "absent"},
            {"a nested file with its required names only",
             {{"fileContent", value(makeRef<WrittenObject>(
                                  "ContentFileInfo", writeEntries({
                                                         {"friendlyFileName", value(textValue("f"))},
                                                         {"physicalFullFileName", value(textValue("/p"))},
                                                     })))}},
             "fileContent",
             "{ContentFileInfo}"},
        });
}

TEST(LibraryPathTest, IsTheApplicationSupportFolder) {
    EXPECT_EQ(libraryPath, "/Library/Application Support/Norvane");
}

} // namespace
} // namespace agent::testing
