// The HelperProtocol table: selector, argument kinds, reply kinds and one-way flag of each operation, in
// declaration order. The proxy, the reference service, the tests and docs/helper-protocol.md all read this.
#include "helper_client/helper_protocol_table.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace agent {
namespace {

using platform::ipc::RemoteInterface;
using platform::ipc::RemoteOperation;
using platform::ipc::ValueType;

RemoteOperation oneWay(std::string selector, std::vector<ValueType> arguments) {
    return RemoteOperation{std::move(selector), std::move(arguments), {}, true};
}

RemoteOperation withReply(std::string selector, std::vector<ValueType> arguments,
                          std::vector<ValueType> replies) {
    return RemoteOperation{std::move(selector), std::move(arguments), std::move(replies), false};
}

std::vector<RemoteOperation> operations() {
    return {
        withReply("getSupportInfoWithReply:", {}, {ValueType::record("SupportInfo")}),             // 0
        withReply("getConfigurationInfoWithReply:", {}, {ValueType::record("ConfigurationInfo")}), // 1
        withReply("getAgentLogsWithReply:", {}, {ValueType::data()}),                              // 2
        withReply("getNVMessagesWithReply:", {}, {ValueType::data()}),                             // 3
        withReply("markMessageAsReadWithMsg:reply:", {ValueType::record("NVMessage")},
                  {ValueType::boolean()}), // 4
        withReply("deleteMessageWithMsg:reply:", {ValueType::record("NVMessage")},
                  {ValueType::boolean()}),                                               // 5
        withReply("getRCUnreadMessagesCountWithReply:", {}, {ValueType::int64()}),       // 6
        withReply("getRCMessagesWithReply:", {}, {ValueType::data()}),                   // 7
        oneWay("sendRCMessageWithMsg:", {ValueType::string()}),                          // 8
        oneWay("markAllMessageAsRead", {}),                                              // 9
        oneWay("doAuthenticationWithAuthData:", {ValueType::record("AuthData")}),        // 10
        oneWay("acceptUnverfiedConnectionToNorvaneWithAccept:", {ValueType::boolean()}), // 11
        oneWay("connectToNorvane", {}),                                                  // 12
        oneWay("unenrollDevice", {}),                                                    // 13
        oneWay("disconnectFromNorvane", {}),                                             // 14
        oneWay("uploadLogFile", {}),                                                     // 15
        oneWay("connectToDS", {}),                                                       // 16
        oneWay("enrollWithEnrollmentIdWithEnrollId:", {ValueType::string()}),            // 17
        oneWay("enrollWithServerAddressWithServerAddress:siteName:ruleTag:",
               {ValueType::string(), ValueType::string(), ValueType::string()}),             // 18
        oneWay("updatePushTokenWithPushToken:", {ValueType::string()}),                      // 19
        oneWay("doConnectManually", {}),                                                     // 20
        oneWay("termAndConditionAcceptedOrRejectedWithIsAccepted:", {ValueType::boolean()}), // 21
        oneWay("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:",
               {ValueType::url()}),                                        // 22
        withReply("isEnrolledWithReply:", {}, {ValueType::boolean()}),     // 23
        withReply("isRemoteActiveWithReply:", {}, {ValueType::boolean()}), // 24
        oneWay("unInstallAgent", {}),                                      // 25
        oneWay("restartCapture", {}),                                      // 26
        withReply("isValidEnrollmentIdWithEnrollId:reply:", {ValueType::string()},
                  {ValueType::boolean()}),                                                   // 27
        withReply("grabScreenShot:", {}, {ValueType::image()}),                              // 28
        oneWay("keyBoardInput:", {ValueType::dictionary()}),                                 // 29
        oneWay("mouseInput:frame:", {ValueType::dictionary(), ValueType::size()}),           // 30
        oneWay("restartApp", {}),                                                            // 31
        oneWay("addLogsForNVLogs:", {ValueType::string()}),                                  // 32
        oneWay("sendAzureDetails:", {ValueType::dictionary()}),                              // 33
        oneWay("addAzureEventLogs:", {ValueType::string()}),                                 // 34
        oneWay("sendTaskSchedularTask:", {ValueType::array()}),                              // 35
        oneWay("sendTaskforBlockProcess:", {ValueType::dictionary()}),                       // 36
        oneWay("setDockIconStatusWithDockIconStatus:", {ValueType::int32()}),                // 37
        withReply("getDockIconStatusWithReply:", {}, {ValueType::int32()}),                  // 38
        oneWay("setMessageNotificationStatusWithNotificaitonStatus:", {ValueType::int32()}), // 39
        withReply("getMessageNotificationStatusWithReply:", {}, {ValueType::int32()}),       // 40
        oneWay("setInstalledPackageInfoWithPackageArray:", {ValueType::array()}),            // 41
        oneWay("sendDeviceLogNotifyMsgToSvrWithLogStr:", {ValueType::string()}),             // 42
        oneWay("saveManagedConfig:", {ValueType::dictionary()}),                             // 43
        oneWay("locationManager:", {ValueType::array()}),                                    // 44
        oneWay("locationManagerWith_didFailWithError:", {ValueType::string()}),              // 45
        withReply("decryptmanageAppConfigDictionaryWithConfigData:reply:", {ValueType::dictionary()},
                  {ValueType::dictionary()}),                               // 46
        oneWay("RestartAppLaunchNotificaiton", {}),                         // 47
        withReply("getAppCatalogWithReply:", {}, {ValueType::boolean()}),   // 48
        oneWay("sendPkgInstallStatusWithDict:", {ValueType::dictionary()}), // 49
        withReply("runCommandWithCmd:argts:sudo:appleScript:reply:",
                  {ValueType::string(), ValueType::array(), ValueType::boolean(), ValueType::boolean()},
                  {ValueType::string()}), // 50
        withReply("installFile:argts:sudo:appleScript:reply:",
                  {ValueType::url(), ValueType::array(), ValueType::boolean(), ValueType::boolean()},
                  {ValueType::string()}), // 51
        withReply("getEnrollmentDetail:appleScript:reply:", {ValueType::boolean(), ValueType::boolean()},
                  {ValueType::string(), ValueType::string()}),                   // 52
        withReply("getContentLibraryPathWithReply:", {}, {ValueType::string()}), // 53
        withReply("getContentsByPathWithFilePath:isRecursive:reply:",
                  {ValueType::string(), ValueType::boolean()}, {ValueType::data()}), // 54
        withReply("getAllContentInfoWithReply:", {}, {ValueType::data()}),           // 55
        withReply("removeAllContentInfoWithReply:", {}, {ValueType::boolean()}),     // 56
        withReply("getAllCategoriesWithReply:", {}, {ValueType::array()}),           // 57
        withReply("getContentInfoByFileIdWithFileId:version:reply:",
                  {ValueType::number(), ValueType::number()}, {ValueType::record("ContentFileInfo")}), // 58
        withReply("getAllContentInfoVersionsWithFileId:reply:", {ValueType::number()},
                  {ValueType::data()}), // 59
        withReply("deleteContentInfoByFileIdWithFileId:version:reply:",
                  {ValueType::number(), ValueType::number()}, {ValueType::boolean()}), // 60
        withReply("requestToDownloadFileByFileIdWithFileId:version:reply:",
                  {ValueType::number(), ValueType::number()}, {ValueType::boolean()}), // 61
        withReply("requestToDownloadAllFilesWithReply:", {}, {ValueType::boolean()}),  // 62
        withReply("getContentFileInfoStateWithFileId:version:reply:",
                  {ValueType::number(), ValueType::number()}, {ValueType::int64()}), // 63
        withReply("getTotalCountWithFilters:reply:", {ValueType::array()},
                  {ValueType::number(), ValueType::number(), ValueType::number(), ValueType::number()}), // 64
        oneWay("saveContentInfoWithFileId:version:", {ValueType::number(), ValueType::number()}),        // 65
        withReply("getContentsByPSearchWithSearchText:reply:", {ValueType::string()},
                  {ValueType::data()}),                                               // 66
        withReply("isContentLibrarySupportedWithReply:", {}, {ValueType::boolean()}), // 67
        oneWay("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
               {ValueType::string(), ValueType::string(), ValueType::boolean()}), // 68
    };
}

std::shared_ptr<const RemoteInterface> buildInterface() {
    platform::Expected<RemoteInterface> made =
        RemoteInterface::create(std::string(kHelperProtocolName), operations());
    // The table is a constant of this program: a row the platform refuses is a programming error that the
    // tests catch, not a condition to recover from at run time.
    if (!made) {
        std::abort();
    }
    return std::make_shared<const RemoteInterface>(std::move(made).value());
}

} // namespace

const std::shared_ptr<const RemoteInterface>& helperProtocolInterface() {
    static const std::shared_ptr<const RemoteInterface> interface = buildInterface();
    return interface;
}

const RemoteOperation& helperOperation(HelperOperation operation) {
    return helperProtocolInterface()->operations()[static_cast<std::size_t>(operation)];
}

std::optional<HelperOperation> helperOperationForSelector(std::string_view selector) {
    const std::vector<RemoteOperation>& rows = helperProtocolInterface()->operations();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].selector == selector) {
            return static_cast<HelperOperation>(i);
        }
    }
    return std::nullopt;
}

} // namespace agent
