// Tests of TCStatus: round trip with present and absent fields, null entries for absent fields, optional keys
// and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(TCStatusTest, RoundTripRestoresEveryFieldPresentOrAbsent) {
    const auto original = fullTCStatus();
    expectSameFields(*original, *roundTrip(original));

    const auto empty = makeRef<TCStatus>(std::nullopt, std::nullopt, std::nullopt);
    const auto back = roundTrip(empty);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->status() || back->tcLink() || back->acceptedDate());
}

TEST(TCStatusTest, ArchiveHoldsEveryKeyInOrderAbsentOnesAsNullEntries) {
    EXPECT_EQ(rootForm(archived(fullTCStatus())),
              (std::vector<ArchivedEntry>{{"statusKey", "\"accepted\""},
                                          {"tcLinkKey", "\"https://mdm.example.com/terms\""},
                                          {"acceptedDateKey", "NSDate(786000000.5)"}}));
    EXPECT_EQ(rootForm(archived(makeRef<TCStatus>(std::nullopt, ""_str, std::nullopt))),
              (std::vector<ArchivedEntry>{
                  {"statusKey", "null"}, {"tcLinkKey", "\"\""}, {"acceptedDateKey", "null"}}));
}

TEST(TCStatusTest, AKeyThatYieldsNothingLeavesOnlyItsFieldAbsent) {
    expectOptionalKeysLeaveTheirFieldAbsent<TCStatus>(tcStatusKeys);
}

TEST(TCStatusTest, AnArchiveWithNoKeysDecodesWithEveryFieldAbsent) {
    const auto back = decodeEntries<TCStatus>({});
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_FALSE((*back)->status() || (*back)->tcLink() || (*back)->acceptedDate());
}

TEST(TCStatusTest, ReadsInDeclarationOrderAndGoesOnPastAKeyThatYieldsNothing) {
    expectReadOrder<TCStatus>(tcStatusKeys, {"statusKey", "tcLinkKey", "acceptedDateKey"});
}

TEST(TCStatusTest, DescribesFieldsInDeclarationOrder) {
    EXPECT_EQ(describedFields(describeFields(*fullTCStatus())),
              (std::vector<std::string>{"status=\"accepted\"", "tcLink=\"https://mdm.example.com/terms\"",
                                        "acceptedDate=date(786000000.5)"}));
    EXPECT_EQ(describedFields(describeFields(*makeRef<TCStatus>(std::nullopt, std::nullopt, std::nullopt))),
              (std::vector<std::string>{"status=null", "tcLink=null", "acceptedDate=null"}));
}

} // namespace
} // namespace agent::testing
