// AgentInfo: the agent's enrolment and connection state, its version and server, and what the user may do.
#include "records/agent_info.h"

#include <utility>

namespace agent {

AgentInfo::AgentInfo(bool enrolled, bool preventUnenrollment, bool allowDisconnect, bool connected,
                     String agentVersion, bool isConnectDisconnectInProgress,
                     std::optional<String> connectedServer, std::optional<String> appCatalogLink,
                     bool allowUserToDownloadDebugReport)
    : m_enrolled(enrolled), m_preventUnenrollment(preventUnenrollment), m_connected(connected),
      m_agentVersion(std::move(agentVersion)), m_isConnectDisconnectInProgress(isConnectDisconnectInProgress),
      m_connectedServer(std::move(connectedServer)), m_appCatalogLink(std::move(appCatalogLink)),
      m_allowDisconnect(allowDisconnect), m_allowUserToDownloadDebugReport(allowUserToDownloadDebugReport) {}

Ref<AgentInfo> AgentInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto enrolled = decodeBoolean(coder, NSCoderKeys::enrolledKey);
    if (!enrolled) {
        return {};
    }
    auto preventUnenrollment = decodeBoolean(coder, NSCoderKeys::preventUnenrollmentKey);
    if (!preventUnenrollment) {
        return {};
    }
    auto allowDisconnect = decodeBoolean(coder, NSCoderKeys::allowDisconnectKey);
    if (!allowDisconnect) {
        return {};
    }
    auto allowUserToDownloadDebugReport =
        decodeBoolean(coder, NSCoderKeys::allowUserToDownloadDebugReportKey);
    if (!allowUserToDownloadDebugReport) {
        return {};
    }
    auto connected = decodeBoolean(coder, NSCoderKeys::connectedKey);
    if (!connected) {
        return {};
    }
    auto agentVersion = decodeText(coder, NSCoderKeys::agentVersionKey);
    if (!agentVersion) {
        return {};
    }
    auto isConnectDisconnectInProgress = decodeBoolean(coder, NSCoderKeys::isConnectDisconnectInProgressKey);
    if (!isConnectDisconnectInProgress) {
        return {};
    }
    // The optional texts' keys are required too: a null entry there fails the record.
    auto connectedServer = decodeText(coder, NSCoderKeys::connectedServerKey);
    if (!connectedServer) {
        return {};
    }
    auto appCatalogLink = decodeText(coder, NSCoderKeys::appCatalogLinkKey);
    if (!appCatalogLink) {
        return {};
    }
    return platform::makeRef<AgentInfo>(*enrolled, *preventUnenrollment, *allowDisconnect, *connected,
                                        std::move(*agentVersion), *isConnectDisconnectInProgress,
                                        std::move(connectedServer), std::move(appCatalogLink),
                                        *allowUserToDownloadDebugReport);
}

void AgentInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeBoolean(coder, enrolled(), NSCoderKeys::enrolledKey);
    encodeBoolean(coder, preventUnenrollment(), NSCoderKeys::preventUnenrollmentKey);
    encodeBoolean(coder, allowDisconnect(), NSCoderKeys::allowDisconnectKey);
    encodeBoolean(coder, allowUserToDownloadDebugReport(), NSCoderKeys::allowUserToDownloadDebugReportKey);
    encodeBoolean(coder, connected(), NSCoderKeys::connectedKey);
    encodeText(coder, agentVersion(), NSCoderKeys::agentVersionKey);
    encodeBoolean(coder, isConnectDisconnectInProgress(), NSCoderKeys::isConnectDisconnectInProgressKey);
    // An absent text goes out as the empty text, never as a null entry: decoding requires every key.
    encodeText(coder, connectedServer().value_or(String()), NSCoderKeys::connectedServerKey);
    encodeText(coder, appCatalogLink().value_or(String()), NSCoderKeys::appCatalogLinkKey);
}

RecordFields describeFields(const AgentInfo& record) {
    return RecordFields{
        AgentInfo::runtimeClassName,
        {
            {"enrolled", fieldValue(record.enrolled())},
            {"preventUnenrollment", fieldValue(record.preventUnenrollment())},
            {"connected", fieldValue(record.connected())},
            {"agentVersion", fieldValue(record.agentVersion())},
            {"isConnectDisconnectInProgress", fieldValue(record.isConnectDisconnectInProgress())},
            {"connectedServer", fieldValue(record.connectedServer())},
            {"appCatalogLink", fieldValue(record.appCatalogLink())},
            {"allowDisconnect", fieldValue(record.allowDisconnect())},
            {"allowUserToDownloadDebugReport", fieldValue(record.allowUserToDownloadDebugReport())},
        }};
}

} // namespace agent
