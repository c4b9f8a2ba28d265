// HelperProtocolProxy: each operation is its table row plus the conversion between C++ values and arguments.
#include "helper_client/helper_protocol_proxy.h"

#include "helper_client/reply_values.h"

#include <utility>

namespace agent {

using platform::Expected;
using platform::Ref;
using platform::ipc::Argument;

HelperProtocolProxy::HelperProtocolProxy(Ref<platform::ipc::RemoteProxy> proxy) : m_proxy(std::move(proxy)) {}

Expected<void> HelperProtocolProxy::sendOneWay(HelperOperation operation, std::vector<Argument> arguments) {
    return m_proxy->send(helperOperation(operation), arguments);
}

template <typename... Values>
Expected<void> HelperProtocolProxy::sendWithReply(HelperOperation operation, std::vector<Argument> arguments,
                                                  Reply<Values...> reply) {
    const platform::ipc::RemoteOperation& row = helperOperation(operation);
    // The C++ signature and the table are two spellings of one operation; refuse to send if they disagree
    // rather than drop a reply later.
    if (!reply_values::typesMatch<Values...>(row.replies)) {
        return platform::makeError("helper.protocol.signature", "the reply callback of " + row.selector +
                                                                    " does not take the declared kinds");
    }
    platform::ipc::ReplyHandler handler = [reply = std::move(reply)](std::vector<Argument> values) {
        static_cast<void>(reply_values::callWithValues(reply, std::move(values)));
    };
    return m_proxy->sendWithReply(row, arguments, std::move(handler));
}

Expected<void> HelperProtocolProxy::getSupportInfoWithReply(Reply<platform::Ref<SupportInfo>> reply) {
    return sendWithReply(HelperOperation::GetSupportInfoWithReply, {}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::getConfigurationInfoWithReply(Reply<platform::Ref<ConfigurationInfo>> reply) {
    return sendWithReply(HelperOperation::GetConfigurationInfoWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getAgentLogsWithReply(Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetAgentLogsWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getNVMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetNVMessagesWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::markMessageAsReadWithMsg(platform::Ref<NVMessage> msg,
                                                             Reply<bool> reply) {
    return sendWithReply(HelperOperation::MarkMessageAsReadWithMsg, {Argument(std::move(msg))},
                         std::move(reply));
}

Expected<void> HelperProtocolProxy::deleteMessageWithMsg(platform::Ref<NVMessage> msg, Reply<bool> reply) {
    return sendWithReply(HelperOperation::DeleteMessageWithMsg, {Argument(std::move(msg))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getRCUnreadMessagesCountWithReply(Reply<std::int64_t> reply) {
    return sendWithReply(HelperOperation::GetRCUnreadMessagesCountWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getRCMessagesWithReply(Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetRCMessagesWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::sendRCMessageWithMsg(platform::Ref<platform::String> msg) {
    return sendOneWay(HelperOperation::SendRCMessageWithMsg, {Argument(std::move(msg))});
}

Expected<void> HelperProtocolProxy::markAllMessageAsRead() {
    return sendOneWay(HelperOperation::MarkAllMessageAsRead, {});
}

Expected<void> HelperProtocolProxy::doAuthenticationWithAuthData(platform::Ref<AuthData> authData) {
    return sendOneWay(HelperOperation::DoAuthenticationWithAuthData, {Argument(std::move(authData))});
}

Expected<void> HelperProtocolProxy::acceptUnverfiedConnectionToNorvaneWithAccept(bool accept) {
    return sendOneWay(HelperOperation::AcceptUnverfiedConnectionToNorvaneWithAccept, {Argument(accept)});
}

Expected<void> HelperProtocolProxy::connectToNorvane() {
    return sendOneWay(HelperOperation::ConnectToNorvane, {});
}

Expected<void> HelperProtocolProxy::unenrollDevice() {
    return sendOneWay(HelperOperation::UnenrollDevice, {});
}

Expected<void> HelperProtocolProxy::disconnectFromNorvane() {
    return sendOneWay(HelperOperation::DisconnectFromNorvane, {});
}

Expected<void> HelperProtocolProxy::uploadLogFile() {
    return sendOneWay(HelperOperation::UploadLogFile, {});
}

Expected<void> HelperProtocolProxy::connectToDS() {
    return sendOneWay(HelperOperation::ConnectToDS, {});
}

Expected<void>
HelperProtocolProxy::enrollWithEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId) {
    return sendOneWay(HelperOperation::EnrollWithEnrollmentIdWithEnrollId, {Argument(std::move(enrollId))});
}

Expected<void>
HelperProtocolProxy::enrollWithServerAddressWithServerAddress(platform::Ref<platform::String> serverAddress,
                                                              platform::Ref<platform::String> siteName,
                                                              platform::Ref<platform::String> ruleTag) {
    return sendOneWay(
        HelperOperation::EnrollWithServerAddressWithServerAddress,
        {Argument(std::move(serverAddress)), Argument(std::move(siteName)), Argument(std::move(ruleTag))});
}

Expected<void> HelperProtocolProxy::updatePushTokenWithPushToken(platform::Ref<platform::String> pushToken) {
    return sendOneWay(HelperOperation::UpdatePushTokenWithPushToken, {Argument(std::move(pushToken))});
}

Expected<void> HelperProtocolProxy::doConnectManually() {
    return sendOneWay(HelperOperation::DoConnectManually, {});
}

Expected<void> HelperProtocolProxy::termAndConditionAcceptedOrRejectedWithIsAccepted(bool isAccepted) {
    return sendOneWay(HelperOperation::TermAndConditionAcceptedOrRejectedWithIsAccepted,
                      {Argument(isAccepted)});
}

Expected<void> HelperProtocolProxy::handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
    platform::Ref<platform::URL> redirectedEnrollmentURL) {
    return sendOneWay(HelperOperation::HandleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL,
                      {Argument(std::move(redirectedEnrollmentURL))});
}

Expected<void> HelperProtocolProxy::isEnrolledWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::IsEnrolledWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::isRemoteActiveWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::IsRemoteActiveWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::unInstallAgent() {
    return sendOneWay(HelperOperation::UnInstallAgent, {});
}

Expected<void> HelperProtocolProxy::restartCapture() {
    return sendOneWay(HelperOperation::RestartCapture, {});
}

Expected<void> HelperProtocolProxy::isValidEnrollmentIdWithEnrollId(platform::Ref<platform::String> enrollId,
                                                                    Reply<bool> reply) {
    return sendWithReply(HelperOperation::IsValidEnrollmentIdWithEnrollId, {Argument(std::move(enrollId))},
                         std::move(reply));
}

Expected<void> HelperProtocolProxy::grabScreenShot(Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GrabScreenShot, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::keyBoardInput(platform::Ref<platform::Dictionary> input) {
    return sendOneWay(HelperOperation::KeyBoardInput, {Argument(std::move(input))});
}

Expected<void> HelperProtocolProxy::mouseInput(platform::Ref<platform::Dictionary> input,
                                               platform::ipc::Size frame) {
    return sendOneWay(HelperOperation::MouseInput, {Argument(std::move(input)), Argument(frame)});
}

Expected<void> HelperProtocolProxy::restartApp() {
    return sendOneWay(HelperOperation::RestartApp, {});
}

Expected<void> HelperProtocolProxy::addLogsForNVLogs(platform::Ref<platform::String> logs) {
    return sendOneWay(HelperOperation::AddLogsForNVLogs, {Argument(std::move(logs))});
}

Expected<void> HelperProtocolProxy::sendAzureDetails(platform::Ref<platform::Dictionary> details) {
    return sendOneWay(HelperOperation::SendAzureDetails, {Argument(std::move(details))});
}

Expected<void> HelperProtocolProxy::addAzureEventLogs(platform::Ref<platform::String> logs) {
    return sendOneWay(HelperOperation::AddAzureEventLogs, {Argument(std::move(logs))});
}

Expected<void> HelperProtocolProxy::sendTaskSchedularTask(platform::Ref<platform::Array> tasks) {
    return sendOneWay(HelperOperation::SendTaskSchedularTask, {Argument(std::move(tasks))});
}

Expected<void> HelperProtocolProxy::sendTaskforBlockProcess(platform::Ref<platform::Dictionary> process) {
    return sendOneWay(HelperOperation::SendTaskforBlockProcess, {Argument(std::move(process))});
}

Expected<void> HelperProtocolProxy::setDockIconStatusWithDockIconStatus(std::int32_t dockIconStatus) {
    return sendOneWay(HelperOperation::SetDockIconStatusWithDockIconStatus, {Argument(dockIconStatus)});
}

Expected<void> HelperProtocolProxy::getDockIconStatusWithReply(Reply<std::int32_t> reply) {
    return sendWithReply(HelperOperation::GetDockIconStatusWithReply, {}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::setMessageNotificationStatusWithNotificaitonStatus(std::int32_t notificaitonStatus) {
    return sendOneWay(HelperOperation::SetMessageNotificationStatusWithNotificaitonStatus,
                      {Argument(notificaitonStatus)});
}

Expected<void> HelperProtocolProxy::getMessageNotificationStatusWithReply(Reply<std::int32_t> reply) {
    return sendWithReply(HelperOperation::GetMessageNotificationStatusWithReply, {}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::setInstalledPackageInfoWithPackageArray(platform::Ref<platform::Array> packageArray) {
    return sendOneWay(HelperOperation::SetInstalledPackageInfoWithPackageArray,
                      {Argument(std::move(packageArray))});
}

Expected<void>
HelperProtocolProxy::sendDeviceLogNotifyMsgToSvrWithLogStr(platform::Ref<platform::String> logStr) {
    return sendOneWay(HelperOperation::SendDeviceLogNotifyMsgToSvrWithLogStr, {Argument(std::move(logStr))});
}

Expected<void> HelperProtocolProxy::saveManagedConfig(platform::Ref<platform::Dictionary> config) {
    return sendOneWay(HelperOperation::SaveManagedConfig, {Argument(std::move(config))});
}

Expected<void> HelperProtocolProxy::locationManager(platform::Ref<platform::Array> locations) {
    return sendOneWay(HelperOperation::LocationManager, {Argument(std::move(locations))});
}

Expected<void>
HelperProtocolProxy::locationManagerWith_didFailWithError(platform::Ref<platform::String> error) {
    return sendOneWay(HelperOperation::LocationManagerWith_didFailWithError, {Argument(std::move(error))});
}

Expected<void> HelperProtocolProxy::decryptmanageAppConfigDictionaryWithConfigData(
    platform::Ref<platform::Dictionary> configData, Reply<platform::Ref<platform::Dictionary>> reply) {
    return sendWithReply(HelperOperation::DecryptmanageAppConfigDictionaryWithConfigData,
                         {Argument(std::move(configData))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::RestartAppLaunchNotificaiton() {
    return sendOneWay(HelperOperation::RestartAppLaunchNotificaiton, {});
}

Expected<void> HelperProtocolProxy::getAppCatalogWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::GetAppCatalogWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::sendPkgInstallStatusWithDict(platform::Ref<platform::Dictionary> dict) {
    return sendOneWay(HelperOperation::SendPkgInstallStatusWithDict, {Argument(std::move(dict))});
}

Expected<void> HelperProtocolProxy::runCommandWithCmd(platform::Ref<platform::String> cmd,
                                                      platform::Ref<platform::Array> argts, bool sudo,
                                                      bool appleScript,
                                                      Reply<platform::Ref<platform::String>> reply) {
    return sendWithReply(
        HelperOperation::RunCommandWithCmd,
        {Argument(std::move(cmd)), Argument(std::move(argts)), Argument(sudo), Argument(appleScript)},
        std::move(reply));
}

Expected<void> HelperProtocolProxy::installFile(platform::Ref<platform::URL> file,
                                                platform::Ref<platform::Array> argts, bool sudo,
                                                bool appleScript,
                                                Reply<platform::Ref<platform::String>> reply) {
    return sendWithReply(
        HelperOperation::InstallFile,
        {Argument(std::move(file)), Argument(std::move(argts)), Argument(sudo), Argument(appleScript)},
        std::move(reply));
}

Expected<void> HelperProtocolProxy::getEnrollmentDetail(
    bool detail, bool appleScript,
    Reply<platform::Ref<platform::String>, platform::Ref<platform::String>> reply) {
    return sendWithReply(HelperOperation::GetEnrollmentDetail, {Argument(detail), Argument(appleScript)},
                         std::move(reply));
}

Expected<void>
HelperProtocolProxy::getContentLibraryPathWithReply(Reply<platform::Ref<platform::String>> reply) {
    return sendWithReply(HelperOperation::GetContentLibraryPathWithReply, {}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::getContentsByPathWithFilePath(platform::Ref<platform::String> filePath, bool isRecursive,
                                                   Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetContentsByPathWithFilePath,
                         {Argument(std::move(filePath)), Argument(isRecursive)}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getAllContentInfoWithReply(Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetAllContentInfoWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::removeAllContentInfoWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::RemoveAllContentInfoWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getAllCategoriesWithReply(Reply<platform::Ref<platform::Array>> reply) {
    return sendWithReply(HelperOperation::GetAllCategoriesWithReply, {}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::getContentInfoByFileIdWithFileId(platform::Ref<platform::Number> fileId,
                                                      platform::Ref<platform::Number> version,
                                                      Reply<platform::Ref<ContentFileInfo>> reply) {
    return sendWithReply(HelperOperation::GetContentInfoByFileIdWithFileId,
                         {Argument(std::move(fileId)), Argument(std::move(version))}, std::move(reply));
}

Expected<void>
HelperProtocolProxy::getAllContentInfoVersionsWithFileId(platform::Ref<platform::Number> fileId,
                                                         Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetAllContentInfoVersionsWithFileId, {Argument(std::move(fileId))},
                         std::move(reply));
}

Expected<void> HelperProtocolProxy::deleteContentInfoByFileIdWithFileId(
    platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version, Reply<bool> reply) {
    return sendWithReply(HelperOperation::DeleteContentInfoByFileIdWithFileId,
                         {Argument(std::move(fileId)), Argument(std::move(version))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::requestToDownloadFileByFileIdWithFileId(
    platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version, Reply<bool> reply) {
    return sendWithReply(HelperOperation::RequestToDownloadFileByFileIdWithFileId,
                         {Argument(std::move(fileId)), Argument(std::move(version))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::requestToDownloadAllFilesWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::RequestToDownloadAllFilesWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getContentFileInfoStateWithFileId(platform::Ref<platform::Number> fileId,
                                                                      platform::Ref<platform::Number> version,
                                                                      Reply<std::int64_t> reply) {
    return sendWithReply(HelperOperation::GetContentFileInfoStateWithFileId,
                         {Argument(std::move(fileId)), Argument(std::move(version))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::getTotalCountWithFilters(
    platform::Ref<platform::Array> filters,
    Reply<platform::Ref<platform::Number>, platform::Ref<platform::Number>, platform::Ref<platform::Number>,
          platform::Ref<platform::Number>>
        reply) {
    return sendWithReply(HelperOperation::GetTotalCountWithFilters, {Argument(std::move(filters))},
                         std::move(reply));
}

Expected<void> HelperProtocolProxy::saveContentInfoWithFileId(platform::Ref<platform::Number> fileId,
                                                              platform::Ref<platform::Number> version) {
    return sendOneWay(HelperOperation::SaveContentInfoWithFileId,
                      {Argument(std::move(fileId)), Argument(std::move(version))});
}

Expected<void>
HelperProtocolProxy::getContentsByPSearchWithSearchText(platform::Ref<platform::String> searchText,
                                                        Reply<platform::Ref<platform::Data>> reply) {
    return sendWithReply(HelperOperation::GetContentsByPSearchWithSearchText,
                         {Argument(std::move(searchText))}, std::move(reply));
}

Expected<void> HelperProtocolProxy::isContentLibrarySupportedWithReply(Reply<bool> reply) {
    return sendWithReply(HelperOperation::IsContentLibrarySupportedWithReply, {}, std::move(reply));
}

Expected<void> HelperProtocolProxy::executeTaskSchedularScriptWithScriptReferenceID(
    platform::Ref<platform::String> scriptReferenceID, platform::Ref<platform::String> script,
    bool reportToServer) {
    return sendOneWay(
        HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID,
        {Argument(std::move(scriptReferenceID)), Argument(std::move(script)), Argument(reportToServer)});
}

} // namespace agent
