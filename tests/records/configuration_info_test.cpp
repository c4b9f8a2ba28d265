// Tests of ConfigurationInfo: shared nested records, required keys, nested records that do not decode, and
// the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(ConfigurationInfoTest, ArchiveHoldsTheThreeNestedRecordsInOrder) {
    EXPECT_EQ(rootForm(archived(fullConfigurationInfo())),
              (std::vector<ArchivedEntry>{{"deviceInfoKey", "DeviceInfo"},
                                          {"networkInfoKey", "NetworkInfo"},
                                          {"agentInfoKey", "AgentInfo"}}));
}

// Nested records are held by shared reference: one record in several snapshots is archived once and comes
// back as one object, and a change through it shows in every holder.
TEST(ConfigurationInfoTest, SharedNestedRecordsStayShared) {
    const auto device = fullDeviceInfo();
    const auto agentState = fullAgentInfo();
    const auto first = makeRef<ConfigurationInfo>(device, fullNetworkInfo(), agentState);
    const auto second = makeRef<ConfigurationInfo>(device, fullNetworkInfo(), agentState);
    EXPECT_EQ(first->deviceInfo().get(), device.get()); // not a copy

    const Bytes bytes =
        archived(makeRef<platform::Array>(std::vector<Ref<Object>>{Ref<Object>(first), Ref<Object>(second)}));
    const auto back =
        KeyedUnarchiver::unarchivedObjectOfClasses(recordRegistry(), {"NSArray", "ConfigurationInfo"}, bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    const auto array = platform::refCast<platform::Array>(*back);
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count(), 2U);
    const auto firstBack = platform::refCast<ConfigurationInfo>(array->objectAtIndex(0));
    const auto secondBack = platform::refCast<ConfigurationInfo>(array->objectAtIndex(1));
    ASSERT_TRUE(firstBack && secondBack);
    EXPECT_EQ(firstBack->deviceInfo().get(), secondBack->deviceInfo().get());
    EXPECT_EQ(firstBack->agentInfo().get(), secondBack->agentInfo().get());
    EXPECT_NE(firstBack->networkInfo().get(), secondBack->networkInfo().get());

    firstBack->agentInfo()->setConnected(false);
    EXPECT_FALSE(secondBack->agentInfo()->connected());
}

TEST(ConfigurationInfoTest, ReplacingANestedRecordChangesOnlyThisSnapshot) {
    const auto info = fullConfigurationInfo();
    const auto other = makeRef<ConfigurationInfo>(info->deviceInfo(), info->networkInfo(), info->agentInfo());
    const auto replacement = fullDeviceInfo();
    replacement->setName("Lab"_str);
    info->setDeviceInfo(replacement);
    info->modifyNetworkInfo([](Ref<NetworkInfo>& network) { network = fullNetworkInfo(); });
    EXPECT_EQ(info->deviceInfo()->name().utf8(), "Lab");
    EXPECT_NE(other->deviceInfo().get(), replacement.get());
    EXPECT_NE(other->networkInfo().get(), info->networkInfo().get());
    expectSameFields(*info, *roundTrip(info));
}

// Covers a NetworkInfo under "deviceInfoKey" (another class), and each key missing or a null entry.
TEST(ConfigurationInfoTest, EveryKeyIsRequired) {
    expectEveryRequiredKeyIsNeeded<ConfigurationInfo>(configurationInfoKeys);
}

// A nested record whose own decoding yields nothing makes the snapshot yield nothing.
TEST(ConfigurationInfoTest, ANestedRecordThatDoesNotDecodeYieldsNothing) {
    struct Case {
        const char* name;
        std::string_view key;
        std::string_view nestedClass;
        const std::vector<RecordKey>& nestedKeys;
        std::string_view brokenKey;
        Breakage breakage;
    };
    const Case cases[] = {
        {"AgentInfo lacking appCatalogLinkKey", "agentInfoKey", "AgentInfo", agentInfoKeys,
         "appCatalogLinkKey", Breakage::Missing},
        {"NetworkInfo with a null entry under ssidKey", "networkInfoKey", "NetworkInfo", networkInfoKeys,
         "ssidKey", Breakage::NullEntry},
        {"DeviceInfo with a number under identifierKey", "deviceInfoKey", "DeviceInfo", deviceInfoKeys,
         "identifierKey", Breakage::OtherClass},
    };
    for (const auto& c : cases) {
        const auto nested =
            makeRef<RawObject>(std::string(c.nestedClass), entriesFor(c.nestedKeys, c.brokenKey, c.breakage));
        const auto result =
            decodeEntries<ConfigurationInfo>(entriesWith(configurationInfoKeys, c.key, nested));
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, "archive.root-undecodable") << c.name;

        // The same nested record, whole, decodes: the break is what fails it.
        const auto whole = makeRef<RawObject>(std::string(c.nestedClass), entriesFor(c.nestedKeys));
        EXPECT_TRUE(
            decodeEntries<ConfigurationInfo>(entriesWith(configurationInfoKeys, c.key, whole)).hasValue())
            << c.name;
    }
}

// The nested records are read through their own decoding constructors, device, network, agent; the first
// nested record that yields nothing ends the reading.
TEST(ConfigurationInfoTest, ReadsTheNestedRecordsInOrderAndStopsAtTheFirstThatYieldsNothing) {
    const std::vector<std::pair<std::string_view, const std::vector<RecordKey>*>> nested = {
        {"DeviceInfo", &deviceInfoKeys}, {"NetworkInfo", &networkInfoKeys}, {"AgentInfo", &agentInfoKeys}};
    SpyRegistry spies;
    const auto decodeWithout = [&](std::string_view missing) {
        std::vector<RawEntry> entries;
        for (std::size_t i = 0; i < configurationInfoKeys.size(); ++i) {
            if (configurationInfoKeys[i].key == missing) {
                continue;
            }
            std::vector<RawEntry> inner;
            for (const auto& keyEntry : *nested[i].second) {
                inner.push_back(
                    RawEntry{std::string(keyEntry.key), SpyRegistry::spyFor(keyEntry), std::nullopt});
            }
            entries.push_back(RawEntry{std::string(configurationInfoKeys[i].key),
                                       makeRef<RawObject>(std::string(nested[i].first), std::move(inner)),
                                       std::nullopt});
        }
        spies.clear();
        return decoded<ConfigurationInfo>(
            archived(makeRef<RawObject>("ConfigurationInfo", std::move(entries))), spies.registry());
    };
    const auto keysOf = [](const std::vector<RecordKey>& recordKeys) {
        std::vector<std::string> keys;
        for (const auto& keyEntry : recordKeys) {
            keys.emplace_back(keyEntry.key);
        }
        return keys;
    };
    std::vector<std::string> device = keysOf(deviceInfoKeys);
    std::vector<std::string> all = device;
    for (const auto& key : keysOf(networkInfoKeys)) {
        all.push_back(key);
    }
    for (const auto& key : keysOf(agentInfoKeys)) {
        all.push_back(key);
    }

    EXPECT_TRUE(decodeWithout({}).hasValue());
    EXPECT_EQ(spies.reads(), all);
    EXPECT_FALSE(decodeWithout("deviceInfoKey").hasValue());
    EXPECT_TRUE(spies.reads().empty());
    EXPECT_FALSE(decodeWithout("networkInfoKey").hasValue());
    EXPECT_EQ(spies.reads(), device); // the agent's keys are never read
}

TEST(ConfigurationInfoTest, DescribesTheNestedRecordsInTheSameForm) {
    const auto info = fullConfigurationInfo();
    const RecordFields fields = describeFields(*info);
    EXPECT_EQ(fields.className, "ConfigurationInfo");
    EXPECT_EQ(describedFields(fields),
              (std::vector<std::string>{"deviceInfo=<DeviceInfo>", "networkInfo=<NetworkInfo>",
                                        "agentInfo=<AgentInfo>"}));
    const auto* agentFields = std::get_if<RecordFields>(&fields.fields[2].value.value);
    ASSERT_NE(agentFields, nullptr);
    EXPECT_EQ(describedFields(*agentFields), describedFields(describeFields(*info->agentInfo())));
}

} // namespace
} // namespace agent::testing
