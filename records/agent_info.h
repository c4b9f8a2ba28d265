// AgentInfo: the agent's enrolment and connection state, its version and server, and what the user may do.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <optional>
#include <string_view>
#include <utility>

namespace agent {

// Travels inside a ConfigurationInfo. Every key is required when decoding, those of the two optional texts
// too; an absent optional text is archived as the empty text and so comes back as the empty text.
// Three orders differ: declaration (below), constructor parameters (allowDisconnect third,
// allowUserToDownloadDebugReport last) and coding (both right after preventUnenrollment).
class AgentInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "AgentInfo";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    AgentInfo() = delete;
    // Stores each argument in the field of the same name. Cannot fail. The parameters do not follow the
    // declaration order: allowDisconnect comes third and allowUserToDownloadDebugReport last.
    AgentInfo(bool enrolled, bool preventUnenrollment, bool allowDisconnect, bool connected,
              String agentVersion, bool isConnectDisconnectInProgress, std::optional<String> connectedServer,
              std::optional<String> appCatalogLink, bool allowUserToDownloadDebugReport);

    // The decoding constructor. Reads the nine keys in coding order (enrolled, preventUnenrollment,
    // allowDisconnect, allowUserToDownloadDebugReport, connected, agentVersion,
    // isConnectDisconnectInProgress, connectedServer, appCatalogLink); yields nothing (an empty Ref), reading
    // no further key, at the first that is missing, a null entry or of another class. A text read for an
    // optional field is present, even empty.
    [[nodiscard]] static Ref<AgentInfo> initWithCoder(KeyedUnarchiver& coder);
    // Writes the nine keys in coding order, through the read accessors; an absent optional text as the empty
    // text, never a null entry.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // The device is enrolled.
    [[nodiscard]] virtual bool enrolled() const { return m_enrolled; }
    virtual void setEnrolled(bool enrolled) { m_enrolled = enrolled; }
    virtual void modifyEnrolled(const FieldChange<bool>& change) { change(m_enrolled); }
    // Un-enrolment of the device is prevented.
    [[nodiscard]] virtual bool preventUnenrollment() const { return m_preventUnenrollment; }
    virtual void setPreventUnenrollment(bool preventUnenrollment) {
        m_preventUnenrollment = preventUnenrollment;
    }
    virtual void modifyPreventUnenrollment(const FieldChange<bool>& change) { change(m_preventUnenrollment); }
    // The agent is connected.
    [[nodiscard]] virtual bool connected() const { return m_connected; }
    virtual void setConnected(bool connected) { m_connected = connected; }
    virtual void modifyConnected(const FieldChange<bool>& change) { change(m_connected); }
    // Version of the agent.
    [[nodiscard]] virtual const String& agentVersion() const { return m_agentVersion; }
    virtual void setAgentVersion(String agentVersion) { m_agentVersion = std::move(agentVersion); }
    virtual void modifyAgentVersion(const FieldChange<String>& change) { change(m_agentVersion); }
    // A connect or disconnect is under way.
    [[nodiscard]] virtual bool isConnectDisconnectInProgress() const {
        return m_isConnectDisconnectInProgress;
    }
    virtual void setIsConnectDisconnectInProgress(bool isConnectDisconnectInProgress) {
        m_isConnectDisconnectInProgress = isConnectDisconnectInProgress;
    }
    virtual void modifyIsConnectDisconnectInProgress(const FieldChange<bool>& change) {
        change(m_isConnectDisconnectInProgress);
    }
    // The server the agent is connected to.
    [[nodiscard]] virtual const std::optional<String>& connectedServer() const { return m_connectedServer; }
    virtual void setConnectedServer(std::optional<String> connectedServer) {
        m_connectedServer = std::move(connectedServer);
    }
    virtual void modifyConnectedServer(const FieldChange<std::optional<String>>& change) {
        change(m_connectedServer);
    }
    // Link to the app catalog.
    [[nodiscard]] virtual const std::optional<String>& appCatalogLink() const { return m_appCatalogLink; }
    virtual void setAppCatalogLink(std::optional<String> appCatalogLink) {
        m_appCatalogLink = std::move(appCatalogLink);
    }
    virtual void modifyAppCatalogLink(const FieldChange<std::optional<String>>& change) {
        change(m_appCatalogLink);
    }
    // The user may disconnect the agent.
    [[nodiscard]] virtual bool allowDisconnect() const { return m_allowDisconnect; }
    virtual void setAllowDisconnect(bool allowDisconnect) { m_allowDisconnect = allowDisconnect; }
    virtual void modifyAllowDisconnect(const FieldChange<bool>& change) { change(m_allowDisconnect); }
    // The user may download the debug report.
    [[nodiscard]] virtual bool allowUserToDownloadDebugReport() const {
        return m_allowUserToDownloadDebugReport;
    }
    virtual void setAllowUserToDownloadDebugReport(bool allowUserToDownloadDebugReport) {
        m_allowUserToDownloadDebugReport = allowUserToDownloadDebugReport;
    }
    virtual void modifyAllowUserToDownloadDebugReport(const FieldChange<bool>& change) {
        change(m_allowUserToDownloadDebugReport);
    }

private:
    struct NSCoderKeys {
        static constexpr std::string_view enrolledKey = "enrolledKey";
        static constexpr std::string_view preventUnenrollmentKey = "preventUnenrollmentKey";
        static constexpr std::string_view connectedKey = "connectedKey";
        static constexpr std::string_view agentVersionKey = "agentVersionKey";
        static constexpr std::string_view isConnectDisconnectInProgressKey =
            "isConnectDisconnectInProgressKey";
        static constexpr std::string_view connectedServerKey = "connectedServerKey";
        static constexpr std::string_view appCatalogLinkKey = "appCatalogLinkKey";
        static constexpr std::string_view allowDisconnectKey = "allowDisconnectKey";
        static constexpr std::string_view allowUserToDownloadDebugReportKey =
            "allowUserToDownloadDebugReportKey";
    };

    bool m_enrolled;
    bool m_preventUnenrollment;
    bool m_connected;
    String m_agentVersion;
    bool m_isConnectDisconnectInProgress;
    std::optional<String> m_connectedServer;
    std::optional<String> m_appCatalogLink;
    bool m_allowDisconnect;
    bool m_allowUserToDownloadDebugReport;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const AgentInfo& record);

} // namespace agent
