// The message and log records: AgentLog, NVMessage and RCMessage.
#pragma once

#include "records/agent_log.h"
#include "records/nv_message.h"
#include "records/rc_message.h"
