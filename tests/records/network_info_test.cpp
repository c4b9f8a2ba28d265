// Tests of NetworkInfo: round trip with both Boolean states, absent optional texts archived as the empty
// text, required keys (the optional texts' included) and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

TEST(NetworkInfoTest, RoundTripRestoresEveryFieldWithBooleansInBothStates) {
    const auto original = fullNetworkInfo();
    expectSameFields(*original, *roundTrip(original));

    original->setIsEthernetConnected(!original->isEthernetConnected());
    original->modifyIsWifiConnected([](bool& connected) { connected = !connected; });
    original->setIsNetworkReachable(!original->isNetworkReachable());
    EXPECT_FALSE(original->isEthernetConnected());
    EXPECT_TRUE(original->isWifiConnected());
    EXPECT_FALSE(original->isNetworkReachable());
    expectSameFields(*original, *roundTrip(original));
}

TEST(NetworkInfoTest, AbsentOptionalTextsAreArchivedAndComeBackAsTheEmptyText) {
    const auto sparse = makeRef<NetworkInfo>(false, true, true, std::nullopt, std::nullopt, std::nullopt,
                                             "Lobby"_str, std::nullopt, std::nullopt, std::nullopt);
    const Bytes bytes = archived(sparse);
    EXPECT_EQ(rootForm(bytes), (std::vector<ArchivedEntry>{{"isEthernetConnectedKey", "false"},
                                                           {"isWifiConnectedKey", "true"},
                                                           {"isNetworkReachableKey", "true"},
                                                           {"ethIPV4AddressKey", "\"\""},
                                                           {"ethIPV6AddressKey", "\"\""},
                                                           {"ethMacAddressKey", "\"\""},
                                                           {"ssidKey", "\"Lobby\""},
                                                           {"wifiIPV4AddressKey", "\"\""},
                                                           {"wifiIPV6AddressKey", "\"\""},
                                                           {"wifiMacAddressKey", "\"\""}}));
    const auto back = decoded<NetworkInfo>(bytes);
    ASSERT_TRUE(back.hasValue()) << back.error().describe();
    const auto expected = makeRef<NetworkInfo>(false, true, true, String(), String(), String(), "Lobby"_str,
                                               String(), String(), String());
    expectSameFields(*expected, **back); // present empty texts, not absent
}

// Covers a null entry under "ssidKey" and an archive lacking "wifiMacAddressKey".
TEST(NetworkInfoTest, EveryKeyIsRequiredTheOptionalTextsToo) {
    expectEveryRequiredKeyIsNeeded<NetworkInfo>(networkInfoKeys);
}

TEST(NetworkInfoTest, ReadsInDeclarationOrderAndStopsAtTheFirstThatYieldsNothing) {
    std::vector<std::string> order;
    for (const auto& keyEntry : networkInfoKeys) {
        order.emplace_back(keyEntry.key);
    }
    expectReadOrder<NetworkInfo>(networkInfoKeys, order);
}

TEST(NetworkInfoTest, EachBooleanKeyLandsInItsOwnField) {
    expectEachBooleanKeyLandsInItsField<NetworkInfo>(
        networkInfoKeys, {{"isEthernetConnectedKey", &NetworkInfo::isEthernetConnected},
                          {"isWifiConnectedKey", &NetworkInfo::isWifiConnected},
                          {"isNetworkReachableKey", &NetworkInfo::isNetworkReachable}});
}

TEST(NetworkInfoTest, DescribesFieldsInDeclarationOrder) {
    EXPECT_EQ(describedFields(describeFields(*fullNetworkInfo())),
              (std::vector<std::string>{
                  "isEthernetConnected=true", "isWifiConnected=false", "isNetworkReachable=true",
                  "ethIPV4Address=\"192.0.2.10\"", "ethIPV6Address=\"2001:db8::10\"",
                  "ethMacAddress=\"a4:83:e7:00:00:01\"", "ssid=\"B\xC3\xBCro-G\xC3\xA4ste\"",
                  "wifiIPV4Address=\"198.51.100.7\"", "wifiIPV6Address=\"2001:db8::7\"",
                  "wifiMacAddress=\"a4:83:e7:00:00:02\""}));
}

} // namespace
} // namespace agent::testing
