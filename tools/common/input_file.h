// readInput: the whole of a named file, or of standard input for "-", within a size limit.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The bytes of `path` ("-": standard input). Fails with "input.open" / "input.read" (the system's reason) or
// "input.too-large" when there are more than `maxBytes`, which is checked before the bytes are kept.
[[nodiscard]] platform::Expected<std::vector<std::byte>> readInput(const std::string& path,
                                                                   std::uint64_t maxBytes);

} // namespace tools
