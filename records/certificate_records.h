// The certificate record: CertificateInfo.
#pragma once

#include "records/certificate_info.h"
