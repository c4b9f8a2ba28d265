// Tests of RCMessage: archive form, required keys, the Boolean values of numbers and the order of reads.
#include "tests/records/typed_record_support.h"

#include <limits>

namespace agent::testing {
namespace {

TEST(RCMessageTest, ArchiveHoldsEveryKeyInOrder) {
    EXPECT_EQ(rootForm(archived(fullRCMessage())),
              (std::vector<ArchivedEntry>{{"messageKey", "\"Can you open System Settings?\""},
                                          {"isReadKey", "false"},
                                          {"isRemoteKey", "true"}}));
}

TEST(RCMessageTest, EveryKeyIsRequired) {
    expectEveryRequiredKeyIsNeeded<RCMessage>(rcMessageKeys);
}

TEST(RCMessageTest, ReadsInDeclarationOrderAndStopsAtTheFirstThatYieldsNothing) {
    expectReadOrder<RCMessage>(rcMessageKeys, {"messageKey", "isReadKey", "isRemoteKey"});
}

// A Boolean is the number's boolValue: zero is false, any other value true, whatever the number's kind.
TEST(RCMessageTest, IsRemoteIsTheBoolValueOfTheNumber) {
    struct Case {
        const char* name;
        Number stored;
        bool expected;
    };
    const Case cases[] = {
        {"integer 0", Number::fromInt64(0), false},
        {"integer 1", Number::fromInt64(1), true},
        {"integer 2", Number::fromInt64(2), true},
        {"integer -1", Number::fromInt64(-1), true},
        {"2^64-1", Number::fromUInt64(std::numeric_limits<std::uint64_t>::max()), true},
        {"double 0.0", Number::fromDouble(0.0), false},
        {"double 0.25", Number::fromDouble(0.25), true},
        {"Boolean false", Number::fromBool(false), false},
    };
    for (const auto& c : cases) {
        const auto back =
            decodeEntries<RCMessage>(entriesWith(rcMessageKeys, "isRemoteKey", numberObject(c.stored)));
        ASSERT_TRUE(back.hasValue()) << c.name;
        EXPECT_EQ((*back)->isRemote(), c.expected) << c.name;
        EXPECT_TRUE((*back)->isRead()) << c.name; // the other Boolean keeps its own value
    }
}

TEST(RCMessageTest, EachBooleanKeyLandsInItsOwnField) {
    expectEachBooleanKeyLandsInItsField<RCMessage>(
        rcMessageKeys, {{"isReadKey", &RCMessage::isRead}, {"isRemoteKey", &RCMessage::isRemote}});
}

} // namespace
} // namespace agent::testing
