// Tests of NetworkInfo: absent optional texts archived as the empty text, each Boolean key in its field,
// required keys (the optional texts' included) and the order of reads.
#include "tests/records/typed_record_support.h"

namespace agent::testing {
namespace {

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

} // namespace
} // namespace agent::testing
