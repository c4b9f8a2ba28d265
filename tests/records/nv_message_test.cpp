// Tests of NVMessage: archive form, required keys, each Boolean key in its field and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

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

TEST(NVMessageTest, EachBooleanKeyLandsInItsOwnField) {
    expectEachBooleanKeyLandsInItsField<NVMessage>(
        nvMessageKeys, {{"unreadKey", &NVMessage::unread}, {"isSelectedKey", &NVMessage::isSelected}});
}

} // namespace
} // namespace agent::testing
