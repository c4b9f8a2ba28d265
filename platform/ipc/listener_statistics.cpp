// Listener statistics: the one-line form.
#include "platform/ipc/listener_statistics.h"

namespace platform::ipc {

std::string describeListenerStatistics(const ListenerStatistics& statistics) {
    return std::to_string(statistics.served) + " served, " + std::to_string(statistics.refused) +
           " refused, " + std::to_string(statistics.dropped) + " dropped; " +
           std::to_string(statistics.sessions) + " session" + (statistics.sessions == 1 ? "" : "s") + " (" +
           std::to_string(statistics.waiting) + " waiting); " + std::to_string(statistics.bufferedBytes) +
           " bytes buffered";
}

} // namespace platform::ipc
