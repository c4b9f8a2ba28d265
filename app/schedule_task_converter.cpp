// ScheduleTaskConverter: reads elements 2 to 4 of the argument list; everything else is left alone.
#include "app/schedule_task_converter.h"

#include "platform/core/unicode.h"
#include "platform/runtime/system_log.h"

namespace agent {
namespace {

constexpr std::size_t kMinimumArgumentCount = 5;

bool isText(const std::string& element) {
    return platform::unicode::isValidUtf8(element);
}

} // namespace

std::optional<ScheduleTask> ScheduleTaskConverter::toSchduleTask(std::span<const std::string> from) {
    // Bytes that are not UTF-8 cannot travel unchanged as text, and replacing them would hand the service a
    // different script from the one that was scheduled, so such a list is refused like a short one.
    if (from.size() < kMinimumArgumentCount || !isText(from[2]) || !isText(from[3])) {
        platform::log(platform::LogPriority::Error, "TK: Invalid arguments supplied");
        return std::nullopt;
    }
    return ScheduleTask(from[2], from[3], from[4] == "true");
}

} // namespace agent
