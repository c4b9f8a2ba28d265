// Tests of DeviceInfo: archive form, required keys, empty texts and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(DeviceInfoTest, ArchiveHoldsEveryKeyInDeclarationOrder) {
    EXPECT_EQ(rootForm(archived(fullDeviceInfo())),
              (std::vector<ArchivedEntry>{{"nameKey", "\"Empfang \xE2\x80\x93 B\xC3\xBCro\""},
                                          {"modelKey", "\"Mac14,3\""},
                                          {"versionKey", "\"14.4.1\""},
                                          {"serialNumberKey", "\"C02XK0ABJGH5\""},
                                          {"processorKey", "\"Apple M2\""},
                                          {"memoryKey", "\"16 GB\""},
                                          {"graphicsKey", "\"Apple M2 (10-core GPU)\""},
                                          {"identifierKey", "\"8A3C5E1F-1B2D-4C6E-9F00-1234567890AB\""}}));
}

// Covers an archive lacking only "identifierKey".
TEST(DeviceInfoTest, EveryKeyIsRequired) {
    expectEveryRequiredKeyIsNeeded<DeviceInfo>(deviceInfoKeys);
}

TEST(DeviceInfoTest, ReadsInDeclarationOrderAndStopsAtTheFirstThatYieldsNothing) {
    expectReadOrder<DeviceInfo>(deviceInfoKeys,
                                {"nameKey", "modelKey", "versionKey", "serialNumberKey", "processorKey",
                                 "memoryKey", "graphicsKey", "identifierKey"});
}

TEST(DeviceInfoTest, EightEmptyTextsAreEightPresentValues) {
    std::vector<RawEntry> entries;
    for (const auto& keyEntry : deviceInfoKeys) {
        entries.push_back(RawEntry{std::string(keyEntry.key), textObject(""), std::nullopt});
    }
    const auto back = decodeEntries<DeviceInfo>(std::move(entries));
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    const auto blank =
        makeRef<DeviceInfo>(String(), String(), String(), String(), String(), String(), String(), String());
    expectSameFields(*blank, **back);
}

} // namespace
} // namespace agent::testing
