// ScheduleTask: the script task a scheduled run hands to the helper service, as an immutable value.
#pragma once

#include <string>
#include <utility>

namespace agent {

// One script task as the scheduler describes it on the command line. Built by ScheduleTaskConverter (app/),
// sent by LaunchdPayloadHelper::executeTaskScript. It lives here rather than in app/ because the client below
// app/ takes it as its argument, and a layer only sees what is below it.
//
// Texts are kept exactly as given: no trimming, no test for emptiness. Constructing one never fails.
class ScheduleTask {
public:
    ScheduleTask(std::string scriptContent, std::string scriptRefID, bool reportToServer)
        : m_scriptContent(std::move(scriptContent)), m_scriptRefID(std::move(scriptRefID)),
          m_reportToServer(reportToServer) {}

    [[nodiscard]] const std::string& scriptContent() const noexcept { return m_scriptContent; }
    [[nodiscard]] const std::string& scriptRefID() const noexcept { return m_scriptRefID; }
    [[nodiscard]] bool reportToServer() const noexcept { return m_reportToServer; }

    friend bool operator==(const ScheduleTask&, const ScheduleTask&) = default;

private:
    // Not const, so that a ScheduleTask can be assigned as a whole like any value; nothing modifies one in
    // place.
    std::string m_scriptContent;
    std::string m_scriptRefID;
    bool m_reportToServer;
};

} // namespace agent
