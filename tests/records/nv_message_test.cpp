// Tests of NVMessage: round trip with both Boolean states, archive form, required keys, the Boolean values of
// numbers and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(NVMessageTest, RoundTripRestoresEveryFieldWithBooleansInBothStates) {
    const auto original = fullNVMessage();
    expectSameFields(*original, *roundTrip(original));

    original->setUnread(!original->unread());
    original->modifyIsSelected([](bool& selected) { selected = !selected; });
    EXPECT_FALSE(original->unread());
    EXPECT_TRUE(original->isSelected());
    expectSameFields(*original, *roundTrip(original));
}

TEST(NVMessageTest, ArchiveHoldsEveryKeyInOrder) {
    EXPECT_EQ(
        rootForm(archived(fullNVMessage())),
        (std::vector<ArchivedEntry>{{"bodyKey", "\"Please restart your Mac before 18:00 \xE2\x9C\x93\""},
                                    {"dateKey", "NSDate(787100000.25)"},
                                    {"unreadKey", "true"},
                                    {"isSelectedKey", "false"}}));
}

// Covers an archive that lacks only "isSelectedKey" although the other three values are present.
TEST(NVMessageTest, EveryKeyIsRequired) {
    expectEveryRequiredKeyIsNeeded<NVMessage>(nvMessageKeys);
}

TEST(NVMessageTest, ReadsInDeclarationOrderAndStopsAtTheFirstThatYieldsNothing) {
    expectReadOrder<NVMessage>(nvMessageKeys, {"bodyKey", "dateKey", "unreadKey", "isSelectedKey"});
}

TEST(NVMessageTest, EmptyBodyIsAPresentValue) {
    const auto back = decodeEntries<NVMessage>(entriesWith(nvMessageKeys, "bodyKey", textObject("")));
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    EXPECT_EQ((*back)->body().utf8(), "");
}

TEST(NVMessageTest, EachBooleanKeyLandsInItsOwnField) {
    expectEachBooleanKeyLandsInItsField<NVMessage>(
        nvMessageKeys, {{"unreadKey", &NVMessage::unread}, {"isSelectedKey", &NVMessage::isSelected}});
}

TEST(NVMessageTest, DescribesFieldsInDeclarationOrder) {
    EXPECT_EQ(describedFields(describeFields(*fullNVMessage())),
              (std::vector<std::string>{"body=\"Please restart your Mac before 18:00 \xE2\x9C\x93\"",
                                        "date=date(787100000.25)", "unread=true", "isSelected=false"}));
}

} // namespace
} // namespace agent::testing
