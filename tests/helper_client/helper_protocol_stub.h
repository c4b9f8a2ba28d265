// A HelperProtocol implementation whose every operation fails with "test.unimplemented" and calls nothing:
// tests derive from it and override the few operations they serve.
#pragma once

#include "helper_client/helper_protocol.h"

#include <string>
#include <string_view>

namespace agent::test {

class HelperProtocolStub : public HelperProtocol {
public:
    platform::Expected<void> getSupportInfoWithReply(Reply<platform::Ref<SupportInfo>> /*reply*/) override {
        return unexpected("getSupportInfoWithReply");
    }
    platform::Expected<void>
    getConfigurationInfoWithReply(Reply<platform::Ref<ConfigurationInfo>> /*reply*/) override {
        return unexpected("getConfigurationInfoWithReply");
    }
    platform::Expected<void> getAgentLogsWithReply(Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getAgentLogsWithReply");
    }
    platform::Expected<void> getNVMessagesWithReply(Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getNVMessagesWithReply");
    }
    platform::Expected<void> markMessageAsReadWithMsg(platform::Ref<NVMessage> /*msg*/,
                                                      Reply<bool> /*reply*/) override {
        return unexpected("markMessageAsReadWithMsg");
    }
    platform::Expected<void> deleteMessageWithMsg(platform::Ref<NVMessage> /*msg*/,
                                                  Reply<bool> /*reply*/) override {
        return unexpected("deleteMessageWithMsg");
    }
    platform::Expected<void> getRCUnreadMessagesCountWithReply(Reply<std::int64_t> /*reply*/) override {
        return unexpected("getRCUnreadMessagesCountWithReply");
    }
    platform::Expected<void> getRCMessagesWithReply(Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getRCMessagesWithReply");
    }
    platform::Expected<void> sendRCMessageWithMsg(platform::Ref<platform::String> /*msg*/) override {
        return unexpected("sendRCMessageWithMsg");
    }
    platform::Expected<void> markAllMessageAsRead() override { return unexpected("markAllMessageAsRead"); }
    platform::Expected<void> doAuthenticationWithAuthData(platform::Ref<AuthData> /*authData*/) override {
        return unexpected("doAuthenticationWithAuthData");
    }
    platform::Expected<void> acceptUnverfiedConnectionToNorvaneWithAccept(bool /*accept*/) override {
        return unexpected("acceptUnverfiedConnectionToNorvaneWithAccept");
    }
    platform::Expected<void> connectToNorvane() override { return unexpected("connectToNorvane"); }
    platform::Expected<void> unenrollDevice() override { return unexpected("unenrollDevice"); }
    platform::Expected<void> disconnectFromNorvane() override { return unexpected("disconnectFromNorvane"); }
    platform::Expected<void> uploadLogFile() override { return unexpected("uploadLogFile"); }
    platform::Expected<void> connectToDS() override { return unexpected("connectToDS"); }
    platform::Expected<void>
    enrollWithEnrollmentIdWithEnrollId(platform::Ref<platform::String> /*enrollId*/) override {
        return unexpected("enrollWithEnrollmentIdWithEnrollId");
    }
    platform::Expected<void>
    enrollWithServerAddressWithServerAddress(platform::Ref<platform::String> /*serverAddress*/,
                                             platform::Ref<platform::String> /*siteName*/,
                                             platform::Ref<platform::String> /*ruleTag*/) override {
        return unexpected("enrollWithServerAddressWithServerAddress");
    }
    platform::Expected<void>
    updatePushTokenWithPushToken(platform::Ref<platform::String> /*pushToken*/) override {
        return unexpected("updatePushTokenWithPushToken");
    }
    platform::Expected<void> doConnectManually() override { return unexpected("doConnectManually"); }
    platform::Expected<void> termAndConditionAcceptedOrRejectedWithIsAccepted(bool /*isAccepted*/) override {
        return unexpected("termAndConditionAcceptedOrRejectedWithIsAccepted");
    }
    platform::Expected<void> handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
        platform::Ref<platform::URL> /*redirectedEnrollmentURL*/) override {
        return unexpected("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL");
    }
    platform::Expected<void> isEnrolledWithReply(Reply<bool> /*reply*/) override {
        return unexpected("isEnrolledWithReply");
    }
    platform::Expected<void> isRemoteActiveWithReply(Reply<bool> /*reply*/) override {
        return unexpected("isRemoteActiveWithReply");
    }
    platform::Expected<void> unInstallAgent() override { return unexpected("unInstallAgent"); }
    platform::Expected<void> restartCapture() override { return unexpected("restartCapture"); }
    platform::Expected<void> isValidEnrollmentIdWithEnrollId(platform::Ref<platform::String> /*enrollId*/,
                                                             Reply<bool> /*reply*/) override {
        return unexpected("isValidEnrollmentIdWithEnrollId");
    }
    platform::Expected<void> grabScreenShot(Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("grabScreenShot");
    }
    platform::Expected<void> keyBoardInput(platform::Ref<platform::Dictionary> /*input*/) override {
        return unexpected("keyBoardInput");
    }
    platform::Expected<void> mouseInput(platform::Ref<platform::Dictionary> /*input*/,
                                        platform::ipc::Size /*frame*/) override {
        return unexpected("mouseInput");
    }
    platform::Expected<void> restartApp() override { return unexpected("restartApp"); }
    platform::Expected<void> addLogsForNVLogs(platform::Ref<platform::String> /*logs*/) override {
        return unexpected("addLogsForNVLogs");
    }
    platform::Expected<void> sendAzureDetails(platform::Ref<platform::Dictionary> /*details*/) override {
        return unexpected("sendAzureDetails");
    }
    platform::Expected<void> addAzureEventLogs(platform::Ref<platform::String> /*logs*/) override {
        return unexpected("addAzureEventLogs");
    }
    platform::Expected<void> sendTaskSchedularTask(platform::Ref<platform::Array> /*tasks*/) override {
        return unexpected("sendTaskSchedularTask");
    }
    platform::Expected<void>
    sendTaskforBlockProcess(platform::Ref<platform::Dictionary> /*process*/) override {
        return unexpected("sendTaskforBlockProcess");
    }
    platform::Expected<void> setDockIconStatusWithDockIconStatus(std::int32_t /*dockIconStatus*/) override {
        return unexpected("setDockIconStatusWithDockIconStatus");
    }
    platform::Expected<void> getDockIconStatusWithReply(Reply<std::int32_t> /*reply*/) override {
        return unexpected("getDockIconStatusWithReply");
    }
    platform::Expected<void>
    setMessageNotificationStatusWithNotificaitonStatus(std::int32_t /*notificaitonStatus*/) override {
        return unexpected("setMessageNotificationStatusWithNotificaitonStatus");
    }
    platform::Expected<void> getMessageNotificationStatusWithReply(Reply<std::int32_t> /*reply*/) override {
        return unexpected("getMessageNotificationStatusWithReply");
    }
    platform::Expected<void>
    setInstalledPackageInfoWithPackageArray(platform::Ref<platform::Array> /*packageArray*/) override {
        return unexpected("setInstalledPackageInfoWithPackageArray");
    }
    platform::Expected<void>
    sendDeviceLogNotifyMsgToSvrWithLogStr(platform::Ref<platform::String> /*logStr*/) override {
        return unexpected("sendDeviceLogNotifyMsgToSvrWithLogStr");
    }
    platform::Expected<void> saveManagedConfig(platform::Ref<platform::Dictionary> /*config*/) override {
        return unexpected("saveManagedConfig");
    }
    platform::Expected<void> locationManager(platform::Ref<platform::Array> /*locations*/) override {
        return unexpected("locationManager");
    }
    platform::Expected<void>
    locationManagerWith_didFailWithError(platform::Ref<platform::String> /*error*/) override {
        return unexpected("locationManagerWith_didFailWithError");
    }
    platform::Expected<void> decryptmanageAppConfigDictionaryWithConfigData(
        platform::Ref<platform::Dictionary> /*configData*/,
        Reply<platform::Ref<platform::Dictionary>> /*reply*/) override {
        return unexpected("decryptmanageAppConfigDictionaryWithConfigData");
    }
    platform::Expected<void> RestartAppLaunchNotificaiton() override {
        return unexpected("RestartAppLaunchNotificaiton");
    }
    platform::Expected<void> getAppCatalogWithReply(Reply<bool> /*reply*/) override {
        return unexpected("getAppCatalogWithReply");
    }
    platform::Expected<void>
    sendPkgInstallStatusWithDict(platform::Ref<platform::Dictionary> /*dict*/) override {
        return unexpected("sendPkgInstallStatusWithDict");
    }
    platform::Expected<void> runCommandWithCmd(platform::Ref<platform::String> /*cmd*/,
                                               platform::Ref<platform::Array> /*argts*/, bool /*sudo*/,
                                               bool /*appleScript*/,
                                               Reply<platform::Ref<platform::String>> /*reply*/) override {
        return unexpected("runCommandWithCmd");
    }
    platform::Expected<void> installFile(platform::Ref<platform::URL> /*file*/,
                                         platform::Ref<platform::Array> /*argts*/, bool /*sudo*/,
                                         bool /*appleScript*/,
                                         Reply<platform::Ref<platform::String>> /*reply*/) override {
        return unexpected("installFile");
    }
    platform::Expected<void> getEnrollmentDetail(
        bool /*detail*/, bool /*appleScript*/,
        Reply<platform::Ref<platform::String>, platform::Ref<platform::String>> /*reply*/) override {
        return unexpected("getEnrollmentDetail");
    }
    platform::Expected<void>
    getContentLibraryPathWithReply(Reply<platform::Ref<platform::String>> /*reply*/) override {
        return unexpected("getContentLibraryPathWithReply");
    }
    platform::Expected<void>
    getContentsByPathWithFilePath(platform::Ref<platform::String> /*filePath*/, bool /*isRecursive*/,
                                  Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getContentsByPathWithFilePath");
    }
    platform::Expected<void>
    getAllContentInfoWithReply(Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getAllContentInfoWithReply");
    }
    platform::Expected<void> removeAllContentInfoWithReply(Reply<bool> /*reply*/) override {
        return unexpected("removeAllContentInfoWithReply");
    }
    platform::Expected<void>
    getAllCategoriesWithReply(Reply<platform::Ref<platform::Array>> /*reply*/) override {
        return unexpected("getAllCategoriesWithReply");
    }
    platform::Expected<void>
    getContentInfoByFileIdWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                     platform::Ref<platform::Number> /*version*/,
                                     Reply<platform::Ref<ContentFileInfo>> /*reply*/) override {
        return unexpected("getContentInfoByFileIdWithFileId");
    }
    platform::Expected<void>
    getAllContentInfoVersionsWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                        Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getAllContentInfoVersionsWithFileId");
    }
    platform::Expected<void> deleteContentInfoByFileIdWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                                                 platform::Ref<platform::Number> /*version*/,
                                                                 Reply<bool> /*reply*/) override {
        return unexpected("deleteContentInfoByFileIdWithFileId");
    }
    platform::Expected<void>
    requestToDownloadFileByFileIdWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                            platform::Ref<platform::Number> /*version*/,
                                            Reply<bool> /*reply*/) override {
        return unexpected("requestToDownloadFileByFileIdWithFileId");
    }
    platform::Expected<void> requestToDownloadAllFilesWithReply(Reply<bool> /*reply*/) override {
        return unexpected("requestToDownloadAllFilesWithReply");
    }
    platform::Expected<void> getContentFileInfoStateWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                                               platform::Ref<platform::Number> /*version*/,
                                                               Reply<std::int64_t> /*reply*/) override {
        return unexpected("getContentFileInfoStateWithFileId");
    }
    platform::Expected<void> getTotalCountWithFilters(
        platform::Ref<platform::Array> /*filters*/,
        Reply<platform::Ref<platform::Number>, platform::Ref<platform::Number>,
              platform::Ref<platform::Number>, platform::Ref<platform::Number>> /*reply*/) override {
        return unexpected("getTotalCountWithFilters");
    }
    platform::Expected<void> saveContentInfoWithFileId(platform::Ref<platform::Number> /*fileId*/,
                                                       platform::Ref<platform::Number> /*version*/) override {
        return unexpected("saveContentInfoWithFileId");
    }
    platform::Expected<void>
    getContentsByPSearchWithSearchText(platform::Ref<platform::String> /*searchText*/,
                                       Reply<platform::Ref<platform::Data>> /*reply*/) override {
        return unexpected("getContentsByPSearchWithSearchText");
    }
    platform::Expected<void> isContentLibrarySupportedWithReply(Reply<bool> /*reply*/) override {
        return unexpected("isContentLibrarySupportedWithReply");
    }
    platform::Expected<void>
    executeTaskSchedularScriptWithScriptReferenceID(platform::Ref<platform::String> /*scriptReferenceID*/,
                                                    platform::Ref<platform::String> /*script*/,
                                                    bool /*reportToServer*/) override {
        return unexpected("executeTaskSchedularScriptWithScriptReferenceID");
    }

private:
    static platform::Unexpected unexpected(std::string_view operation) {
        return platform::makeError("test.unimplemented",
                                   std::string(operation) + " is not served by this test");
    }
};

} // namespace agent::test
