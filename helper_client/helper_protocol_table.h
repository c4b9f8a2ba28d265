// HelperProtocol as data: the 69 operations of the agent's privileged helper service, declared once.
#pragma once

#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace agent {

// The interface's name, what a proxy is checked to conform to.
inline constexpr std::string_view kHelperProtocolName = "HelperProtocol";

// The operations in declaration order; the value is the operation's declaration number and its row in
// helperProtocolInterface().operations(). Names are the first part of each selector.
enum class HelperOperation : std::size_t {
    GetSupportInfoWithReply,                      // getSupportInfoWithReply:
    GetConfigurationInfoWithReply,                // getConfigurationInfoWithReply:
    GetAgentLogsWithReply,                        // getAgentLogsWithReply:
    GetNVMessagesWithReply,                       // getNVMessagesWithReply:
    MarkMessageAsReadWithMsg,                     // markMessageAsReadWithMsg:reply:
    DeleteMessageWithMsg,                         // deleteMessageWithMsg:reply:
    GetRCUnreadMessagesCountWithReply,            // getRCUnreadMessagesCountWithReply:
    GetRCMessagesWithReply,                       // getRCMessagesWithReply:
    SendRCMessageWithMsg,                         // sendRCMessageWithMsg:
    MarkAllMessageAsRead,                         // markAllMessageAsRead
    DoAuthenticationWithAuthData,                 // doAuthenticationWithAuthData:
    AcceptUnverfiedConnectionToNorvaneWithAccept, // acceptUnverfiedConnectionToNorvaneWithAccept:
    ConnectToNorvane,                             // connectToNorvane
    UnenrollDevice,                               // unenrollDevice
    DisconnectFromNorvane,                        // disconnectFromNorvane
    UploadLogFile,                                // uploadLogFile
    ConnectToDS,                                  // connectToDS
    EnrollWithEnrollmentIdWithEnrollId,           // enrollWithEnrollmentIdWithEnrollId:
    EnrollWithServerAddressWithServerAddress, // enrollWithServerAddressWithServerAddress:siteName:ruleTag:
    UpdatePushTokenWithPushToken,             // updatePushTokenWithPushToken:
    DoConnectManually,                        // doConnectManually
    TermAndConditionAcceptedOrRejectedWithIsAccepted, // termAndConditionAcceptedOrRejectedWithIsAccepted:
    HandleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL, // handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:
    IsEnrolledWithReply,                                                // isEnrolledWithReply:
    IsRemoteActiveWithReply,                                            // isRemoteActiveWithReply:
    UnInstallAgent,                                                     // unInstallAgent
    RestartCapture,                                                     // restartCapture
    IsValidEnrollmentIdWithEnrollId,                    // isValidEnrollmentIdWithEnrollId:reply:
    GrabScreenShot,                                     // grabScreenShot:
    KeyBoardInput,                                      // keyBoardInput:
    MouseInput,                                         // mouseInput:frame:
    RestartApp,                                         // restartApp
    AddLogsForNVLogs,                                   // addLogsForNVLogs:
    SendAzureDetails,                                   // sendAzureDetails:
    AddAzureEventLogs,                                  // addAzureEventLogs:
    SendTaskSchedularTask,                              // sendTaskSchedularTask:
    SendTaskforBlockProcess,                            // sendTaskforBlockProcess:
    SetDockIconStatusWithDockIconStatus,                // setDockIconStatusWithDockIconStatus:
    GetDockIconStatusWithReply,                         // getDockIconStatusWithReply:
    SetMessageNotificationStatusWithNotificaitonStatus, // setMessageNotificationStatusWithNotificaitonStatus:
    GetMessageNotificationStatusWithReply,              // getMessageNotificationStatusWithReply:
    SetInstalledPackageInfoWithPackageArray,            // setInstalledPackageInfoWithPackageArray:
    SendDeviceLogNotifyMsgToSvrWithLogStr,              // sendDeviceLogNotifyMsgToSvrWithLogStr:
    SaveManagedConfig,                                  // saveManagedConfig:
    LocationManager,                                    // locationManager:
    // NOLINTNEXTLINE(readability-identifier-naming): the selector's own spelling
    LocationManagerWith_didFailWithError,           // locationManagerWith_didFailWithError:
    DecryptmanageAppConfigDictionaryWithConfigData, // decryptmanageAppConfigDictionaryWithConfigData:reply:
    RestartAppLaunchNotificaiton,                   // RestartAppLaunchNotificaiton
    GetAppCatalogWithReply,                         // getAppCatalogWithReply:
    SendPkgInstallStatusWithDict,                   // sendPkgInstallStatusWithDict:
    RunCommandWithCmd,                              // runCommandWithCmd:argts:sudo:appleScript:reply:
    InstallFile,                                    // installFile:argts:sudo:appleScript:reply:
    GetEnrollmentDetail,                            // getEnrollmentDetail:appleScript:reply:
    GetContentLibraryPathWithReply,                 // getContentLibraryPathWithReply:
    GetContentsByPathWithFilePath,                  // getContentsByPathWithFilePath:isRecursive:reply:
    GetAllContentInfoWithReply,                     // getAllContentInfoWithReply:
    RemoveAllContentInfoWithReply,                  // removeAllContentInfoWithReply:
    GetAllCategoriesWithReply,                      // getAllCategoriesWithReply:
    GetContentInfoByFileIdWithFileId,               // getContentInfoByFileIdWithFileId:version:reply:
    GetAllContentInfoVersionsWithFileId,            // getAllContentInfoVersionsWithFileId:reply:
    DeleteContentInfoByFileIdWithFileId,            // deleteContentInfoByFileIdWithFileId:version:reply:
    RequestToDownloadFileByFileIdWithFileId,        // requestToDownloadFileByFileIdWithFileId:version:reply:
    RequestToDownloadAllFilesWithReply,             // requestToDownloadAllFilesWithReply:
    GetContentFileInfoStateWithFileId,              // getContentFileInfoStateWithFileId:version:reply:
    GetTotalCountWithFilters,                       // getTotalCountWithFilters:reply:
    SaveContentInfoWithFileId,                      // saveContentInfoWithFileId:version:
    GetContentsByPSearchWithSearchText,             // getContentsByPSearchWithSearchText:reply:
    IsContentLibrarySupportedWithReply,             // isContentLibrarySupportedWithReply:
    ExecuteTaskSchedularScriptWithScriptReferenceID, // executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:
};

inline constexpr std::size_t kHelperOperationCount = 69;

// The interface description that NSXPCInterface interfaceWithProtocol: would build from HelperProtocol: every
// operation with its selector (letter for letter), argument kinds, reply kinds and whether it is one-way.
// Built once, thread-safely, on first use; never fails (the compiler checks the table).
[[nodiscard]] const std::shared_ptr<const platform::ipc::RemoteInterface>& helperProtocolInterface();

// The operation with exactly this selector (case and colons included), or nothing.
[[nodiscard]] std::optional<HelperOperation> helperOperationForSelector(std::string_view selector);

// The row of one operation.
[[nodiscard]] const platform::ipc::RemoteOperation& helperOperation(HelperOperation operation);

} // namespace agent
