// Tests of TCStatus: null entries for absent fields, optional keys and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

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

} // namespace
} // namespace agent::testing
