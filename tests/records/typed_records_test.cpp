// Tests shared by the ten typed-scheme records: class-level secure coding, registration under the plain class
// name, the unavailable argument-less constructor, and the field listing tools use.
#include "tests/records/typed_record_support.h"

#include <type_traits>

namespace agent::testing {
namespace {

template <typename... Records> struct RecordList {};
using TypedRecords = RecordList<ConfigurationInfo, AgentInfo, NetworkInfo, DeviceInfo, AgentLog, NVMessage,
                                RCMessage, AuthData, TCStatus, SupportInfo>;

// Built only by the memberwise constructor or by decoding; never copied (records have identity).
template <typename... Records> constexpr bool allTypedScheme(RecordList<Records...> /*unused*/) {
    return ((TypedSchemeRecord<Records> && !std::is_default_constructible_v<Records>)&&...);
}
static_assert(allTypedScheme(TypedRecords{}));

template <typename... Records> std::vector<std::string_view> classNames(RecordList<Records...> /*unused*/) {
    return {Records::runtimeClassName...};
}

template <typename... Records> std::vector<bool> secureCoding(RecordList<Records...> /*unused*/) {
    return {Records::supportsSecureCoding()...};
}

TEST(TypedRecordsTest, PlainClassNamesRegisteredWithSecureCoding) {
    const std::vector<std::string_view> expected = {
        "ConfigurationInfo", "AgentInfo", "NetworkInfo", "DeviceInfo", "AgentLog",
        "NVMessage",         "RCMessage", "AuthData",    "TCStatus",   "SupportInfo"};
    EXPECT_EQ(classNames(TypedRecords{}), expected);
    EXPECT_EQ(secureCoding(TypedRecords{}), std::vector<bool>(10, true));
    for (const auto name : expected) {
        const auto* description = recordRegistry().find(name);
        ASSERT_NE(description, nullptr) << name;
        EXPECT_TRUE(description->supportsSecureCoding) << name;
        EXPECT_EQ(description->classChain, (std::vector<std::string>{std::string(name), "NSObject"}));
    }
}

TEST(TypedRecordsTest, ObjectsReportTheirArchivedClassName) {
    const std::vector<Ref<CommObject>> records = {
        fullConfigurationInfo(), fullAgentInfo(), fullNetworkInfo(), fullDeviceInfo(), fullAgentLog(),
        fullNVMessage(),         fullRCMessage(), fullAuthData(),    fullTCStatus(),   fullSupportInfo()};
    std::vector<std::string_view> names;
    for (const auto& record : records) {
        names.push_back(record->className());
        // The lookup a tool uses finds the same description as the record's own describeFields.
        const auto described = describeRecord(*record);
        ASSERT_TRUE(described.has_value()) << record->className();
        EXPECT_EQ(described->className, record->className());
    }
    EXPECT_EQ(names, classNames(TypedRecords{}));
}

TEST(TypedRecordsTest, DescribeRecordKnowsOnlyRecords) {
    EXPECT_FALSE(describeRecord(*makeRef<String>("text"_str)).has_value());
    EXPECT_FALSE(describeRecord(*makeRef<RawObject>("AgentLog", std::vector<RawEntry>{})).has_value());
    const auto described = describeRecord(*fullAuthData());
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(describedFields(*described),
              (std::vector<std::string>{"username=\"j.doe\"", "password=(secret)"}));
}

// A record decoded from a peer's archive is a fresh object each time: records compare by identity only.
TEST(TypedRecordsTest, DecodingTwiceGivesTwoObjects) {
    const Bytes bytes = archived(fullAgentLog());
    const auto first = decoded<AgentLog>(bytes);
    const auto second = decoded<AgentLog>(bytes);
    ASSERT_TRUE(first.hasValue() && second.hasValue());
    EXPECT_NE(first->get(), second->get());
    EXPECT_FALSE((*first)->isEqual(**second));
    EXPECT_TRUE((*first)->isEqual(**first));
}

} // namespace
} // namespace agent::testing
