// ConfigurationInfo: the snapshot of the device and the agent that a configuration request answers with.
#pragma once

#include "records/agent_info.h"
#include "records/comm_objects.h"
#include "records/device_info.h"
#include "records/field_change.h"
#include "records/network_info.h"
#include "records/record_fields.h"

#include <string_view>
#include <utility>

namespace agent {

// The whole snapshot: one DeviceInfo, one NetworkInfo and one AgentInfo, held by shared reference (the
// snapshot does not copy them: a change made through a nested record's accessors shows in every holder).
// Every key is required; each nested record is decoded through its own decoding constructor.
class ConfigurationInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "ConfigurationInfo";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    ConfigurationInfo() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    ConfigurationInfo(Ref<DeviceInfo> deviceInfo, Ref<NetworkInfo> networkInfo, Ref<AgentInfo> agentInfo);

    // The decoding constructor. Reads the three nested records in coding order (device, network, agent), each
    // through its own decoding constructor; yields nothing (an empty Ref), reading no further key, at the
    // first that is missing, a null entry, of another class, or does not decode itself.
    [[nodiscard]] static Ref<ConfigurationInfo> initWithCoder(KeyedUnarchiver& coder);
    // Writes the three nested records in coding order; the coder archives each through its own
    // encodeWithCoder.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // The device's description; never empty (an empty one would be archived as a null entry,
    // which does not decode).
    [[nodiscard]] virtual const Ref<DeviceInfo>& deviceInfo() const { return m_deviceInfo; }
    virtual void setDeviceInfo(Ref<DeviceInfo> deviceInfo) { m_deviceInfo = std::move(deviceInfo); }
    virtual void modifyDeviceInfo(const FieldChange<Ref<DeviceInfo>>& change) { change(m_deviceInfo); }
    // The device's network state; never empty (an empty one would be archived as a null entry,
    // which does not decode).
    [[nodiscard]] virtual const Ref<NetworkInfo>& networkInfo() const { return m_networkInfo; }
    virtual void setNetworkInfo(Ref<NetworkInfo> networkInfo) { m_networkInfo = std::move(networkInfo); }
    virtual void modifyNetworkInfo(const FieldChange<Ref<NetworkInfo>>& change) { change(m_networkInfo); }
    // The agent's state; never empty (an empty one would be archived as a null entry,
    // which does not decode).
    [[nodiscard]] virtual const Ref<AgentInfo>& agentInfo() const { return m_agentInfo; }
    virtual void setAgentInfo(Ref<AgentInfo> agentInfo) { m_agentInfo = std::move(agentInfo); }
    virtual void modifyAgentInfo(const FieldChange<Ref<AgentInfo>>& change) { change(m_agentInfo); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view deviceInfoKey = "deviceInfoKey";
        static constexpr std::string_view networkInfoKey = "networkInfoKey";
        static constexpr std::string_view agentInfoKey = "agentInfoKey";
    };

    Ref<DeviceInfo> m_deviceInfo;
    Ref<NetworkInfo> m_networkInfo;
    Ref<AgentInfo> m_agentInfo;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const ConfigurationInfo& record);

} // namespace agent
