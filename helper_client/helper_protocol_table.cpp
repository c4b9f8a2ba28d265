// The HelperProtocol table: selector, argument kinds, reply kinds and one-way flag of each operation, in
// declaration order. The proxy, the reference service, the tests and docs/helper-protocol.md all read this.
#include "helper_client/helper_protocol_table.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {
namespace {

using platform::ipc::RemoteInterface;
using platform::ipc::RemoteOperation;
using platform::ipc::ValueType;

// The rows are built in place: a braced list of RemoteOperations would be copied element by element, and this
// table is built in every run of the helper.
class TableBuilder {
public:
    TableBuilder() { m_rows.reserve(kHelperOperationCount); }

    void oneWay(std::string_view selector, std::initializer_list<ValueType> arguments) {
        m_rows.push_back(RemoteOperation{std::string(selector), arguments, {}, true});
    }
    void withReply(std::string_view selector, std::initializer_list<ValueType> arguments,
                   std::initializer_list<ValueType> replies) {
        m_rows.push_back(RemoteOperation{std::string(selector), arguments, replies, false});
    }

    [[nodiscard]] std::vector<RemoteOperation> take() { return std::move(m_rows); }

private:
    std::vector<RemoteOperation> m_rows;
};

std::vector<RemoteOperation> operations() {
    TableBuilder table;
    table.withReply("getSupportInfoWithReply:", {}, {ValueType::record("SupportInfo")});             // 0
    table.withReply("getConfigurationInfoWithReply:", {}, {ValueType::record("ConfigurationInfo")}); // 1
    table.withReply("getAgentLogsWithReply:", {}, {ValueType::data()});                              // 2
    table.withReply("getNVMessagesWithReply:", {}, {ValueType::data()});                             // 3
    table.withReply("markMessageAsReadWithMsg:reply:", {ValueType::record("NVMessage")},
                    {ValueType::boolean()}); // 4
    table.withReply("deleteMessageWithMsg:reply:", {ValueType::record("NVMessage")},
                    {ValueType::boolean()});                                               // 5
    table.withReply("getRCUnreadMessagesCountWithReply:", {}, {ValueType::int64()});       // 6
    table.withReply("getRCMessagesWithReply:", {}, {ValueType::data()});                   // 7
    table.oneWay("sendRCMessageWithMsg:", {ValueType::string()});                          // 8
    table.oneWay("markAllMessageAsRead", {});                                              // 9
    table.oneWay("doAuthenticationWithAuthData:", {ValueType::record("AuthData")});        // 10
    table.oneWay("acceptUnverfiedConnectionToNorvaneWithAccept:", {ValueType::boolean()}); // 11
    table.oneWay("connectToNorvane", {});                                                  // 12
    table.oneWay("unenrollDevice", {});                                                    // 13
    table.oneWay("disconnectFromNorvane", {});                                             // 14
    table.oneWay("uploadLogFile", {});                                                     // 15
    table.oneWay("connectToDS", {});                                                       // 16
    table.oneWay("enrollWithEnrollmentIdWithEnrollId:", {ValueType::string()});            // 17
    table.oneWay("enrollWithServerAddressWithServerAddress:siteName:ruleTag:",
                 {ValueType::string(), ValueType::string(), ValueType::string()});             // 18
    table.oneWay("updatePushTokenWithPushToken:", {ValueType::string()});                      // 19
    table.oneWay("doConnectManually", {});                                                     // 20
    table.oneWay("termAndConditionAcceptedOrRejectedWithIsAccepted:", {ValueType::boolean()}); // 21
    table.oneWay("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:",
                 {ValueType::url()});                                        // 22
    table.withReply("isEnrolledWithReply:", {}, {ValueType::boolean()});     // 23
    table.withReply("isRemoteActiveWithReply:", {}, {ValueType::boolean()}); // 24
    table.oneWay("unInstallAgent", {});                                      // 25
    table.oneWay("restartCapture", {});                                      // 26
    table.withReply("isValidEnrollmentIdWithEnrollId:reply:", {ValueType::string()},
                    {ValueType::boolean()});                                                   // 27
    table.withReply("grabScreenShot:", {}, {ValueType::image()});                              // 28
    table.oneWay("keyBoardInput:", {ValueType::dictionary()});                                 // 29
    table.oneWay("mouseInput:frame:", {ValueType::dictionary(), ValueType::size()});           // 30
    table.oneWay("restartApp", {});                                                            // 31
    table.oneWay("addLogsForNVLogs:", {ValueType::string()});                                  // 32
    table.oneWay("sendAzureDetails:", {ValueType::dictionary()});                              // 33
    table.oneWay("addAzureEventLogs:", {ValueType::string()});                                 // 34
    table.oneWay("sendTaskSchedularTask:", {ValueType::array()});                              // 35
    table.oneWay("sendTaskforBlockProcess:", {ValueType::dictionary()});                       // 36
    table.oneWay("setDockIconStatusWithDockIconStatus:", {ValueType::int32()});                // 37
    table.withReply("getDockIconStatusWithReply:", {}, {ValueType::int32()});                  // 38
    table.oneWay("setMessageNotificationStatusWithNotificaitonStatus:", {ValueType::int32()}); // 39
    table.withReply("getMessageNotificationStatusWithReply:", {}, {ValueType::int32()});       // 40
    table.oneWay("setInstalledPackageInfoWithPackageArray:", {ValueType::array()});            // 41
    table.oneWay("sendDeviceLogNotifyMsgToSvrWithLogStr:", {ValueType::string()});             // 42
    table.oneWay("saveManagedConfig:", {ValueType::dictionary()});                             // 43
    table.oneWay("locationManager:", {ValueType::array()});                                    // 44
    table.oneWay("locationManagerWith_didFailWithError:", {ValueType::string()});              // 45
    table.withReply("decryptmanageAppConfigDictionaryWithConfigData:reply:", {ValueType::dictionary()},
                    {ValueType::dictionary()});                               // 46
    table.oneWay("RestartAppLaunchNotificaiton", {});                         // 47
    table.withReply("getAppCatalogWithReply:", {}, {ValueType::boolean()});   // 48
    table.oneWay("sendPkgInstallStatusWithDict:", {ValueType::dictionary()}); // 49
    table.withReply("runCommandWithCmd:argts:sudo:appleScript:reply:",
                    {ValueType::string(), ValueType::array(), ValueType::boolean(), ValueType::boolean()},
                    {ValueType::string()}); // 50
    table.withReply("installFile:argts:sudo:appleScript:reply:",
                    {ValueType::url(), ValueType::array(), ValueType::boolean(), ValueType::boolean()},
                    {ValueType::string()}); // 51
    table.withReply("getEnrollmentDetail:appleScript:reply:", {ValueType::boolean(), ValueType::boolean()},
                    {ValueType::string(), ValueType::string()});                   // 52
    table.withReply("getContentLibraryPathWithReply:", {}, {ValueType::string()}); // 53
    table.withReply("getContentsByPathWithFilePath:isRecursive:reply:",
                    {ValueType::string(), ValueType::boolean()}, {ValueType::data()}); // 54
    table.withReply("getAllContentInfoWithReply:", {}, {ValueType::data()});           // 55
    table.withReply("removeAllContentInfoWithReply:", {}, {ValueType::boolean()});     // 56
    table.withReply("getAllCategoriesWithReply:", {}, {ValueType::array()});           // 57
    table.withReply("getContentInfoByFileIdWithFileId:version:reply:",
                    {ValueType::number(), ValueType::number()}, {ValueType::record("ContentFileInfo")}); // 58
    table.withReply("getAllContentInfoVersionsWithFileId:reply:", {ValueType::number()},
                    {ValueType::data()}); // 59
    table.withReply("deleteContentInfoByFileIdWithFileId:version:reply:",
                    {ValueType::number(), ValueType::number()}, {ValueType::boolean()}); // 60
    table.withReply("requestToDownloadFileByFileIdWithFileId:version:reply:",
                    {ValueType::number(), ValueType::number()}, {ValueType::boolean()}); // 61
    table.withReply("requestToDownloadAllFilesWithReply:", {}, {ValueType::boolean()});  // 62
    table.withReply("getContentFileInfoStateWithFileId:version:reply:",
                    {ValueType::number(), ValueType::number()}, {ValueType::int64()}); // 63
    table.withReply(
        "getTotalCountWithFilters:reply:", {ValueType::array()},
        {ValueType::number(), ValueType::number(), ValueType::number(), ValueType::number()});      // 64
    table.oneWay("saveContentInfoWithFileId:version:", {ValueType::number(), ValueType::number()}); // 65
    table.withReply("getContentsByPSearchWithSearchText:reply:", {ValueType::string()},
                    {ValueType::data()});                                               // 66
    table.withReply("isContentLibrarySupportedWithReply:", {}, {ValueType::boolean()}); // 67
    table.oneWay("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
                 {ValueType::string(), ValueType::string(), ValueType::boolean()}); // 68
    return table.take();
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
