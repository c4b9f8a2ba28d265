// NetworkInfo: how the device is connected (Ethernet and Wi-Fi state, reachability, addresses, network name).
#include "records/network_info.h"

#include <utility>

namespace agent {

NetworkInfo::NetworkInfo(bool isEthernetConnected, bool isWifiConnected, bool isNetworkReachable,
                         std::optional<String> ethIPV4Address, std::optional<String> ethIPV6Address,
                         std::optional<String> ethMacAddress, std::optional<String> ssid,
                         std::optional<String> wifiIPV4Address, std::optional<String> wifiIPV6Address,
                         std::optional<String> wifiMacAddress)
    : m_isEthernetConnected(isEthernetConnected), m_isWifiConnected(isWifiConnected),
      m_isNetworkReachable(isNetworkReachable), m_ethIPV4Address(std::move(ethIPV4Address)),
      m_ethIPV6Address(std::move(ethIPV6Address)), m_ethMacAddress(std::move(ethMacAddress)),
      m_ssid(std::move(ssid)), m_wifiIPV4Address(std::move(wifiIPV4Address)),
      m_wifiIPV6Address(std::move(wifiIPV6Address)), m_wifiMacAddress(std::move(wifiMacAddress)) {}

Ref<NetworkInfo> NetworkInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto isEthernetConnected = decodeBoolean(coder, NSCoderKeys::isEthernetConnectedKey);
    if (!isEthernetConnected) {
        return {};
    }
    auto isWifiConnected = decodeBoolean(coder, NSCoderKeys::isWifiConnectedKey);
    if (!isWifiConnected) {
        return {};
    }
    auto isNetworkReachable = decodeBoolean(coder, NSCoderKeys::isNetworkReachableKey);
    if (!isNetworkReachable) {
        return {};
    }
    // The optional texts' keys are required too: a null entry there fails the record.
    auto ethIPV4Address = decodeText(coder, NSCoderKeys::ethIPV4AddressKey);
    if (!ethIPV4Address) {
        return {};
    }
    auto ethIPV6Address = decodeText(coder, NSCoderKeys::ethIPV6AddressKey);
    if (!ethIPV6Address) {
        return {};
    }
    auto ethMacAddress = decodeText(coder, NSCoderKeys::ethMacAddressKey);
    if (!ethMacAddress) {
        return {};
    }
    auto ssid = decodeText(coder, NSCoderKeys::ssidKey);
    if (!ssid) {
        return {};
    }
    auto wifiIPV4Address = decodeText(coder, NSCoderKeys::wifiIPV4AddressKey);
    if (!wifiIPV4Address) {
        return {};
    }
    auto wifiIPV6Address = decodeText(coder, NSCoderKeys::wifiIPV6AddressKey);
    if (!wifiIPV6Address) {
        return {};
    }
    auto wifiMacAddress = decodeText(coder, NSCoderKeys::wifiMacAddressKey);
    if (!wifiMacAddress) {
        return {};
    }
    return platform::makeRef<NetworkInfo>(
        *isEthernetConnected, *isWifiConnected, *isNetworkReachable, std::move(ethIPV4Address),
        std::move(ethIPV6Address), std::move(ethMacAddress), std::move(ssid), std::move(wifiIPV4Address),
        std::move(wifiIPV6Address), std::move(wifiMacAddress));
}

void NetworkInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeBoolean(coder, isEthernetConnected(), NSCoderKeys::isEthernetConnectedKey);
    encodeBoolean(coder, isWifiConnected(), NSCoderKeys::isWifiConnectedKey);
    encodeBoolean(coder, isNetworkReachable(), NSCoderKeys::isNetworkReachableKey);
    // An absent text goes out as the empty text, never as a null entry: decoding requires every key.
    encodeText(coder, ethIPV4Address().value_or(String()), NSCoderKeys::ethIPV4AddressKey);
    encodeText(coder, ethIPV6Address().value_or(String()), NSCoderKeys::ethIPV6AddressKey);
    encodeText(coder, ethMacAddress().value_or(String()), NSCoderKeys::ethMacAddressKey);
    encodeText(coder, ssid().value_or(String()), NSCoderKeys::ssidKey);
    encodeText(coder, wifiIPV4Address().value_or(String()), NSCoderKeys::wifiIPV4AddressKey);
    encodeText(coder, wifiIPV6Address().value_or(String()), NSCoderKeys::wifiIPV6AddressKey);
    encodeText(coder, wifiMacAddress().value_or(String()), NSCoderKeys::wifiMacAddressKey);
}

RecordFields describeFields(const NetworkInfo& record) {
    return RecordFields{NetworkInfo::runtimeClassName,
                        {
                            {"isEthernetConnected", fieldValue(record.isEthernetConnected())},
                            {"isWifiConnected", fieldValue(record.isWifiConnected())},
                            {"isNetworkReachable", fieldValue(record.isNetworkReachable())},
                            {"ethIPV4Address", fieldValue(record.ethIPV4Address())},
                            {"ethIPV6Address", fieldValue(record.ethIPV6Address())},
                            {"ethMacAddress", fieldValue(record.ethMacAddress())},
                            {"ssid", fieldValue(record.ssid())},
                            {"wifiIPV4Address", fieldValue(record.wifiIPV4Address())},
                            {"wifiIPV6Address", fieldValue(record.wifiIPV6Address())},
                            {"wifiMacAddress", fieldValue(record.wifiMacAddress())},
                        }};
}

} // namespace agent
