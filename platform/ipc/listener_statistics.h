// What a listener has done and holds, in figures a service shows its manager (STATUS=).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::ipc {

struct ListenerStatistics {
    std::uint64_t served = 0;  // requests handed to the service's handler
    std::uint64_t refused = 0; // requests a caller rule refused, and connections closed unserved
    std::uint64_t dropped = 0; // requests that did not fit the interface or whose decoding failed
    std::size_t sessions = 0;  // connections being served
    std::size_t waiting = 0;   // connections accepted, waiting for a session
    std::size_t bufferedBytes = 0;
};

// "12 served, 1 refused, 0 dropped; 3 sessions (0 waiting); 2048 bytes buffered"
[[nodiscard]] std::string describeListenerStatistics(const ListenerStatistics& statistics);

} // namespace platform::ipc
