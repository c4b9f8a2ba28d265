// Tests of SupportInfo: null entries for absent fields, optional keys and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(SupportInfoTest, CompanyAndEmailOnlyWritesSevenKeysFiveOfThemNullEntries) {
    const auto partial =
        makeRef<SupportInfo>("Example IT"_str, std::nullopt, std::nullopt, "help@example.com"_str,
                             std::nullopt, std::nullopt, std::nullopt);
    const Bytes bytes = archived(partial);
    EXPECT_EQ(rootForm(bytes), (std::vector<ArchivedEntry>{{"companyKey", "\"Example IT\""},
                                                           {"logoLocKey", "null"},
                                                           {"phoneKey", "null"},
                                                           {"emailKey", "\"help@example.com\""},
                                                           {"tcStatusKey", "null"},
                                                           {"tcLinkKey", "null"},
                                                           {"acceptedDateKey", "null"}}));
    const auto back = decoded<SupportInfo>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    expectSameFields(*partial, **back);
}

TEST(SupportInfoTest, ArchiveHoldsEveryKeyInDeclarationOrder) {
    EXPECT_EQ(rootForm(archived(fullSupportInfo())),
              (std::vector<ArchivedEntry>{{"companyKey", "\"Example IT\""},
                                          {"logoLocKey", "\"/Library/Application Support/Example/logo.png\""},
                                          {"phoneKey", "\"+1 555 0100\""},
                                          {"emailKey", "\"help@example.com\""},
                                          {"tcStatusKey", "\"pending\""},
                                          {"tcLinkKey", "\"https://mdm.example.com/terms/v2\""},
                                          {"acceptedDateKey", "NSDate(786500000.125)"}}));
}

TEST(SupportInfoTest, AKeyThatYieldsNothingLeavesOnlyItsFieldAbsent) {
    expectOptionalKeysLeaveTheirFieldAbsent<SupportInfo>(supportInfoKeys);
}

TEST(SupportInfoTest, AnArchiveWithNoKeysDecodesWithEveryFieldAbsent) {
    const auto back = decodeEntries<SupportInfo>({});
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    const RecordFields fields = describeFields(**back);
    ASSERT_EQ(fields.fields.size(), 7U);
    for (const auto& field : fields.fields) {
        EXPECT_TRUE(std::holds_alternative<FieldValue::Absent>(field.value.value)) << field.name;
    }
}

TEST(SupportInfoTest, ReadsInDeclarationOrderAndGoesOnPastAKeyThatYieldsNothing) {
    expectReadOrder<SupportInfo>(supportInfoKeys, {"companyKey", "logoLocKey", "phoneKey", "emailKey",
                                                   "tcStatusKey", "tcLinkKey", "acceptedDateKey"});
}

} // namespace
} // namespace agent::testing
