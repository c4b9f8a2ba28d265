// ContentFileInfo: archive form, decoding with its two required names, acceptance rules, fullFilePath.
#include "records/content_file_info.h"
#include "tests/records/untyped_record_support.h"

#include <gtest/gtest.h>

namespace agent::testing {
namespace {

const std::vector<std::string> contentKeys = {"expirationDate",
                                              "lastModifiedDate",
                                              "effectiveDate",
                                              "creationDate",
                                              "fileDescription",
                                              "friendlyFileName",
                                              "physicalFullFileName",
                                              "sourceFileName",
                                              "userNotes",
                                              "allowCopy",
                                              "allowShare",
                                              "availableOverConnectionTypesNative",
                                              "fileId",
                                              "fileSize",
                                              "isLatestFileVersion",
                                              "isNew",
                                              "isOnDemand",
                                              "versionNo",
                                              "fileAttributes",
                                              "categories",
                                              "fileStatus",
                                              "isDirectory",
                                              "isExpired",
                                              "isExpiring",
                                              "isEfective"};

Entries completeContentEntries() {
    return {
        {"expirationDate", value(dateValue(4.0))},
        {"lastModifiedDate", value(dateValue(3.0))},
        {"effectiveDate", value(dateValue(2.0))},
        {"creationDate", value(dateValue(1.0))},
        {"fileDescription", value(textValue("description"))},
        {"friendlyFileName", value(textValue("friendly"))},
        {"physicalFullFileName", value(textValue("/physical"))},
        {"sourceFileName", value(textValue("source"))},
        {"userNotes", value(textValue("notes"))},
        {"allowCopy", value(numberValue(Number::fromBool(true)))},
        {"allowShare", value(numberValue(Number::fromBool(false)))},
        {"availableOverConnectionTypesNative", value(numberValue(Number::fromInt64(3)))},
        {"fileId", value(numberValue(Number::fromInt64(11)))},
        {"fileSize", value(numberValue(Number::fromInt64(2048)))},
        {"isLatestFileVersion", value(numberValue(Number::fromBool(true)))},
        {"isNew", value(numberValue(Number::fromInt64(0)))},
        {"isOnDemand", value(numberValue(Number::fromInt64(1)))},
        {"versionNo", value(numberValue(Number::fromInt64(4)))},
        {"fileAttributes", value(numberValue(Number::fromInt64(5)))},
        {"categories", value(arrayOf({textValue("a"), textValue("b")}))},
        {"fileStatus", value(numberValue(Number::fromInt64(6)))},
        {"isDirectory", value(numberValue(Number::fromBool(false)))},
        {"isExpired", value(numberValue(Number::fromBool(false)))},
        {"isExpiring", value(numberValue(Number::fromBool(true)))},
        {"isEfective", value(numberValue(Number::fromBool(true)))},
    };
}

TEST(ContentFileInfoTest, InitAndItsArchive) {
    EXPECT_TRUE(ContentFileInfo::supportsSecureCoding());
    const auto record = makeRef<ContentFileInfo>();
    for (const auto& [name, form] : fieldForms(*record)) {
        const bool isName =
            name == "friendlyFileName" || name == "physicalFullFileName" || name == "sourceFileName";
        EXPECT_EQ(form, isName ? "\"\"" : "absent") << name;
    }
    // All 25 keys, in field order: the three names as empty strings, everything else a null entry.
    std::vector<ArchivedEntry> expected;
    for (const auto& key : contentKeys) {
        const bool isName =
            key == "friendlyFileName" || key == "physicalFullFileName" || key == "sourceFileName";
        expected.emplace_back(key, isName ? "\"\"" : "null");
    }
    const auto bytes = archived(record);
    EXPECT_EQ(rootForm(bytes), expected);
    // The empty names are present strings, so the archive decodes.
    const auto back = decoded<ContentFileInfo>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_EQ(fieldForms(**back), fieldForms(*record));
}

TEST(ContentFileInfoTest, OnlyTheTwoRequiredNamesDecode) {
    const auto back = decodeWritten<ContentFileInfo>(writeEntries({
        {"friendlyFileName", value(textValue("f"))},
        {"physicalFullFileName", value(textValue("/p"))},
    }));
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    for (const auto& [name, form] : fieldForms(**back)) {
        if (name == "friendlyFileName") {
            EXPECT_EQ(form, "\"f\"");
        } else if (name == "physicalFullFileName") {
            EXPECT_EQ(form, "\"/p\"");
        } else if (name == "sourceFileName") {
            EXPECT_EQ(form, "\"\"");
        } else {
            EXPECT_EQ(form, "absent") << name;
        }
    }
}

TEST(ContentFileInfoTest, WithoutAStringUnderEitherRequiredNameThereIsNoRecord) {
    const struct {
        const char* what;
        std::vector<EntryChange> changes;
    } cases[] = {
        {"friendlyFileName missing", {{"friendlyFileName", std::nullopt}}},
        {"physicalFullFileName missing", {{"physicalFullFileName", std::nullopt}}},
        {"both missing", {{"friendlyFileName", std::nullopt}, {"physicalFullFileName", std::nullopt}}},
        {"a number under friendlyFileName", {{"friendlyFileName", value(numberValue(Number::fromInt64(1)))}}},
        {"a null entry under physicalFullFileName", {{"physicalFullFileName", nullEntry()}}},
        {"an array under physicalFullFileName",
         {{"physicalFullFileName", value(arrayOf({textValue("/p")}))}}},
        {"a plain integer under friendlyFileName", {{"friendlyFileName", plainInteger(0)}}},
    };
    for (const auto& testCase : cases) {
        const auto result =
            decodeWritten<ContentFileInfo>(writeEntries(changed(completeContentEntries(), testCase.changes)));
        ASSERT_FALSE(result.hasValue()) << testCase.what;
        EXPECT_EQ(result.error().code, "archive.root-undecodable") << testCase.what;
    }
}

TEST(ContentFileInfoTest, AcceptanceRules) {
    expectAcceptance<ContentFileInfo>(
        completeContentEntries(),
        {
            {"the empty friendlyFileName is a present string",
             {{"friendlyFileName", value(textValue(""))}},
             "friendlyFileName",
             "\"\""},
            {"a number under sourceFileName",
             {{"sourceFileName", value(numberValue(Number::fromInt64(1)))}},
             "sourceFileName",
             "\"\""},
            {"sourceFileName missing", {{"sourceFileName", std::nullopt}}, "sourceFileName", "\"\""},
            {"fileId 7", {{"fileId", value(numberValue(Number::fromInt64(7)))}}, "fileId", "int:7"},
            {"fileId 7.5", {{"fileId", value(numberValue(Number::fromDouble(7.5)))}}, "fileId", "absent"},
            {"fileId as the text 7", {{"fileId", value(textValue("7"))}}, "fileId", "absent"},
            {"fileId as a whole real",
             {{"fileId", value(numberValue(Number::fromDouble(7.0)))}},
             "fileId",
             "int:7"},
            {"a Boolean number under allowCopy stays Boolean",
             {{"allowCopy", value(numberValue(Number::fromBool(false)))}},
             "allowCopy",
             "number(bool:false)"},
            {"a real under fileSize is kept as it is",
             {{"fileSize", value(numberValue(Number::fromDouble(1.5)))}},
             "fileSize",
             "number(double:1.5)"},
            {"a string under fileSize", {{"fileSize", value(textValue("2048"))}}, "fileSize", "absent"},
            {"a plain integer under versionNo",
             {{"versionNo", plainInteger(9)}},
             "versionNo",
             "number(int:9)"},
            {"a date under isNew", {{"isNew", value(dateValue(1.0))}}, "isNew", "absent"},
            {"categories with a number among the strings",
             {{"categories", value(arrayOf({textValue("a"), numberValue(Number::fromInt64(2))}))}},
             "categories",
             "absent"},
            {"an empty categories array", {{"categories", value(arrayOf({}))}}, "categories", "[]"},
            {"isExpired 2", {{"isExpired", value(numberValue(Number::fromInt64(2)))}}, "isExpired", "absent"},
            {"isExpired 1", {{"isExpired", value(numberValue(Number::fromInt64(1)))}}, "isExpired", "true"},
            {"isEfective as text", {{"isEfective", value(textValue("true"))}}, "isEfective", "absent"},
            {"a number under a date key",
             {{"creationDate", value(numberValue(Number::fromDouble(1.0)))}},
             "creationDate",
             "absent"},
            {"a number under userNotes",
             {{"userNotes", value(numberValue(Number::fromInt64(1)))}},
             "userNotes",
             "absent"},
        });
}

TEST(ContentFileInfoTest, FullFilePathFollowsPhysicalFullFileName) {
    auto record = makeRef<ContentFileInfo>();
    EXPECT_EQ(record->fullFilePath().utf8(), "");
    record->setPhysicalFullFileName(str("/a/b.pdf"));
    EXPECT_EQ(record->fullFilePath().utf8(), "/a/b.pdf");
    record->modifyPhysicalFullFileName([](String& path) { path = str("/c.pdf"); });
    EXPECT_EQ(record->fullFilePath().utf8(), "/c.pdf");

    // Read through the overridable accessor, and never archived.
    class Overriding : public ContentFileInfo {
    public:
        [[nodiscard]] const String& physicalFullFileName() const override { return m_path; }

    private:
        String m_path = str("/overridden");
    };
    const auto overriding = makeRef<Overriding>();
    EXPECT_EQ(overriding->fullFilePath().utf8(), "/overridden");
    for (const auto& [key, form] : rootForm(archived(overriding))) {
        EXPECT_NE(key, "fullFilePath");
    }
}

} // namespace
} // namespace agent::testing
