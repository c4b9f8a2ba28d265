// Tests of DeviceInfo: archive form, required keys and the order of reads.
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

} // namespace
} // namespace agent::testing
