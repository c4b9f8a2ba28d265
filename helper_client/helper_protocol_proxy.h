// HelperProtocolProxy: HelperProtocol spoken over a connection's generic proxy.
#pragma once

#include "helper_client/helper_protocol.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/ipc/remote_proxy.h"

#include <vector>

namespace agent {

// Turns each HelperProtocol operation into a send of its row in the HelperProtocol table: a one-way operation
// is written before the call returns; an operation that answers is written likewise, and its reply callback
// later runs on the connection's queue with the reply's values, already decoded to the declared kinds by the
// connection. Holds the generic proxy (and through it the connection). Not copyable or movable.
class HelperProtocolProxy final : public HelperProtocol {
public:
    // `proxy` must conform to HelperProtocol (see RemoteProxy::conformsToProtocol).
    explicit HelperProtocolProxy(platform::Ref<platform::ipc::RemoteProxy> proxy);
    HelperProtocolProxy(const HelperProtocolProxy&) = delete;
    HelperProtocolProxy& operator=(const HelperProtocolProxy&) = delete;
    HelperProtocolProxy(HelperProtocolProxy&&) = delete;
    HelperProtocolProxy& operator=(HelperProtocolProxy&&) = delete;
    ~HelperProtocolProxy() override = default;

    [[nodiscard]] const platform::Ref<platform::ipc::RemoteProxy>& remoteProxy() const { return m_proxy; }

    platform::Expected<void> getSupportInfoWithReply(Reply<platform::Ref<SupportInfo>> reply) override;
    platform::Expected<void>
    getConfigurationInfoWithReply(Reply<platform::Ref<ConfigurationInfo>> reply) override;
    platform::Expected<void> getAgentLogsWithReply(Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> getNVMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> markMessageAsReadWithMsg(platform::Ref<NVMessage> msg,
                                                      Reply<bool> reply) override;
    platform::Expected<void> deleteMessageWithMsg(platform::Ref<NVMessage> msg, Reply<bool> reply) override;
    platform::Expected<void> getRCUnreadMessagesCountWithReply(Reply<std::int64_t> reply) override;
    platform::Expected<void> getRCMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> sendRCMessageWithMsg(platform::Ref<platform::String> msg) override;
    platform::Expected<void> markAllMessageAsRead() override;
    platform::Expected<void> doAuthenticationWithAuthData(platform::Ref<AuthData> authData) override;
    platform::Expected<void> acceptUnverfiedConnectionToNorvaneWithAccept(bool accept) override;
    platform::Expected<void> connectToNorvane() override;
    platform::Expected<void> unenrollDevice() override;
    platform::Expected<void> disconnectFromNorvane() override;
    platform::Expected<void> uploadLogFile() override;
    platform::Expected<void> connectToDS() override;
    platform::Expected<void>
    enrollWithEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId) override;
    platform::Expected<void>
    enrollWithServerAddressWithServerAddress(platform::Ref<platform::String> serverAddress,
                                             platform::Ref<platform::String> siteName,
                                             platform::Ref<platform::String> ruleTag) override;
    platform::Expected<void> updatePushTokenWithPushToken(platform::Ref<platform::String> pushToken) override;
    platform::Expected<void> doConnectManually() override;
    platform::Expected<void> termAndConditionAcceptedOrRejectedWithIsAccepted(bool isAccepted) override;
    platform::Expected<void> handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
        platform::Ref<platform::URL> redirectedEnrollmentURL) override;
    platform::Expected<void> isEnrolledWithReply(Reply<bool> reply) override;
    platform::Expected<void> isRemoteActiveWithReply(Reply<bool> reply) override;
    platform::Expected<void> unInstallAgent() override;
    platform::Expected<void> restartCapture() override;
    platform::Expected<void> isValidEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId,
                                                             Reply<bool> reply) override;
    platform::Expected<void> grabScreenShot(Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> keyBoardInput(platform::Ref<platform::Dictionary> input) override;
    platform::Expected<void> mouseInput(platform::Ref<platform::Dictionary> input,
                                        platform::ipc::Size frame) override;
    platform::Expected<void> restartApp() override;
    platform::Expected<void> addLogsForNVLogs(platform::Ref<platform::String> logs) override;
    platform::Expected<void> sendAzureDetails(platform::Ref<platform::Dictionary> details) override;
    platform::Expected<void> addAzureEventLogs(platform::Ref<platform::String> logs) override;
    platform::Expected<void> sendTaskSchedularTask(platform::Ref<platform::Array> tasks) override;
    platform::Expected<void> sendTaskforBlockProcess(platform::Ref<platform::Dictionary> process) override;
    platform::Expected<void> setDockIconStatusWithDockIconStatus(std::int32_t dockIconStatus) override;
    platform::Expected<void> getDockIconStatusWithReply(Reply<std::int32_t> reply) override;
    platform::Expected<void>
    setMessageNotificationStatusWithNotificaitonStatus(std::int32_t notificaitonStatus) override;
    platform::Expected<void> getMessageNotificationStatusWithReply(Reply<std::int32_t> reply) override;
    platform::Expected<void>
    setInstalledPackageInfoWithPackageArray(platform::Ref<platform::Array> packageArray) override;
    platform::Expected<void>
    sendDeviceLogNotifyMsgToSvrWithLogStr(platform::Ref<platform::String> logStr) override;
    platform::Expected<void> saveManagedConfig(platform::Ref<platform::Dictionary> config) override;
    platform::Expected<void> locationManager(platform::Ref<platform::Array> locations) override;
    platform::Expected<void>
    locationManagerWith_didFailWithError(platform::Ref<platform::String> error) override;
    platform::Expected<void>
    decryptmanageAppConfigDictionaryWithConfigData(platform::Ref<platform::Dictionary> configData,
                                                   Reply<platform::Ref<platform::Dictionary>> reply) override;
    platform::Expected<void> RestartAppLaunchNotificaiton() override;
    platform::Expected<void> getAppCatalogWithReply(Reply<bool> reply) override;
    platform::Expected<void> sendPkgInstallStatusWithDict(platform::Ref<platform::Dictionary> dict) override;
    platform::Expected<void> runCommandWithCmd(platform::Ref<platform::String> cmd,
                                               platform::Ref<platform::Array> argts, bool sudo,
                                               bool appleScript,
                                               Reply<platform::Ref<platform::String>> reply) override;
    platform::Expected<void> installFile(platform::Ref<platform::URL> file,
                                         platform::Ref<platform::Array> argts, bool sudo, bool appleScript,
                                         Reply<platform::Ref<platform::String>> reply) override;
    platform::Expected<void> getEnrollmentDetail(
        bool detail, bool appleScript,
        Reply<platform::Ref<platform::String>, platform::Ref<platform::String>> reply) override;
    platform::Expected<void>
    getContentLibraryPathWithReply(Reply<platform::Ref<platform::String>> reply) override;
    platform::Expected<void>
    getContentsByPathWithFilePath(platform::Ref<platform::String> filePath, bool isRecursive,
                                  Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> getAllContentInfoWithReply(Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> removeAllContentInfoWithReply(Reply<bool> reply) override;
    platform::Expected<void> getAllCategoriesWithReply(Reply<platform::Ref<platform::Array>> reply) override;
    platform::Expected<void>
    getContentInfoByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                     platform::Ref<platform::Number> version,
                                     Reply<platform::Ref<ContentFileInfo>> reply) override;
    platform::Expected<void>
    getAllContentInfoVersionsWithFileId(platform::Ref<platform::Number> fileId,
                                        Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> deleteContentInfoByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                                                 platform::Ref<platform::Number> version,
                                                                 Reply<bool> reply) override;
    platform::Expected<void> requestToDownloadFileByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                                                     platform::Ref<platform::Number> version,
                                                                     Reply<bool> reply) override;
    platform::Expected<void> requestToDownloadAllFilesWithReply(Reply<bool> reply) override;
    platform::Expected<void> getContentFileInfoStateWithFileId(platform::Ref<platform::Number> fileId,
                                                               platform::Ref<platform::Number> version,
                                                               Reply<std::int64_t> reply) override;
    platform::Expected<void>
    getTotalCountWithFilters(platform::Ref<platform::Array> filters,
                             Reply<platform::Ref<platform::Number>, platform::Ref<platform::Number>,
                                   platform::Ref<platform::Number>, platform::Ref<platform::Number>>
                                 reply) override;
    platform::Expected<void> saveContentInfoWithFileId(platform::Ref<platform::Number> fileId,
                                                       platform::Ref<platform::Number> version) override;
    platform::Expected<void>
    getContentsByPSearchWithSearchText(platform::Ref<platform::String> searchText,
                                       Reply<platform::Ref<platform::Data>> reply) override;
    platform::Expected<void> isContentLibrarySupportedWithReply(Reply<bool> reply) override;
    platform::Expected<void>
    executeTaskSchedularScriptWithScriptReferenceID(platform::Ref<platform::String> scriptReferenceID,
                                                    platform::Ref<platform::String> script,
                                                    bool reportToServer) override;

private:
    [[nodiscard]] platform::Expected<void> sendOneWay(HelperOperation operation,
                                                      std::vector<platform::ipc::Argument> arguments);
    template <typename... Values>
    [[nodiscard]] platform::Expected<void> sendWithReply(HelperOperation operation,
                                                         std::vector<platform::ipc::Argument> arguments,
                                                         Reply<Values...> reply);

    platform::Ref<platform::ipc::RemoteProxy> m_proxy;
};

} // namespace agent
