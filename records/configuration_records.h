// The configuration snapshot records: ConfigurationInfo with the DeviceInfo, NetworkInfo and AgentInfo it
// holds.
#pragma once

#include "records/agent_info.h"
#include "records/configuration_info.h"
#include "records/device_info.h"
#include "records/network_info.h"
