// The HelperProtocol table: selector, argument kinds, reply kinds and one-way flag of each operation, in
// declaration order. The proxy, the reference service, the tests and docs/helper-protocol.md all read this.
#include "helper_client/helper_protocol_table.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace agent {
namespace {

using platform::ipc::RemoteInterface;
using platform::ipc::RemoteOperation;

using platform::ipc::StaticInterface;
using platform::ipc::StaticOperation;
using platform::ipc::StaticValueType;
using platform::ipc::ValueKind;

// The value kinds, spelled as the rows use them.
struct Kind {
    static constexpr StaticValueType string() { return {ValueKind::String, {}}; }
    static constexpr StaticValueType boolean() { return {ValueKind::Boolean, {}}; }
    static constexpr StaticValueType int32() { return {ValueKind::Int32, {}}; }
    static constexpr StaticValueType int64() { return {ValueKind::Int64, {}}; }
    static constexpr StaticValueType number() { return {ValueKind::Number, {}}; }
    static constexpr StaticValueType array() { return {ValueKind::Array, {}}; }
    static constexpr StaticValueType dictionary() { return {ValueKind::Dictionary, {}}; }
    static constexpr StaticValueType url() { return {ValueKind::URL, {}}; }
    static constexpr StaticValueType image() { return {ValueKind::Image, {}}; }
    static constexpr StaticValueType data() { return {ValueKind::Data, {}}; }
    static constexpr StaticValueType size() { return {ValueKind::Size, {}}; }
    static constexpr StaticValueType record(std::string_view className) {
        return {ValueKind::Record, className};
    }
};

constexpr StaticOperation oneWay(std::string_view selector,
                                 std::initializer_list<StaticValueType> arguments) {
    return StaticOperation::make(selector, arguments, {}, true);
}

constexpr StaticOperation withReply(std::string_view selector,
                                    std::initializer_list<StaticValueType> arguments,
                                    std::initializer_list<StaticValueType> replies) {
    return StaticOperation::make(selector, arguments, replies, false);
}

// The table is a constant: the compiler checks it by the rules RemoteInterface::create applies (a row those
// rules refuse does not build), so a run of the helper only copies it into the interface.
constexpr StaticInterface<kHelperOperationCount> kHelperProtocol(
    kHelperProtocolName,
    {{
        withReply("getSupportInfoWithReply:", {}, {Kind::record("SupportInfo")}),                     // 0
        withReply("getConfigurationInfoWithReply:", {}, {Kind::record("ConfigurationInfo")}),         // 1
        withReply("getAgentLogsWithReply:", {}, {Kind::data()}),                                      // 2
        withReply("getNVMessagesWithReply:", {}, {Kind::data()}),                                     // 3
        withReply("markMessageAsReadWithMsg:reply:", {Kind::record("NVMessage")}, {Kind::boolean()}), // 4
        withReply("deleteMessageWithMsg:reply:", {Kind::record("NVMessage")}, {Kind::boolean()}),     // 5
        withReply("getRCUnreadMessagesCountWithReply:", {}, {Kind::int64()}),                         // 6
        withReply("getRCMessagesWithReply:", {}, {Kind::data()}),                                     // 7
        oneWay("sendRCMessageWithMsg:", {Kind::string()}),                                            // 8
        oneWay("markAllMessageAsRead", {}),                                                           // 9
        oneWay("doAuthenticationWithAuthData:", {Kind::record("AuthData")}),                          // 10
        oneWay("acceptUnverfiedConnectionToNorvaneWithAccept:", {Kind::boolean()}),                   // 11
        oneWay("connectToNorvane", {}),                                                               // 12
        oneWay("unenrollDevice", {}),                                                                 // 13
        oneWay("disconnectFromNorvane", {}),                                                          // 14
        oneWay("uploadLogFile", {}),                                                                  // 15
        oneWay("connectToDS", {}),                                                                    // 16
        oneWay("enrollWithEnrollmentIdWithEnrollId:", {Kind::string()}),                              // 17
        oneWay("enrollWithServerAddressWithServerAddress:siteName:ruleTag:",
               {Kind::string(), Kind::string(), Kind::string()}),                                     // 18
        oneWay("updatePushTokenWithPushToken:", {Kind::string()}),                                    // 19
        oneWay("doConnectManually", {}),                                                              // 20
        oneWay("termAndConditionAcceptedOrRejectedWithIsAccepted:", {Kind::boolean()}),               // 21
        oneWay("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:", {Kind::url()}), // 22
        withReply("isEnrolledWithReply:", {}, {Kind::boolean()}),                                     // 23
        withReply("isRemoteActiveWithReply:", {}, {Kind::boolean()}),                                 // 24
        oneWay("unInstallAgent", {}),                                                                 // 25
        oneWay("restartCapture", {}),                                                                 // 26
        withReply("isValidEnrollmentIdWithEnrollId:reply:", {Kind::string()}, {Kind::boolean()}),     // 27
        withReply("grabScreenShot:", {}, {Kind::image()}),                                            // 28
        oneWay("keyBoardInput:", {Kind::dictionary()}),                                               // 29
        oneWay("mouseInput:frame:", {Kind::dictionary(), Kind::size()}),                              // 30
        oneWay("restartApp", {}),                                                                     // 31
        oneWay("addLogsForNVLogs:", {Kind::string()}),                                                // 32
        oneWay("sendAzureDetails:", {Kind::dictionary()}),                                            // 33
        oneWay("addAzureEventLogs:", {Kind::string()}),                                               // 34
        oneWay("sendTaskSchedularTask:", {Kind::array()}),                                            // 35
        oneWay("sendTaskforBlockProcess:", {Kind::dictionary()}),                                     // 36
        oneWay("setDockIconStatusWithDockIconStatus:", {Kind::int32()}),                              // 37
        withReply("getDockIconStatusWithReply:", {}, {Kind::int32()}),                                // 38
        oneWay("setMessageNotificationStatusWithNotificaitonStatus:", {Kind::int32()}),               // 39
        withReply("getMessageNotificationStatusWithReply:", {}, {Kind::int32()}),                     // 40
        oneWay("setInstalledPackageInfoWithPackageArray:", {Kind::array()}),                          // 41
        oneWay("sendDeviceLogNotifyMsgToSvrWithLogStr:", {Kind::string()}),                           // 42
        oneWay("saveManagedConfig:", {Kind::dictionary()}),                                           // 43
        oneWay("locationManager:", {Kind::array()}),                                                  // 44
        oneWay("locationManagerWith_didFailWithError:", {Kind::string()}),                            // 45
        withReply("decryptmanageAppConfigDictionaryWithConfigData:reply:", {Kind::dictionary()},
                  {Kind::dictionary()}),                               // 46
        oneWay("RestartAppLaunchNotificaiton", {}),                    // 47
        withReply("getAppCatalogWithReply:", {}, {Kind::boolean()}),   // 48
        oneWay("sendPkgInstallStatusWithDict:", {Kind::dictionary()}), // 49
        withReply("runCommandWithCmd:argts:sudo:appleScript:reply:",
                  {Kind::string(), Kind::array(), Kind::boolean(), Kind::boolean()}, {Kind::string()}), // 50
        withReply("installFile:argts:sudo:appleScript:reply:",
                  {Kind::url(), Kind::array(), Kind::boolean(), Kind::boolean()}, {Kind::string()}), // 51
        withReply("getEnrollmentDetail:appleScript:reply:", {Kind::boolean(), Kind::boolean()},
                  {Kind::string(), Kind::string()}),                        // 52
        withReply("getContentLibraryPathWithReply:", {}, {Kind::string()}), // 53
        withReply("getContentsByPathWithFilePath:isRecursive:reply:", {Kind::string(), Kind::boolean()},
                  {Kind::data()}),                                          // 54
        withReply("getAllContentInfoWithReply:", {}, {Kind::data()}),       // 55
        withReply("removeAllContentInfoWithReply:", {}, {Kind::boolean()}), // 56
        withReply("getAllCategoriesWithReply:", {}, {Kind::array()}),       // 57
        withReply("getContentInfoByFileIdWithFileId:version:reply:", {Kind::number(), Kind::number()},
                  {Kind::record("ContentFileInfo")}),                                              // 58
        withReply("getAllContentInfoVersionsWithFileId:reply:", {Kind::number()}, {Kind::data()}), // 59
        withReply("deleteContentInfoByFileIdWithFileId:version:reply:", {Kind::number(), Kind::number()},
                  {Kind::boolean()}), // 60
        withReply("requestToDownloadFileByFileIdWithFileId:version:reply:", {Kind::number(), Kind::number()},
                  {Kind::boolean()}),                                            // 61
        withReply("requestToDownloadAllFilesWithReply:", {}, {Kind::boolean()}), // 62
        withReply("getContentFileInfoStateWithFileId:version:reply:", {Kind::number(), Kind::number()},
                  {Kind::int64()}), // 63
        withReply("getTotalCountWithFilters:reply:", {Kind::array()},
                  {Kind::number(), Kind::number(), Kind::number(), Kind::number()}),              // 64
        oneWay("saveContentInfoWithFileId:version:", {Kind::number(), Kind::number()}),           // 65
        withReply("getContentsByPSearchWithSearchText:reply:", {Kind::string()}, {Kind::data()}), // 66
        withReply("isContentLibrarySupportedWithReply:", {}, {Kind::boolean()}),                  // 67
        oneWay("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
               {Kind::string(), Kind::string(), Kind::boolean()}), // 68
    }});

std::shared_ptr<const RemoteInterface> buildInterface() {
    return std::make_shared<const RemoteInterface>(RemoteInterface::create(kHelperProtocol));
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
