// PayloadHelper: the hand-off of one scheduled task to the helper service client.
#include "app/payload_helper.h"

#include "app/schedule_task_converter.h"
#include "helper_client/launchd_payload_helper.h"
#include "platform/runtime/system_log.h"

namespace agent {

void PayloadHelper::handOff(std::span<const std::string> args) {
    if (std::optional<ScheduleTask> task = ScheduleTaskConverter::toSchduleTask(args)) {
        scheduleTask(*task); // virtual: create() calls this on the finished object
    }
}

void PayloadHelper::scheduleTask(const ScheduleTask& task) {
    LaunchdPayloadHelper& client = LaunchdPayloadHelper::shared();
    client.executeTaskScript(task);
    platform::log("TK: LaunchdPayloadHelper.shared.executeTaskScript called");
}

} // namespace agent
