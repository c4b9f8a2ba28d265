// HelperProtocol: the interface of the agent's privileged helper service, one overridable operation per row
// of the HelperProtocol table.
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "records/auth_data.h"
#include "records/configuration_info.h"
#include "records/content_file_info.h"
#include "records/nv_message.h"
#include "records/support_info.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace agent {

// Operations are named after the first part of their selector and take one argument per further part, in
// the selector's order; the operations that answer take a reply callback last, called with the values the
// service answers with. A record is passed and answered as a reference to its own record class, so a record
// of another class does not compile; on the wire it travels under that class's archived name.
//
// Every operation returns at once. It fails, sending nothing and calling nothing, only for the caller's own
// mistakes: an empty object argument, a record of a subclass that archives under a name of its own, a URL
// relative to a base, an object an archive cannot hold. What goes wrong on the way to the service or back is
// reported to the error handler of the connection that made the proxy, on that connection's queue; the reply
// callback is then never called.
//
// A service implements this class and receives each record as its declared class: the dispatcher refuses,
// before calling anything, a request whose record is of another class.
class HelperProtocol : public platform::Object {
public:
    template <typename... Values> using Reply = std::function<void(Values...)>;

    [[nodiscard]] std::string_view className() const override { return "HelperProtocol"; }

    // 0: getSupportInfoWithReply:
    virtual platform::Expected<void> getSupportInfoWithReply(Reply<platform::Ref<SupportInfo>> reply) = 0;
    // 1: getConfigurationInfoWithReply:
    virtual platform::Expected<void>
    getConfigurationInfoWithReply(Reply<platform::Ref<ConfigurationInfo>> reply) = 0;
    // 2: getAgentLogsWithReply:
    virtual platform::Expected<void> getAgentLogsWithReply(Reply<platform::Ref<platform::Data>> reply) = 0;
    // 3: getNVMessagesWithReply:
    virtual platform::Expected<void> getNVMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) = 0;
    // 4: markMessageAsReadWithMsg:reply:
    virtual platform::Expected<void> markMessageAsReadWithMsg(platform::Ref<NVMessage> msg,
                                                              Reply<bool> reply) = 0;
    // 5: deleteMessageWithMsg:reply:
    virtual platform::Expected<void> deleteMessageWithMsg(platform::Ref<NVMessage> msg,
                                                          Reply<bool> reply) = 0;
    // 6: getRCUnreadMessagesCountWithReply:
    virtual platform::Expected<void> getRCUnreadMessagesCountWithReply(Reply<std::int64_t> reply) = 0;
    // 7: getRCMessagesWithReply:
    virtual platform::Expected<void> getRCMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) = 0;
    // 8: sendRCMessageWithMsg:
    virtual platform::Expected<void> sendRCMessageWithMsg(platform::Ref<platform::String> msg) = 0;
    // 9: markAllMessageAsRead
    virtual platform::Expected<void> markAllMessageAsRead() = 0;
    // 10: doAuthenticationWithAuthData:
    virtual platform::Expected<void> doAuthenticationWithAuthData(platform::Ref<AuthData> authData) = 0;
    // 11: acceptUnverfiedConnectionToNorvaneWithAccept:
    virtual platform::Expected<void> acceptUnverfiedConnectionToNorvaneWithAccept(bool accept) = 0;
    // 12: connectToNorvane
    virtual platform::Expected<void> connectToNorvane() = 0;
    // 13: unenrollDevice
    virtual platform::Expected<void> unenrollDevice() = 0;
    // 14: disconnectFromNorvane
    virtual platform::Expected<void> disconnectFromNorvane() = 0;
    // 15: uploadLogFile
    virtual platform::Expected<void> uploadLogFile() = 0;
    // 16: connectToDS
    virtual platform::Expected<void> connectToDS() = 0;
    // 17: enrollWithEnrollmentIdWithEnrollId:
    virtual platform::Expected<void>
    enrollWithEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId) = 0;
    // 18: enrollWithServerAddressWithServerAddress:siteName:ruleTag:
    virtual platform::Expected<void>
    enrollWithServerAddressWithServerAddress(platform::Ref<platform::String> serverAddress,
                                             platform::Ref<platform::String> siteName,
                                             platform::Ref<platform::String> ruleTag) = 0;
    // 19: updatePushTokenWithPushToken:
    virtual platform::Expected<void>
    updatePushTokenWithPushToken(platform::Ref<platform::String> pushToken) = 0;
    // 20: doConnectManually
    virtual platform::Expected<void> doConnectManually() = 0;
    // 21: termAndConditionAcceptedOrRejectedWithIsAccepted:
    virtual platform::Expected<void> termAndConditionAcceptedOrRejectedWithIsAccepted(bool isAccepted) = 0;
    // 22: handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:
    virtual platform::Expected<void> handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
        platform::Ref<platform::URL> redirectedEnrollmentURL) = 0;
    // 23: isEnrolledWithReply:
    virtual platform::Expected<void> isEnrolledWithReply(Reply<bool> reply) = 0;
    // 24: isRemoteActiveWithReply:
    virtual platform::Expected<void> isRemoteActiveWithReply(Reply<bool> reply) = 0;
    // 25: unInstallAgent
    virtual platform::Expected<void> unInstallAgent() = 0;
    // 26: restartCapture
    virtual platform::Expected<void> restartCapture() = 0;
    // 27: isValidEnrollmentIdWithEnrollId:reply:
    virtual platform::Expected<void> isValidEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId,
                                                                     Reply<bool> reply) = 0;
    // 28: grabScreenShot:
    virtual platform::Expected<void> grabScreenShot(Reply<platform::Ref<platform::Data>> reply) = 0;
    // 29: keyBoardInput:
    virtual platform::Expected<void> keyBoardInput(platform::Ref<platform::Dictionary> input) = 0;
    // 30: mouseInput:frame:
    virtual platform::Expected<void> mouseInput(platform::Ref<platform::Dictionary> input,
                                                platform::ipc::Size frame) = 0;
    // 31: restartApp
    virtual platform::Expected<void> restartApp() = 0;
    // 32: addLogsForNVLogs:
    virtual platform::Expected<void> addLogsForNVLogs(platform::Ref<platform::String> logs) = 0;
    // 33: sendAzureDetails:
    virtual platform::Expected<void> sendAzureDetails(platform::Ref<platform::Dictionary> details) = 0;
    // 34: addAzureEventLogs:
    virtual platform::Expected<void> addAzureEventLogs(platform::Ref<platform::String> logs) = 0;
    // 35: sendTaskSchedularTask:
    virtual platform::Expected<void> sendTaskSchedularTask(platform::Ref<platform::Array> tasks) = 0;
    // 36: sendTaskforBlockProcess:
    virtual platform::Expected<void> sendTaskforBlockProcess(platform::Ref<platform::Dictionary> process) = 0;
    // 37: setDockIconStatusWithDockIconStatus:
    virtual platform::Expected<void> setDockIconStatusWithDockIconStatus(std::int32_t dockIconStatus) = 0;
    // 38: getDockIconStatusWithReply:
    virtual platform::Expected<void> getDockIconStatusWithReply(Reply<std::int32_t> reply) = 0;
    // 39: setMessageNotificationStatusWithNotificaitonStatus:
    virtual platform::Expected<void>
    setMessageNotificationStatusWithNotificaitonStatus(std::int32_t notificaitonStatus) = 0;
    // 40: getMessageNotificationStatusWithReply:
    virtual platform::Expected<void> getMessageNotificationStatusWithReply(Reply<std::int32_t> reply) = 0;
    // 41: setInstalledPackageInfoWithPackageArray:
    virtual platform::Expected<void>
    setInstalledPackageInfoWithPackageArray(platform::Ref<platform::Array> packageArray) = 0;
    // 42: sendDeviceLogNotifyMsgToSvrWithLogStr:
    virtual platform::Expected<void>
    sendDeviceLogNotifyMsgToSvrWithLogStr(platform::Ref<platform::String> logStr) = 0;
    // 43: saveManagedConfig:
    virtual platform::Expected<void> saveManagedConfig(platform::Ref<platform::Dictionary> config) = 0;
    // 44: locationManager:
    virtual platform::Expected<void> locationManager(platform::Ref<platform::Array> locations) = 0;
    // 45: locationManagerWith_didFailWithError: (the operation's own name, as peers call it)
    virtual platform::Expected<void>
    locationManagerWith_didFailWithError( // NOLINT(readability-identifier-naming)
        platform::Ref<platform::String> error) = 0;
    // 46: decryptmanageAppConfigDictionaryWithConfigData:reply:
    virtual platform::Expected<void>
    decryptmanageAppConfigDictionaryWithConfigData(platform::Ref<platform::Dictionary> configData,
                                                   Reply<platform::Ref<platform::Dictionary>> reply) = 0;
    // 47: RestartAppLaunchNotificaiton (the operation's own name, as peers call it)
    // NOLINTNEXTLINE(readability-identifier-naming)
    virtual platform::Expected<void> RestartAppLaunchNotificaiton() = 0;
    // 48: getAppCatalogWithReply:
    virtual platform::Expected<void> getAppCatalogWithReply(Reply<bool> reply) = 0;
    // 49: sendPkgInstallStatusWithDict:
    virtual platform::Expected<void>
    sendPkgInstallStatusWithDict(platform::Ref<platform::Dictionary> dict) = 0;
    // 50: runCommandWithCmd:argts:sudo:appleScript:reply:
    virtual platform::Expected<void> runCommandWithCmd(platform::Ref<platform::String> cmd,
                                                       platform::Ref<platform::Array> argts, bool sudo,
                                                       bool appleScript,
                                                       Reply<platform::Ref<platform::String>> reply) = 0;
    // 51: installFile:argts:sudo:appleScript:reply:
    virtual platform::Expected<void> installFile(platform::Ref<platform::URL> file,
                                                 platform::Ref<platform::Array> argts, bool sudo,
                                                 bool appleScript,
                                                 Reply<platform::Ref<platform::String>> reply) = 0;
    // 52: getEnrollmentDetail:appleScript:reply:
    virtual platform::Expected<void>
    getEnrollmentDetail(bool detail, bool appleScript,
                        Reply<platform::Ref<platform::String>, platform::Ref<platform::String>> reply) = 0;
    // 53: getContentLibraryPathWithReply:
    virtual platform::Expected<void>
    getContentLibraryPathWithReply(Reply<platform::Ref<platform::String>> reply) = 0;
    // 54: getContentsByPathWithFilePath:isRecursive:reply:
    virtual platform::Expected<void>
    getContentsByPathWithFilePath(platform::Ref<platform::String> filePath, bool isRecursive,
                                  Reply<platform::Ref<platform::Data>> reply) = 0;
    // 55: getAllContentInfoWithReply:
    virtual platform::Expected<void>
    getAllContentInfoWithReply(Reply<platform::Ref<platform::Data>> reply) = 0;
    // 56: removeAllContentInfoWithReply:
    virtual platform::Expected<void> removeAllContentInfoWithReply(Reply<bool> reply) = 0;
    // 57: getAllCategoriesWithReply:
    virtual platform::Expected<void>
    getAllCategoriesWithReply(Reply<platform::Ref<platform::Array>> reply) = 0;
    // 58: getContentInfoByFileIdWithFileId:version:reply:
    virtual platform::Expected<void>
    getContentInfoByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                     platform::Ref<platform::Number> version,
                                     Reply<platform::Ref<ContentFileInfo>> reply) = 0;
    // 59: getAllContentInfoVersionsWithFileId:reply:
    virtual platform::Expected<void>
    getAllContentInfoVersionsWithFileId(platform::Ref<platform::Number> fileId,
                                        Reply<platform::Ref<platform::Data>> reply) = 0;
    // 60: deleteContentInfoByFileIdWithFileId:version:reply:
    virtual platform::Expected<void>
    deleteContentInfoByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                        platform::Ref<platform::Number> version, Reply<bool> reply) = 0;
    // 61: requestToDownloadFileByFileIdWithFileId:version:reply:
    virtual platform::Expected<void>
    requestToDownloadFileByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                            platform::Ref<platform::Number> version, Reply<bool> reply) = 0;
    // 62: requestToDownloadAllFilesWithReply:
    virtual platform::Expected<void> requestToDownloadAllFilesWithReply(Reply<bool> reply) = 0;
    // 63: getContentFileInfoStateWithFileId:version:reply:
    virtual platform::Expected<void>
    getContentFileInfoStateWithFileId(platform::Ref<platform::Number> fileId,
                                      platform::Ref<platform::Number> version, Reply<std::int64_t> reply) = 0;
    // 64: getTotalCountWithFilters:reply:
    virtual platform::Expected<void>
    getTotalCountWithFilters(platform::Ref<platform::Array> filters,
                             Reply<platform::Ref<platform::Number>, platform::Ref<platform::Number>,
                                   platform::Ref<platform::Number>, platform::Ref<platform::Number>>
                                 reply) = 0;
    // 65: saveContentInfoWithFileId:version:
    virtual platform::Expected<void> saveContentInfoWithFileId(platform::Ref<platform::Number> fileId,
                                                               platform::Ref<platform::Number> version) = 0;
    // 66: getContentsByPSearchWithSearchText:reply:
    virtual platform::Expected<void>
    getContentsByPSearchWithSearchText(platform::Ref<platform::String> searchText,
                                       Reply<platform::Ref<platform::Data>> reply) = 0;
    // 67: isContentLibrarySupportedWithReply:
    virtual platform::Expected<void> isContentLibrarySupportedWithReply(Reply<bool> reply) = 0;
    // 68: executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:
    virtual platform::Expected<void>
    executeTaskSchedularScriptWithScriptReferenceID(platform::Ref<platform::String> scriptReferenceID,
                                                    platform::Ref<platform::String> script,
                                                    bool reportToServer) = 0;
};

} // namespace agent
