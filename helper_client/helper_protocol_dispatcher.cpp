// Dispatch of a generic request (operation + decoded arguments) to a HelperProtocol implementation: what a
// service built on HelperProtocol does with each request its listener hands it.
#include "helper_client/helper_protocol_dispatcher.h"

#include "helper_client/reply_values.h"

#include <string>
#include <utility>

namespace agent {

using platform::Expected;
using platform::Ref;
using platform::ipc::Argument;
using reply_values::convertInto;

namespace {

template <typename T> Argument toArgument(T value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, platform::ipc::Size>) {
        return Argument(value);
    } else {
        return Argument(Ref<platform::Object>(std::move(value)));
    }
}

// The typed reply callback that hands its values on, as Arguments, to `reply`.
template <typename... Values> HelperProtocol::Reply<Values...> adaptReply(GenericReply reply) {
    return [reply = std::move(reply)](Values... values) {
        std::vector<Argument> generic;
        (generic.push_back(toArgument<Values>(std::move(values))), ...);
        reply(std::move(generic));
    };
}

platform::Unexpected badArgument(const platform::ipc::RemoteOperation& row, std::size_t index) {
    return platform::makeError("helper.dispatch.argument",
                               "argument " + std::to_string(index) + " of " + row.selector + " is not a " +
                                   platform::ipc::describeValueType(row.arguments[index]));
}

} // namespace

Expected<void> dispatchToHelperProtocol(HelperProtocol& target, HelperOperation operation,
                                        std::vector<Argument> arguments, GenericReply reply) {
    const platform::ipc::RemoteOperation& row = helperOperation(operation);
    if (arguments.size() != row.arguments.size()) {
        return platform::makeError("helper.dispatch.count",
                                   row.selector + " takes " + std::to_string(row.arguments.size()) +
                                       " arguments, got " + std::to_string(arguments.size()));
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!platform::ipc::checkArgument(row.arguments[i], arguments[i])) {
            return badArgument(row, i);
        }
    }
    switch (operation) {
    case HelperOperation::GetSupportInfoWithReply: {
        return target.getSupportInfoWithReply(adaptReply<platform::Ref<platform::Object>>(std::move(reply)));
    }
    case HelperOperation::GetConfigurationInfoWithReply: {
        return target.getConfigurationInfoWithReply(
            adaptReply<platform::Ref<platform::Object>>(std::move(reply)));
    }
    case HelperOperation::GetAgentLogsWithReply: {
        return target.getAgentLogsWithReply(adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::GetNVMessagesWithReply: {
        return target.getNVMessagesWithReply(adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::MarkMessageAsReadWithMsg: {
        platform::Ref<platform::Object> msg{};
        if (!convertInto(msg, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.markMessageAsReadWithMsg(std::move(msg), adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::DeleteMessageWithMsg: {
        platform::Ref<platform::Object> msg{};
        if (!convertInto(msg, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.deleteMessageWithMsg(std::move(msg), adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::GetRCUnreadMessagesCountWithReply: {
        return target.getRCUnreadMessagesCountWithReply(adaptReply<std::int64_t>(std::move(reply)));
    }
    case HelperOperation::GetRCMessagesWithReply: {
        return target.getRCMessagesWithReply(adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::SendRCMessageWithMsg: {
        platform::Ref<platform::String> msg{};
        if (!convertInto(msg, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendRCMessageWithMsg(std::move(msg));
    }
    case HelperOperation::MarkAllMessageAsRead: {
        return target.markAllMessageAsRead();
    }
    case HelperOperation::DoAuthenticationWithAuthData: {
        platform::Ref<platform::Object> authData{};
        if (!convertInto(authData, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.doAuthenticationWithAuthData(std::move(authData));
    }
    case HelperOperation::AcceptUnverfiedConnectionToNorvaneWithAccept: {
        bool accept{};
        if (!convertInto(accept, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.acceptUnverfiedConnectionToNorvaneWithAccept(std::move(accept));
    }
    case HelperOperation::ConnectToNorvane: {
        return target.connectToNorvane();
    }
    case HelperOperation::UnenrollDevice: {
        return target.unenrollDevice();
    }
    case HelperOperation::DisconnectFromNorvane: {
        return target.disconnectFromNorvane();
    }
    case HelperOperation::UploadLogFile: {
        return target.uploadLogFile();
    }
    case HelperOperation::ConnectToDS: {
        return target.connectToDS();
    }
    case HelperOperation::EnrollWithEnrollmentIdWithEnrollId: {
        platform::Ref<platform::String> enrollId{};
        if (!convertInto(enrollId, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.enrollWithEnrollmentIdWithEnrollId(std::move(enrollId));
    }
    case HelperOperation::EnrollWithServerAddressWithServerAddress: {
        platform::Ref<platform::String> serverAddress{};
        if (!convertInto(serverAddress, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::String> siteName{};
        if (!convertInto(siteName, arguments[1])) {
            return badArgument(row, 1);
        }
        platform::Ref<platform::String> ruleTag{};
        if (!convertInto(ruleTag, arguments[2])) {
            return badArgument(row, 2);
        }
        return target.enrollWithServerAddressWithServerAddress(std::move(serverAddress), std::move(siteName),
                                                               std::move(ruleTag));
    }
    case HelperOperation::UpdatePushTokenWithPushToken: {
        platform::Ref<platform::String> pushToken{};
        if (!convertInto(pushToken, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.updatePushTokenWithPushToken(std::move(pushToken));
    }
    case HelperOperation::DoConnectManually: {
        return target.doConnectManually();
    }
    case HelperOperation::TermAndConditionAcceptedOrRejectedWithIsAccepted: {
        bool isAccepted{};
        if (!convertInto(isAccepted, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.termAndConditionAcceptedOrRejectedWithIsAccepted(std::move(isAccepted));
    }
    case HelperOperation::HandleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL: {
        platform::Ref<platform::URL> redirectedEnrollmentURL{};
        if (!convertInto(redirectedEnrollmentURL, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL(
            std::move(redirectedEnrollmentURL));
    }
    case HelperOperation::IsEnrolledWithReply: {
        return target.isEnrolledWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::IsRemoteActiveWithReply: {
        return target.isRemoteActiveWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::UnInstallAgent: {
        return target.unInstallAgent();
    }
    case HelperOperation::RestartCapture: {
        return target.restartCapture();
    }
    case HelperOperation::IsValidEnrollmentIdWithEnrollId: {
        platform::Ref<platform::String> enrollId{};
        if (!convertInto(enrollId, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.isValidEnrollmentIdWithEnrollId(std::move(enrollId),
                                                      adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::GrabScreenShot: {
        return target.grabScreenShot(adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::KeyBoardInput: {
        platform::Ref<platform::Dictionary> input{};
        if (!convertInto(input, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.keyBoardInput(std::move(input));
    }
    case HelperOperation::MouseInput: {
        platform::Ref<platform::Dictionary> input{};
        if (!convertInto(input, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::ipc::Size frame{};
        if (!convertInto(frame, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.mouseInput(std::move(input), std::move(frame));
    }
    case HelperOperation::RestartApp: {
        return target.restartApp();
    }
    case HelperOperation::AddLogsForNVLogs: {
        platform::Ref<platform::String> logs{};
        if (!convertInto(logs, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.addLogsForNVLogs(std::move(logs));
    }
    case HelperOperation::SendAzureDetails: {
        platform::Ref<platform::Dictionary> details{};
        if (!convertInto(details, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendAzureDetails(std::move(details));
    }
    case HelperOperation::AddAzureEventLogs: {
        platform::Ref<platform::String> logs{};
        if (!convertInto(logs, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.addAzureEventLogs(std::move(logs));
    }
    case HelperOperation::SendTaskSchedularTask: {
        platform::Ref<platform::Array> tasks{};
        if (!convertInto(tasks, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendTaskSchedularTask(std::move(tasks));
    }
    case HelperOperation::SendTaskforBlockProcess: {
        platform::Ref<platform::Dictionary> process{};
        if (!convertInto(process, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendTaskforBlockProcess(std::move(process));
    }
    case HelperOperation::SetDockIconStatusWithDockIconStatus: {
        std::int32_t dockIconStatus{};
        if (!convertInto(dockIconStatus, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.setDockIconStatusWithDockIconStatus(std::move(dockIconStatus));
    }
    case HelperOperation::GetDockIconStatusWithReply: {
        return target.getDockIconStatusWithReply(adaptReply<std::int32_t>(std::move(reply)));
    }
    case HelperOperation::SetMessageNotificationStatusWithNotificaitonStatus: {
        std::int32_t notificaitonStatus{};
        if (!convertInto(notificaitonStatus, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.setMessageNotificationStatusWithNotificaitonStatus(std::move(notificaitonStatus));
    }
    case HelperOperation::GetMessageNotificationStatusWithReply: {
        return target.getMessageNotificationStatusWithReply(adaptReply<std::int32_t>(std::move(reply)));
    }
    case HelperOperation::SetInstalledPackageInfoWithPackageArray: {
        platform::Ref<platform::Array> packageArray{};
        if (!convertInto(packageArray, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.setInstalledPackageInfoWithPackageArray(std::move(packageArray));
    }
    case HelperOperation::SendDeviceLogNotifyMsgToSvrWithLogStr: {
        platform::Ref<platform::String> logStr{};
        if (!convertInto(logStr, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendDeviceLogNotifyMsgToSvrWithLogStr(std::move(logStr));
    }
    case HelperOperation::SaveManagedConfig: {
        platform::Ref<platform::Dictionary> config{};
        if (!convertInto(config, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.saveManagedConfig(std::move(config));
    }
    case HelperOperation::LocationManager: {
        platform::Ref<platform::Array> locations{};
        if (!convertInto(locations, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.locationManager(std::move(locations));
    }
    case HelperOperation::LocationManagerWith_didFailWithError: {
        platform::Ref<platform::String> error{};
        if (!convertInto(error, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.locationManagerWith_didFailWithError(std::move(error));
    }
    case HelperOperation::DecryptmanageAppConfigDictionaryWithConfigData: {
        platform::Ref<platform::Dictionary> configData{};
        if (!convertInto(configData, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.decryptmanageAppConfigDictionaryWithConfigData(
            std::move(configData), adaptReply<platform::Ref<platform::Dictionary>>(std::move(reply)));
    }
    case HelperOperation::RestartAppLaunchNotificaiton: {
        return target.RestartAppLaunchNotificaiton();
    }
    case HelperOperation::GetAppCatalogWithReply: {
        return target.getAppCatalogWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::SendPkgInstallStatusWithDict: {
        platform::Ref<platform::Dictionary> dict{};
        if (!convertInto(dict, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.sendPkgInstallStatusWithDict(std::move(dict));
    }
    case HelperOperation::RunCommandWithCmd: {
        platform::Ref<platform::String> cmd{};
        if (!convertInto(cmd, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Array> argts{};
        if (!convertInto(argts, arguments[1])) {
            return badArgument(row, 1);
        }
        bool sudo{};
        if (!convertInto(sudo, arguments[2])) {
            return badArgument(row, 2);
        }
        bool appleScript{};
        if (!convertInto(appleScript, arguments[3])) {
            return badArgument(row, 3);
        }
        return target.runCommandWithCmd(std::move(cmd), std::move(argts), std::move(sudo),
                                        std::move(appleScript),
                                        adaptReply<platform::Ref<platform::String>>(std::move(reply)));
    }
    case HelperOperation::InstallFile: {
        platform::Ref<platform::URL> file{};
        if (!convertInto(file, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Array> argts{};
        if (!convertInto(argts, arguments[1])) {
            return badArgument(row, 1);
        }
        bool sudo{};
        if (!convertInto(sudo, arguments[2])) {
            return badArgument(row, 2);
        }
        bool appleScript{};
        if (!convertInto(appleScript, arguments[3])) {
            return badArgument(row, 3);
        }
        return target.installFile(std::move(file), std::move(argts), std::move(sudo), std::move(appleScript),
                                  adaptReply<platform::Ref<platform::String>>(std::move(reply)));
    }
    case HelperOperation::GetEnrollmentDetail: {
        bool detail{};
        if (!convertInto(detail, arguments[0])) {
            return badArgument(row, 0);
        }
        bool appleScript{};
        if (!convertInto(appleScript, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.getEnrollmentDetail(
            std::move(detail), std::move(appleScript),
            adaptReply<platform::Ref<platform::String>, platform::Ref<platform::String>>(std::move(reply)));
    }
    case HelperOperation::GetContentLibraryPathWithReply: {
        return target.getContentLibraryPathWithReply(
            adaptReply<platform::Ref<platform::String>>(std::move(reply)));
    }
    case HelperOperation::GetContentsByPathWithFilePath: {
        platform::Ref<platform::String> filePath{};
        if (!convertInto(filePath, arguments[0])) {
            return badArgument(row, 0);
        }
        bool isRecursive{};
        if (!convertInto(isRecursive, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.getContentsByPathWithFilePath(
            std::move(filePath), std::move(isRecursive),
            adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::GetAllContentInfoWithReply: {
        return target.getAllContentInfoWithReply(adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::RemoveAllContentInfoWithReply: {
        return target.removeAllContentInfoWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::GetAllCategoriesWithReply: {
        return target.getAllCategoriesWithReply(adaptReply<platform::Ref<platform::Array>>(std::move(reply)));
    }
    case HelperOperation::GetContentInfoByFileIdWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Number> version{};
        if (!convertInto(version, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.getContentInfoByFileIdWithFileId(
            std::move(fileId), std::move(version),
            adaptReply<platform::Ref<platform::Object>>(std::move(reply)));
    }
    case HelperOperation::GetAllContentInfoVersionsWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.getAllContentInfoVersionsWithFileId(
            std::move(fileId), adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::DeleteContentInfoByFileIdWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Number> version{};
        if (!convertInto(version, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.deleteContentInfoByFileIdWithFileId(std::move(fileId), std::move(version),
                                                          adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::RequestToDownloadFileByFileIdWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Number> version{};
        if (!convertInto(version, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.requestToDownloadFileByFileIdWithFileId(std::move(fileId), std::move(version),
                                                              adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::RequestToDownloadAllFilesWithReply: {
        return target.requestToDownloadAllFilesWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::GetContentFileInfoStateWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Number> version{};
        if (!convertInto(version, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.getContentFileInfoStateWithFileId(std::move(fileId), std::move(version),
                                                        adaptReply<std::int64_t>(std::move(reply)));
    }
    case HelperOperation::GetTotalCountWithFilters: {
        platform::Ref<platform::Array> filters{};
        if (!convertInto(filters, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.getTotalCountWithFilters(
            std::move(filters),
            adaptReply<platform::Ref<platform::Number>, platform::Ref<platform::Number>,
                       platform::Ref<platform::Number>, platform::Ref<platform::Number>>(std::move(reply)));
    }
    case HelperOperation::SaveContentInfoWithFileId: {
        platform::Ref<platform::Number> fileId{};
        if (!convertInto(fileId, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::Number> version{};
        if (!convertInto(version, arguments[1])) {
            return badArgument(row, 1);
        }
        return target.saveContentInfoWithFileId(std::move(fileId), std::move(version));
    }
    case HelperOperation::GetContentsByPSearchWithSearchText: {
        platform::Ref<platform::String> searchText{};
        if (!convertInto(searchText, arguments[0])) {
            return badArgument(row, 0);
        }
        return target.getContentsByPSearchWithSearchText(
            std::move(searchText), adaptReply<platform::Ref<platform::Data>>(std::move(reply)));
    }
    case HelperOperation::IsContentLibrarySupportedWithReply: {
        return target.isContentLibrarySupportedWithReply(adaptReply<bool>(std::move(reply)));
    }
    case HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID: {
        platform::Ref<platform::String> scriptReferenceID{};
        if (!convertInto(scriptReferenceID, arguments[0])) {
            return badArgument(row, 0);
        }
        platform::Ref<platform::String> script{};
        if (!convertInto(script, arguments[1])) {
            return badArgument(row, 1);
        }
        bool reportToServer{};
        if (!convertInto(reportToServer, arguments[2])) {
            return badArgument(row, 2);
        }
        return target.executeTaskSchedularScriptWithScriptReferenceID(
            std::move(scriptReferenceID), std::move(script), std::move(reportToServer));
    }
    }
    return platform::makeError("helper.dispatch.operation", "no such operation");
}

} // namespace agent
