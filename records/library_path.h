// libraryPath: the agent's application-support folder.
#pragma once

#include <string_view>

namespace agent {

// The path of the agent's application-support folder. Nothing in this system reads it; the agent's other
// processes share it.
inline constexpr std::string_view libraryPath = "/Library/Application Support/Norvane";

} // namespace agent
