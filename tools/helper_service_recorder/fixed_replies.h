// The fixed values the recorder answers with, one set per reply kind (listed in docs/recorder.md).
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"

#include <vector>

namespace recorder {

// The reply values for `operation`, one per declared reply kind; the n-th value (from 1) of a kind is:
//   boolean true; int32 32; int64 64; number n (a signed integer); string "reply n"; data the bytes of
//   "recorded"; image the 8-byte PNG signature; array ["recorded"]; dictionary {"recorded": true};
//   SupportInfo, ConfigurationInfo and ContentFileInfo the sample records docs/recorder.md lists.
// Fails with "recorder.reply.record" for a record class it has no sample of.
[[nodiscard]] platform::Expected<std::vector<platform::ipc::Argument>>
fixedReply(const platform::ipc::RemoteOperation& operation);

} // namespace recorder
