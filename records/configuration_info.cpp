// ConfigurationInfo: the snapshot of the device and the agent that a configuration request answers with.
#include "records/configuration_info.h"

#include <utility>

namespace agent {

ConfigurationInfo::ConfigurationInfo(Ref<DeviceInfo> deviceInfo, Ref<NetworkInfo> networkInfo,
                                     Ref<AgentInfo> agentInfo)
    : m_deviceInfo(std::move(deviceInfo)), m_networkInfo(std::move(networkInfo)),
      m_agentInfo(std::move(agentInfo)) {}

Ref<ConfigurationInfo> ConfigurationInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto deviceInfo = decodeRecord<DeviceInfo>(coder, NSCoderKeys::deviceInfoKey);
    if (!deviceInfo) {
        return {};
    }
    auto networkInfo = decodeRecord<NetworkInfo>(coder, NSCoderKeys::networkInfoKey);
    if (!networkInfo) {
        return {};
    }
    auto agentInfo = decodeRecord<AgentInfo>(coder, NSCoderKeys::agentInfoKey);
    if (!agentInfo) {
        return {};
    }
    return platform::makeRef<ConfigurationInfo>(std::move(deviceInfo), std::move(networkInfo),
                                                std::move(agentInfo));
}

void ConfigurationInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeRecord(coder, deviceInfo(), NSCoderKeys::deviceInfoKey);
    encodeRecord(coder, networkInfo(), NSCoderKeys::networkInfoKey);
    encodeRecord(coder, agentInfo(), NSCoderKeys::agentInfoKey);
}

RecordFields describeFields(const ConfigurationInfo& record) {
    return RecordFields{ConfigurationInfo::runtimeClassName,
                        {
                            {"deviceInfo", fieldValue(record.deviceInfo())},
                            {"networkInfo", fieldValue(record.networkInfo())},
                            {"agentInfo", fieldValue(record.agentInfo())},
                        }};
}

} // namespace agent
