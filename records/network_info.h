// NetworkInfo: how the device is connected (Ethernet and Wi-Fi state, reachability, addresses, network name).
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <optional>
#include <string_view>
#include <utility>

namespace agent {

// Travels inside a ConfigurationInfo. Every key is required when decoding, those of the seven optional texts
// too; an absent optional text is archived as the empty text and so comes back as the empty text.
class NetworkInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "NetworkInfo";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    NetworkInfo() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    NetworkInfo(bool isEthernetConnected, bool isWifiConnected, bool isNetworkReachable,
                std::optional<String> ethIPV4Address, std::optional<String> ethIPV6Address,
                std::optional<String> ethMacAddress, std::optional<String> ssid,
                std::optional<String> wifiIPV4Address, std::optional<String> wifiIPV6Address,
                std::optional<String> wifiMacAddress);

    // The decoding constructor. Reads the ten keys in declaration order; yields nothing (an empty Ref),
    // reading no further key, at the first that is missing, a null entry or of another class. A text read for
    // an optional field is present, even empty.
    [[nodiscard]] static Ref<NetworkInfo> initWithCoder(KeyedUnarchiver& coder);
    // Writes the ten keys in declaration order, through the read accessors; an absent optional text as the
    // empty text, never a null entry.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // An Ethernet connection is up.
    [[nodiscard]] virtual bool isEthernetConnected() const { return m_isEthernetConnected; }
    virtual void setIsEthernetConnected(bool isEthernetConnected) {
        m_isEthernetConnected = isEthernetConnected;
    }
    virtual void modifyIsEthernetConnected(const FieldChange<bool>& change) { change(m_isEthernetConnected); }
    // A Wi-Fi connection is up.
    [[nodiscard]] virtual bool isWifiConnected() const { return m_isWifiConnected; }
    virtual void setIsWifiConnected(bool isWifiConnected) { m_isWifiConnected = isWifiConnected; }
    virtual void modifyIsWifiConnected(const FieldChange<bool>& change) { change(m_isWifiConnected); }
    // The network is reachable.
    [[nodiscard]] virtual bool isNetworkReachable() const { return m_isNetworkReachable; }
    virtual void setIsNetworkReachable(bool isNetworkReachable) { m_isNetworkReachable = isNetworkReachable; }
    virtual void modifyIsNetworkReachable(const FieldChange<bool>& change) { change(m_isNetworkReachable); }
    // IPv4 address of the Ethernet interface.
    [[nodiscard]] virtual const std::optional<String>& ethIPV4Address() const { return m_ethIPV4Address; }
    virtual void setEthIPV4Address(std::optional<String> ethIPV4Address) {
        m_ethIPV4Address = std::move(ethIPV4Address);
    }
    virtual void modifyEthIPV4Address(const FieldChange<std::optional<String>>& change) {
        change(m_ethIPV4Address);
    }
    // IPv6 address of the Ethernet interface.
    [[nodiscard]] virtual const std::optional<String>& ethIPV6Address() const { return m_ethIPV6Address; }
    virtual void setEthIPV6Address(std::optional<String> ethIPV6Address) {
        m_ethIPV6Address = std::move(ethIPV6Address);
    }
    virtual void modifyEthIPV6Address(const FieldChange<std::optional<String>>& change) {
        change(m_ethIPV6Address);
    }
    // MAC address of the Ethernet interface.
    [[nodiscard]] virtual const std::optional<String>& ethMacAddress() const { return m_ethMacAddress; }
    virtual void setEthMacAddress(std::optional<String> ethMacAddress) {
        m_ethMacAddress = std::move(ethMacAddress);
    }
    virtual void modifyEthMacAddress(const FieldChange<std::optional<String>>& change) {
        change(m_ethMacAddress);
    }
    // Name (SSID) of the Wi-Fi network.
    [[nodiscard]] virtual const std::optional<String>& ssid() const { return m_ssid; }
    virtual void setSsid(std::optional<String> ssid) { m_ssid = std::move(ssid); }
    virtual void modifySsid(const FieldChange<std::optional<String>>& change) { change(m_ssid); }
    // IPv4 address of the Wi-Fi interface.
    [[nodiscard]] virtual const std::optional<String>& wifiIPV4Address() const { return m_wifiIPV4Address; }
    virtual void setWifiIPV4Address(std::optional<String> wifiIPV4Address) {
        m_wifiIPV4Address = std::move(wifiIPV4Address);
    }
    virtual void modifyWifiIPV4Address(const FieldChange<std::optional<String>>& change) {
        change(m_wifiIPV4Address);
    }
    // IPv6 address of the Wi-Fi interface.
    [[nodiscard]] virtual const std::optional<String>& wifiIPV6Address() const { return m_wifiIPV6Address; }
    virtual void setWifiIPV6Address(std::optional<String> wifiIPV6Address) {
        m_wifiIPV6Address = std::move(wifiIPV6Address);
    }
    virtual void modifyWifiIPV6Address(const FieldChange<std::optional<String>>& change) {
        change(m_wifiIPV6Address);
    }
    // MAC address of the Wi-Fi interface.
    [[nodiscard]] virtual const std::optional<String>& wifiMacAddress() const { return m_wifiMacAddress; }
    virtual void setWifiMacAddress(std::optional<String> wifiMacAddress) {
        m_wifiMacAddress = std::move(wifiMacAddress);
    }
    virtual void modifyWifiMacAddress(const FieldChange<std::optional<String>>& change) {
        change(m_wifiMacAddress);
    }

private:
    struct NSCoderKeys {
        static constexpr std::string_view isEthernetConnectedKey = "isEthernetConnectedKey";
        static constexpr std::string_view isWifiConnectedKey = "isWifiConnectedKey";
        static constexpr std::string_view isNetworkReachableKey = "isNetworkReachableKey";
        static constexpr std::string_view ethIPV4AddressKey = "ethIPV4AddressKey";
        static constexpr std::string_view ethIPV6AddressKey = "ethIPV6AddressKey";
        static constexpr std::string_view ethMacAddressKey = "ethMacAddressKey";
        static constexpr std::string_view ssidKey = "ssidKey";
        static constexpr std::string_view wifiIPV4AddressKey = "wifiIPV4AddressKey";
        static constexpr std::string_view wifiIPV6AddressKey = "wifiIPV6AddressKey";
        static constexpr std::string_view wifiMacAddressKey = "wifiMacAddressKey";
    };

    bool m_isEthernetConnected;
    bool m_isWifiConnected;
    bool m_isNetworkReachable;
    std::optional<String> m_ethIPV4Address;
    std::optional<String> m_ethIPV6Address;
    std::optional<String> m_ethMacAddress;
    std::optional<String> m_ssid;
    std::optional<String> m_wifiIPV4Address;
    std::optional<String> m_wifiIPV6Address;
    std::optional<String> m_wifiMacAddress;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const NetworkInfo& record);

} // namespace agent
