// Dispatch of a generic request (operation + decoded arguments) to a HelperProtocol implementation: what a
// service built on HelperProtocol does with each request its listener hands it.
#include "helper_client/helper_protocol_dispatcher.h"

#include "helper_client/reply_values.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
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

platform::Unexpected badArgument(const platform::ipc::RemoteOperation& row, std::size_t index) {
    return platform::makeError("helper.dispatch.argument",
                               "argument " + std::to_string(index) + " of " + row.selector + " is not a " +
                                   platform::ipc::describeValueType(row.arguments[index]));
}

// How a request supplies one parameter of a HelperProtocol method: converted from the request's argument, or,
// for the reply callback (always the last parameter), a callback that hands its values on, as generic
// arguments, to the caller's reply.
template <typename Parameter> struct ParameterSource {
    static bool fill(Parameter& parameter, std::vector<Argument>& arguments, std::size_t index,
                     GenericReply& /*reply*/) {
        return convertInto(parameter, arguments[index]);
    }
};
template <typename... Values> struct ParameterSource<HelperProtocol::Reply<Values...>> {
    static bool fill(HelperProtocol::Reply<Values...>& parameter, std::vector<Argument>& /*arguments*/,
                     std::size_t /*index*/, GenericReply& reply) {
        parameter = [reply = std::move(reply)](Values... values) {
            std::vector<Argument> generic;
            (generic.push_back(toArgument<Values>(std::move(values))), ...);
            reply(std::move(generic));
        };
        return true;
    }
};

// Calls `method` with every parameter filled in order; the first argument that does not convert stops the
// call and is reported.
template <typename... Parameters>
Expected<void> invoke(HelperProtocol& target, Expected<void> (HelperProtocol::*method)(Parameters...),
                      const platform::ipc::RemoteOperation& row, std::vector<Argument>& arguments,
                      GenericReply& reply) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Expected<void> {
        std::tuple<std::decay_t<Parameters>...> values{};
        std::size_t failed = sizeof...(Parameters);
        const bool filled =
            ((ParameterSource<std::decay_t<Parameters>>::fill(std::get<I>(values), arguments, I, reply) ||
              (failed = I, false)) &&
             ...);
        if (!filled) {
            return badArgument(row, failed);
        }
        return (target.*method)(std::move(std::get<I>(values))...);
    }
    (std::index_sequence_for<Parameters...>{});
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
    case HelperOperation::GetSupportInfoWithReply:
        return invoke(target, &HelperProtocol::getSupportInfoWithReply, row, arguments, reply);
    case HelperOperation::GetConfigurationInfoWithReply:
        return invoke(target, &HelperProtocol::getConfigurationInfoWithReply, row, arguments, reply);
    case HelperOperation::GetAgentLogsWithReply:
        return invoke(target, &HelperProtocol::getAgentLogsWithReply, row, arguments, reply);
    case HelperOperation::GetNVMessagesWithReply:
        return invoke(target, &HelperProtocol::getNVMessagesWithReply, row, arguments, reply);
    case HelperOperation::MarkMessageAsReadWithMsg:
        return invoke(target, &HelperProtocol::markMessageAsReadWithMsg, row, arguments, reply);
    case HelperOperation::DeleteMessageWithMsg:
        return invoke(target, &HelperProtocol::deleteMessageWithMsg, row, arguments, reply);
    case HelperOperation::GetRCUnreadMessagesCountWithReply:
        return invoke(target, &HelperProtocol::getRCUnreadMessagesCountWithReply, row, arguments, reply);
    case HelperOperation::GetRCMessagesWithReply:
        return invoke(target, &HelperProtocol::getRCMessagesWithReply, row, arguments, reply);
    case HelperOperation::SendRCMessageWithMsg:
        return invoke(target, &HelperProtocol::sendRCMessageWithMsg, row, arguments, reply);
    case HelperOperation::MarkAllMessageAsRead:
        return invoke(target, &HelperProtocol::markAllMessageAsRead, row, arguments, reply);
    case HelperOperation::DoAuthenticationWithAuthData:
        return invoke(target, &HelperProtocol::doAuthenticationWithAuthData, row, arguments, reply);
    case HelperOperation::AcceptUnverfiedConnectionToNorvaneWithAccept:
        return invoke(target, &HelperProtocol::acceptUnverfiedConnectionToNorvaneWithAccept, row, arguments,
                      reply);
    case HelperOperation::ConnectToNorvane:
        return invoke(target, &HelperProtocol::connectToNorvane, row, arguments, reply);
    case HelperOperation::UnenrollDevice:
        return invoke(target, &HelperProtocol::unenrollDevice, row, arguments, reply);
    case HelperOperation::DisconnectFromNorvane:
        return invoke(target, &HelperProtocol::disconnectFromNorvane, row, arguments, reply);
    case HelperOperation::UploadLogFile:
        return invoke(target, &HelperProtocol::uploadLogFile, row, arguments, reply);
    case HelperOperation::ConnectToDS:
        return invoke(target, &HelperProtocol::connectToDS, row, arguments, reply);
    case HelperOperation::EnrollWithEnrollmentIdWithEnrollId:
        return invoke(target, &HelperProtocol::enrollWithEnrollmentIdWithEnrollId, row, arguments, reply);
    case HelperOperation::EnrollWithServerAddressWithServerAddress:
        return invoke(target, &HelperProtocol::enrollWithServerAddressWithServerAddress, row, arguments,
                      reply);
    case HelperOperation::UpdatePushTokenWithPushToken:
        return invoke(target, &HelperProtocol::updatePushTokenWithPushToken, row, arguments, reply);
    case HelperOperation::DoConnectManually:
        return invoke(target, &HelperProtocol::doConnectManually, row, arguments, reply);
    case HelperOperation::TermAndConditionAcceptedOrRejectedWithIsAccepted:
        return invoke(target, &HelperProtocol::termAndConditionAcceptedOrRejectedWithIsAccepted, row,
                      arguments, reply);
    case HelperOperation::HandleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:
        return invoke(target,
                      &HelperProtocol::handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL,
                      row, arguments, reply);
    case HelperOperation::IsEnrolledWithReply:
        return invoke(target, &HelperProtocol::isEnrolledWithReply, row, arguments, reply);
    case HelperOperation::IsRemoteActiveWithReply:
        return invoke(target, &HelperProtocol::isRemoteActiveWithReply, row, arguments, reply);
    case HelperOperation::UnInstallAgent:
        return invoke(target, &HelperProtocol::unInstallAgent, row, arguments, reply);
    case HelperOperation::RestartCapture:
        return invoke(target, &HelperProtocol::restartCapture, row, arguments, reply);
    case HelperOperation::IsValidEnrollmentIdWithEnrollId:
        return invoke(target, &HelperProtocol::isValidEnrollmentIdWithEnrollId, row, arguments, reply);
    case HelperOperation::GrabScreenShot:
        return invoke(target, &HelperProtocol::grabScreenShot, row, arguments, reply);
    case HelperOperation::KeyBoardInput:
        return invoke(target, &HelperProtocol::keyBoardInput, row, arguments, reply);
    case HelperOperation::MouseInput:
        return invoke(target, &HelperProtocol::mouseInput, row, arguments, reply);
    case HelperOperation::RestartApp:
        return invoke(target, &HelperProtocol::restartApp, row, arguments, reply);
    case HelperOperation::AddLogsForNVLogs:
        return invoke(target, &HelperProtocol::addLogsForNVLogs, row, arguments, reply);
    case HelperOperation::SendAzureDetails:
        return invoke(target, &HelperProtocol::sendAzureDetails, row, arguments, reply);
    case HelperOperation::AddAzureEventLogs:
        return invoke(target, &HelperProtocol::addAzureEventLogs, row, arguments, reply);
    case HelperOperation::SendTaskSchedularTask:
        return invoke(target, &HelperProtocol::sendTaskSchedularTask, row, arguments, reply);
    case HelperOperation::SendTaskforBlockProcess:
        return invoke(target, &HelperProtocol::sendTaskforBlockProcess, row, arguments, reply);
    case HelperOperation::SetDockIconStatusWithDockIconStatus:
        return invoke(target, &HelperProtocol::setDockIconStatusWithDockIconStatus, row, arguments, reply);
    case HelperOperation::GetDockIconStatusWithReply:
        return invoke(target, &HelperProtocol::getDockIconStatusWithReply, row, arguments, reply);
    case HelperOperation::SetMessageNotificationStatusWithNotificaitonStatus:
        return invoke(target, &HelperProtocol::setMessageNotificationStatusWithNotificaitonStatus, row,
                      arguments, reply);
    case HelperOperation::GetMessageNotificationStatusWithReply:
        return invoke(target, &HelperProtocol::getMessageNotificationStatusWithReply, row, arguments, reply);
    case HelperOperation::SetInstalledPackageInfoWithPackageArray:
        return invoke(target, &HelperProtocol::setInstalledPackageInfoWithPackageArray, row, arguments,
                      reply);
    case HelperOperation::SendDeviceLogNotifyMsgToSvrWithLogStr:
        return invoke(target, &HelperProtocol::sendDeviceLogNotifyMsgToSvrWithLogStr, row, arguments, reply);
    case HelperOperation::SaveManagedConfig:
        return invoke(target, &HelperProtocol::saveManagedConfig, row, arguments, reply);
    case HelperOperation::LocationManager:
        return invoke(target, &HelperProtocol::locationManager, row, arguments, reply);
    case HelperOperation::LocationManagerWith_didFailWithError:
        return invoke(target, &HelperProtocol::locationManagerWith_didFailWithError, row, arguments, reply);
    case HelperOperation::DecryptmanageAppConfigDictionaryWithConfigData:
        return invoke(target, &HelperProtocol::decryptmanageAppConfigDictionaryWithConfigData, row, arguments,
                      reply);
    case HelperOperation::RestartAppLaunchNotificaiton:
        return invoke(target, &HelperProtocol::RestartAppLaunchNotificaiton, row, arguments, reply);
    case HelperOperation::GetAppCatalogWithReply:
        return invoke(target, &HelperProtocol::getAppCatalogWithReply, row, arguments, reply);
    case HelperOperation::SendPkgInstallStatusWithDict:
        return invoke(target, &HelperProtocol::sendPkgInstallStatusWithDict, row, arguments, reply);
    case HelperOperation::RunCommandWithCmd:
        return invoke(target, &HelperProtocol::runCommandWithCmd, row, arguments, reply);
    case HelperOperation::InstallFile:
        return invoke(target, &HelperProtocol::installFile, row, arguments, reply);
    case HelperOperation::GetEnrollmentDetail:
        return invoke(target, &HelperProtocol::getEnrollmentDetail, row, arguments, reply);
    case HelperOperation::GetContentLibraryPathWithReply:
        return invoke(target, &HelperProtocol::getContentLibraryPathWithReply, row, arguments, reply);
    case HelperOperation::GetContentsByPathWithFilePath:
        return invoke(target, &HelperProtocol::getContentsByPathWithFilePath, row, arguments, reply);
    case HelperOperation::GetAllContentInfoWithReply:
        return invoke(target, &HelperProtocol::getAllContentInfoWithReply, row, arguments, reply);
    case HelperOperation::RemoveAllContentInfoWithReply:
        return invoke(target, &HelperProtocol::removeAllContentInfoWithReply, row, arguments, reply);
    case HelperOperation::GetAllCategoriesWithReply:
        return invoke(target, &HelperProtocol::getAllCategoriesWithReply, row, arguments, reply);
    case HelperOperation::GetContentInfoByFileIdWithFileId:
        return invoke(target, &HelperProtocol::getContentInfoByFileIdWithFileId, row, arguments, reply);
    case HelperOperation::GetAllContentInfoVersionsWithFileId:
        return invoke(target, &HelperProtocol::getAllContentInfoVersionsWithFileId, row, arguments, reply);
    case HelperOperation::DeleteContentInfoByFileIdWithFileId:
        return invoke(target, &HelperProtocol::deleteContentInfoByFileIdWithFileId, row, arguments, reply);
    case HelperOperation::RequestToDownloadFileByFileIdWithFileId:
        return invoke(target, &HelperProtocol::requestToDownloadFileByFileIdWithFileId, row, arguments,
                      reply);
    case HelperOperation::RequestToDownloadAllFilesWithReply:
        return invoke(target, &HelperProtocol::requestToDownloadAllFilesWithReply, row, arguments, reply);
    case HelperOperation::GetContentFileInfoStateWithFileId:
        return invoke(target, &HelperProtocol::getContentFileInfoStateWithFileId, row, arguments, reply);
    case HelperOperation::GetTotalCountWithFilters:
        return invoke(target, &HelperProtocol::getTotalCountWithFilters, row, arguments, reply);
    case HelperOperation::SaveContentInfoWithFileId:
        return invoke(target, &HelperProtocol::saveContentInfoWithFileId, row, arguments, reply);
    case HelperOperation::GetContentsByPSearchWithSearchText:
        return invoke(target, &HelperProtocol::getContentsByPSearchWithSearchText, row, arguments, reply);
    case HelperOperation::IsContentLibrarySupportedWithReply:
        return invoke(target, &HelperProtocol::isContentLibrarySupportedWithReply, row, arguments, reply);
    case HelperOperation::ExecuteTaskSchedularScriptWithScriptReferenceID:
        return invoke(target, &HelperProtocol::executeTaskSchedularScriptWithScriptReferenceID, row,
                      arguments, reply);
    }
    return platform::makeError("helper.dispatch.operation", "no such operation");
}

} // namespace agent
