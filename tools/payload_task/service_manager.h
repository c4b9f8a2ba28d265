// The service manager, told through systemctl what payload-task changed.
#pragma once

#include "platform/core/expected.h"

#include <string>
#include <vector>

namespace payload_task {

class ServiceManager {
public:
    // `user`: the calling user's manager (systemctl --user) instead of the system's.
    explicit ServiceManager(bool user) : m_user(user) {}

    // Each runs one systemctl command, its output and complaints left on our standard streams. Fails with
    // "manager.systemctl" naming the command and how it ended.
    [[nodiscard]] platform::Expected<void> reload() const;
    [[nodiscard]] platform::Expected<void> enableNow(const std::string& unit) const;
    [[nodiscard]] platform::Expected<void> disableNow(const std::string& unit) const;

private:
    [[nodiscard]] platform::Expected<void> systemctl(const std::vector<std::string>& arguments) const;

    bool m_user;
};

} // namespace payload_task
