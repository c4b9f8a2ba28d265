// The authentication and support records: AuthData, TCStatus and SupportInfo.
#pragma once

#include "records/auth_data.h"
#include "records/support_info.h"
#include "records/tc_status.h"
