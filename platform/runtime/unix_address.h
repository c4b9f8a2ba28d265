// A Unix socket's file-system address, filled in only when the path fits.
#pragma once

#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

// False for an empty path or one too long for sun_path with its terminating NUL.
[[nodiscard]] inline bool fillUnixAddress(sockaddr_un& address, std::string_view path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

} // namespace platform
