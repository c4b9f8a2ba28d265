// The 69 operations of HelperProtocol, each once, in declaration order: the only place an operation is
// written. Everything else is made from this list: the HelperOperation enumeration, the interface's table
// rows, HelperProtocol's virtuals, the proxy, the dispatcher and the tests' stub.
//
// Each entry is
//   PH_HELPER_OPERATION(Name, method, row, (parameters), (parameter names))
// Name: the HelperOperation enumerator. method: the C++ operation, named after the selector's first part.
// row: the wire description (HelperOperationRow), oneWay(selector, {argument kinds}) or
//   withReply(selector, {argument kinds}, {reply kinds}); the selector is letter for letter what peers send.
// parameters: the C++ signature, one parameter per argument kind in order, then, for an operation that
//   answers, its reply callback; the compiler checks every type against its kind
//   (helper_protocol_table.cpp), so a row and its signature cannot drift apart.
//
// No include guard: an includer defines PH_HELPER_OPERATION, includes this file, and undefines it.
// NOLINTBEGIN(readability-identifier-naming): two methods keep the spelling peers call them by
// (locationManagerWith_didFailWithError, RestartAppLaunchNotificaiton).

PH_HELPER_OPERATION(GetSupportInfoWithReply, getSupportInfoWithReply,
                    withReply("getSupportInfoWithReply:", {}, {Kind::record("SupportInfo")}),
                    (Reply<platform::Ref<SupportInfo>> reply), (reply))
PH_HELPER_OPERATION(GetConfigurationInfoWithReply, getConfigurationInfoWithReply,
                    withReply("getConfigurationInfoWithReply:", {}, {Kind::record("ConfigurationInfo")}),
                    (Reply<platform::Ref<ConfigurationInfo>> reply), (reply))
PH_HELPER_OPERATION(GetAgentLogsWithReply, getAgentLogsWithReply,
                    withReply("getAgentLogsWithReply:", {}, {Kind::data()}),
                    (Reply<platform::Ref<platform::Data>> reply), (reply))
PH_HELPER_OPERATION(GetNVMessagesWithReply, getNVMessagesWithReply,
                    withReply("getNVMessagesWithReply:", {}, {Kind::data()}),
                    (Reply<platform::Ref<platform::Data>> reply), (reply))
PH_HELPER_OPERATION(MarkMessageAsReadWithMsg, markMessageAsReadWithMsg,
                    withReply("markMessageAsReadWithMsg:reply:", {Kind::record("NVMessage")},
                              {Kind::boolean()}),
                    (platform::Ref<NVMessage> msg, Reply<bool> reply), (msg, reply))
PH_HELPER_OPERATION(DeleteMessageWithMsg, deleteMessageWithMsg,
                    withReply("deleteMessageWithMsg:reply:", {Kind::record("NVMessage")}, {Kind::boolean()}),
                    (platform::Ref<NVMessage> msg, Reply<bool> reply), (msg, reply))
PH_HELPER_OPERATION(GetRCUnreadMessagesCountWithReply, getRCUnreadMessagesCountWithReply,
                    withReply("getRCUnreadMessagesCountWithReply:", {}, {Kind::int64()}),
                    (Reply<std::int64_t> reply), (reply))
PH_HELPER_OPERATION(GetRCMessagesWithReply, getRCMessagesWithReply,
                    withReply("getRCMessagesWithReply:", {}, {Kind::data()}),
                    (Reply<platform::Ref<platform::Data>> reply), (reply))
PH_HELPER_OPERATION(SendRCMessageWithMsg, sendRCMessageWithMsg,
                    oneWay("sendRCMessageWithMsg:", {Kind::string()}), (platform::Ref<platform::String> msg),
                    (msg))
PH_HELPER_OPERATION(MarkAllMessageAsRead, markAllMessageAsRead, oneWay("markAllMessageAsRead", {}), (), ())
PH_HELPER_OPERATION(DoAuthenticationWithAuthData, doAuthenticationWithAuthData,
                    oneWay("doAuthenticationWithAuthData:", {Kind::record("AuthData")}),
                    (platform::Ref<AuthData> authData), (authData))
PH_HELPER_OPERATION(AcceptUnverfiedConnectionToNorvaneWithAccept,
                    acceptUnverfiedConnectionToNorvaneWithAccept,
                    oneWay("acceptUnverfiedConnectionToNorvaneWithAccept:", {Kind::boolean()}), (bool accept),
                    (accept))
PH_HELPER_OPERATION(ConnectToNorvane, connectToNorvane, oneWay("connectToNorvane", {}), (), ())
PH_HELPER_OPERATION(UnenrollDevice, unenrollDevice, oneWay("unenrollDevice", {}), (), ())
PH_HELPER_OPERATION(DisconnectFromNorvane, disconnectFromNorvane, oneWay("disconnectFromNorvane", {}), (), ())
PH_HELPER_OPERATION(UploadLogFile, uploadLogFile, oneWay("uploadLogFile", {}), (), ())
PH_HELPER_OPERATION(ConnectToDS, connectToDS, oneWay("connectToDS", {}), (), ())
PH_HELPER_OPERATION(EnrollWithEnrollmentIdWithEnrollId, enrollWithEnrollmentIdWithEnrollId,
                    oneWay("enrollWithEnrollmentIdWithEnrollId:", {Kind::string()}),
                    (platform::Ref<platform::String> enrollId), (enrollId))
PH_HELPER_OPERATION(EnrollWithServerAddressWithServerAddress, enrollWithServerAddressWithServerAddress,
                    oneWay("enrollWithServerAddressWithServerAddress:siteName:ruleTag:",
                           {Kind::string(), Kind::string(), Kind::string()}),
                    (platform::Ref<platform::String> serverAddress, platform::Ref<platform::String> siteName,
                     platform::Ref<platform::String> ruleTag),
                    (serverAddress, siteName, ruleTag))
PH_HELPER_OPERATION(UpdatePushTokenWithPushToken, updatePushTokenWithPushToken,
                    oneWay("updatePushTokenWithPushToken:", {Kind::string()}),
                    (platform::Ref<platform::String> pushToken), (pushToken))
PH_HELPER_OPERATION(DoConnectManually, doConnectManually, oneWay("doConnectManually", {}), (), ())
PH_HELPER_OPERATION(TermAndConditionAcceptedOrRejectedWithIsAccepted,
                    termAndConditionAcceptedOrRejectedWithIsAccepted,
                    oneWay("termAndConditionAcceptedOrRejectedWithIsAccepted:", {Kind::boolean()}),
                    (bool isAccepted), (isAccepted))
PH_HELPER_OPERATION(HandleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL,
                    handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL,
                    oneWay("handleRedirectedManualEnrollmentWithURLWithRedirectedEnrollmentURL:",
                           {Kind::url()}),
                    (platform::Ref<platform::URL> redirectedEnrollmentURL), (redirectedEnrollmentURL))
PH_HELPER_OPERATION(IsEnrolledWithReply, isEnrolledWithReply,
                    withReply("isEnrolledWithReply:", {}, {Kind::boolean()}), (Reply<bool> reply), (reply))
PH_HELPER_OPERATION(IsRemoteActiveWithReply, isRemoteActiveWithReply,
                    withReply("isRemoteActiveWithReply:", {}, {Kind::boolean()}), (Reply<bool> reply),
                    (reply))
PH_HELPER_OPERATION(UnInstallAgent, unInstallAgent, oneWay("unInstallAgent", {}), (), ())
PH_HELPER_OPERATION(RestartCapture, restartCapture, oneWay("restartCapture", {}), (), ())
PH_HELPER_OPERATION(IsValidEnrollmentIdWithEnrollId, isValidEnrollmentIdWithEnrollId,
                    withReply("isValidEnrollmentIdWithEnrollId:reply:", {Kind::string()}, {Kind::boolean()}),
                    (platform::Ref<platform::String> enrollId, Reply<bool> reply), (enrollId, reply))
PH_HELPER_OPERATION(GrabScreenShot, grabScreenShot, withReply("grabScreenShot:", {}, {Kind::image()}),
                    (Reply<platform::Ref<platform::Data>> reply), (reply))
PH_HELPER_OPERATION(KeyBoardInput, keyBoardInput, oneWay("keyBoardInput:", {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> input), (input))
PH_HELPER_OPERATION(MouseInput, mouseInput, oneWay("mouseInput:frame:", {Kind::dictionary(), Kind::size()}),
                    (platform::Ref<platform::Dictionary> input, platform::ipc::Size frame), (input, frame))
PH_HELPER_OPERATION(RestartApp, restartApp, oneWay("restartApp", {}), (), ())
PH_HELPER_OPERATION(AddLogsForNVLogs, addLogsForNVLogs, oneWay("addLogsForNVLogs:", {Kind::string()}),
                    (platform::Ref<platform::String> logs), (logs))
PH_HELPER_OPERATION(SendAzureDetails, sendAzureDetails, oneWay("sendAzureDetails:", {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> details), (details))
PH_HELPER_OPERATION(AddAzureEventLogs, addAzureEventLogs, oneWay("addAzureEventLogs:", {Kind::string()}),
                    (platform::Ref<platform::String> logs), (logs))
PH_HELPER_OPERATION(SendTaskSchedularTask, sendTaskSchedularTask,
                    oneWay("sendTaskSchedularTask:", {Kind::array()}), (platform::Ref<platform::Array> tasks),
                    (tasks))
PH_HELPER_OPERATION(SendTaskforBlockProcess, sendTaskforBlockProcess,
                    oneWay("sendTaskforBlockProcess:", {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> process), (process))
PH_HELPER_OPERATION(SetDockIconStatusWithDockIconStatus, setDockIconStatusWithDockIconStatus,
                    oneWay("setDockIconStatusWithDockIconStatus:", {Kind::int32()}),
                    (std::int32_t dockIconStatus), (dockIconStatus))
PH_HELPER_OPERATION(GetDockIconStatusWithReply, getDockIconStatusWithReply,
                    withReply("getDockIconStatusWithReply:", {}, {Kind::int32()}),
                    (Reply<std::int32_t> reply), (reply))
PH_HELPER_OPERATION(SetMessageNotificationStatusWithNotificaitonStatus,
                    setMessageNotificationStatusWithNotificaitonStatus,
                    oneWay("setMessageNotificationStatusWithNotificaitonStatus:", {Kind::int32()}),
                    (std::int32_t notificaitonStatus), (notificaitonStatus))
PH_HELPER_OPERATION(GetMessageNotificationStatusWithReply, getMessageNotificationStatusWithReply,
                    withReply("getMessageNotificationStatusWithReply:", {}, {Kind::int32()}),
                    (Reply<std::int32_t> reply), (reply))
PH_HELPER_OPERATION(SetInstalledPackageInfoWithPackageArray, setInstalledPackageInfoWithPackageArray,
                    oneWay("setInstalledPackageInfoWithPackageArray:", {Kind::array()}),
                    (platform::Ref<platform::Array> packageArray), (packageArray))
PH_HELPER_OPERATION(SendDeviceLogNotifyMsgToSvrWithLogStr, sendDeviceLogNotifyMsgToSvrWithLogStr,
                    oneWay("sendDeviceLogNotifyMsgToSvrWithLogStr:", {Kind::string()}),
                    (platform::Ref<platform::String> logStr), (logStr))
PH_HELPER_OPERATION(SaveManagedConfig, saveManagedConfig, oneWay("saveManagedConfig:", {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> config), (config))
PH_HELPER_OPERATION(LocationManager, locationManager, oneWay("locationManager:", {Kind::array()}),
                    (platform::Ref<platform::Array> locations), (locations))
PH_HELPER_OPERATION(LocationManagerWith_didFailWithError, locationManagerWith_didFailWithError,
                    oneWay("locationManagerWith_didFailWithError:", {Kind::string()}),
                    (platform::Ref<platform::String> error), (error))
PH_HELPER_OPERATION(DecryptmanageAppConfigDictionaryWithConfigData,
                    decryptmanageAppConfigDictionaryWithConfigData,
                    withReply("decryptmanageAppConfigDictionaryWithConfigData:reply:", {Kind::dictionary()},
                              {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> configData,
                     Reply<platform::Ref<platform::Dictionary>> reply),
                    (configData, reply))
PH_HELPER_OPERATION(RestartAppLaunchNotificaiton, RestartAppLaunchNotificaiton,
                    oneWay("RestartAppLaunchNotificaiton", {}), (), ())
PH_HELPER_OPERATION(GetAppCatalogWithReply, getAppCatalogWithReply,
                    withReply("getAppCatalogWithReply:", {}, {Kind::boolean()}), (Reply<bool> reply), (reply))
PH_HELPER_OPERATION(SendPkgInstallStatusWithDict, sendPkgInstallStatusWithDict,
                    oneWay("sendPkgInstallStatusWithDict:", {Kind::dictionary()}),
                    (platform::Ref<platform::Dictionary> dict), (dict))
PH_HELPER_OPERATION(RunCommandWithCmd, runCommandWithCmd,
                    withReply("runCommandWithCmd:argts:sudo:appleScript:reply:",
                              {Kind::string(), Kind::array(), Kind::boolean(), Kind::boolean()},
                              {Kind::string()}),
                    (platform::Ref<platform::String> cmd, platform::Ref<platform::Array> argts, bool sudo,
                     bool appleScript, Reply<platform::Ref<platform::String>> reply),
                    (cmd, argts, sudo, appleScript, reply))
PH_HELPER_OPERATION(InstallFile, installFile,
                    withReply("installFile:argts:sudo:appleScript:reply:",
                              {Kind::url(), Kind::array(), Kind::boolean(), Kind::boolean()},
                              {Kind::string()}),
                    (platform::Ref<platform::URL> file, platform::Ref<platform::Array> argts, bool sudo,
                     bool appleScript, Reply<platform::Ref<platform::String>> reply),
                    (file, argts, sudo, appleScript, reply))
PH_HELPER_OPERATION(GetEnrollmentDetail, getEnrollmentDetail,
                    withReply("getEnrollmentDetail:appleScript:reply:", {Kind::boolean(), Kind::boolean()},
                              {Kind::string(), Kind::string()}),
                    (bool detail, bool appleScript,
                     Reply<platform::Ref<platform::String>, platform::Ref<platform::String>> reply),
                    (detail, appleScript, reply))
PH_HELPER_OPERATION(GetContentLibraryPathWithReply, getContentLibraryPathWithReply,
                    withReply("getContentLibraryPathWithReply:", {}, {Kind::string()}),
                    (Reply<platform::Ref<platform::String>> reply), (reply))
PH_HELPER_OPERATION(GetContentsByPathWithFilePath, getContentsByPathWithFilePath,
                    withReply("getContentsByPathWithFilePath:isRecursive:reply:",
                              {Kind::string(), Kind::boolean()}, {Kind::data()}),
                    (platform::Ref<platform::String> filePath, bool isRecursive,
                     Reply<platform::Ref<platform::Data>> reply),
                    (filePath, isRecursive, reply))
PH_HELPER_OPERATION(GetAllContentInfoWithReply, getAllContentInfoWithReply,
                    withReply("getAllContentInfoWithReply:", {}, {Kind::data()}),
                    (Reply<platform::Ref<platform::Data>> reply), (reply))
PH_HELPER_OPERATION(RemoveAllContentInfoWithReply, removeAllContentInfoWithReply,
                    withReply("removeAllContentInfoWithReply:", {}, {Kind::boolean()}), (Reply<bool> reply),
                    (reply))
PH_HELPER_OPERATION(GetAllCategoriesWithReply, getAllCategoriesWithReply,
                    withReply("getAllCategoriesWithReply:", {}, {Kind::array()}),
                    (Reply<platform::Ref<platform::Array>> reply), (reply))
PH_HELPER_OPERATION(GetContentInfoByFileIdWithFileId, getContentInfoByFileIdWithFileId,
                    withReply("getContentInfoByFileIdWithFileId:version:reply:",
                              {Kind::number(), Kind::number()}, {Kind::record("ContentFileInfo")}),
                    (platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version,
                     Reply<platform::Ref<ContentFileInfo>> reply),
                    (fileId, version, reply))
PH_HELPER_OPERATION(GetAllContentInfoVersionsWithFileId, getAllContentInfoVersionsWithFileId,
                    withReply("getAllContentInfoVersionsWithFileId:reply:", {Kind::number()}, {Kind::data()}),
                    (platform::Ref<platform::Number> fileId, Reply<platform::Ref<platform::Data>> reply),
                    (fileId, reply))
PH_HELPER_OPERATION(DeleteContentInfoByFileIdWithFileId, deleteContentInfoByFileIdWithFileId,
                    withReply("deleteContentInfoByFileIdWithFileId:version:reply:",
                              {Kind::number(), Kind::number()}, {Kind::boolean()}),
                    (platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version,
                     Reply<bool> reply),
                    (fileId, version, reply))
PH_HELPER_OPERATION(RequestToDownloadFileByFileIdWithFileId, requestToDownloadFileByFileIdWithFileId,
                    withReply("requestToDownloadFileByFileIdWithFileId:version:reply:",
                              {Kind::number(), Kind::number()}, {Kind::boolean()}),
                    (platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version,
                     Reply<bool> reply),
                    (fileId, version, reply))
PH_HELPER_OPERATION(RequestToDownloadAllFilesWithReply, requestToDownloadAllFilesWithReply,
                    withReply("requestToDownloadAllFilesWithReply:", {}, {Kind::boolean()}),
                    (Reply<bool> reply), (reply))
PH_HELPER_OPERATION(GetContentFileInfoStateWithFileId, getContentFileInfoStateWithFileId,
                    withReply("getContentFileInfoStateWithFileId:version:reply:",
                              {Kind::number(), Kind::number()}, {Kind::int64()}),
                    (platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version,
                     Reply<std::int64_t> reply),
                    (fileId, version, reply))
PH_HELPER_OPERATION(GetTotalCountWithFilters, getTotalCountWithFilters,
                    withReply("getTotalCountWithFilters:reply:", {Kind::array()},
                              {Kind::number(), Kind::number(), Kind::number(), Kind::number()}),
                    (platform::Ref<platform::Array> filters,
                     Reply<platform::Ref<platform::Number>, platform::Ref<platform::Number>,
                           platform::Ref<platform::Number>, platform::Ref<platform::Number>>
                         reply),
                    (filters, reply))
PH_HELPER_OPERATION(SaveContentInfoWithFileId, saveContentInfoWithFileId,
                    oneWay("saveContentInfoWithFileId:version:", {Kind::number(), Kind::number()}),
                    (platform::Ref<platform::Number> fileId, platform::Ref<platform::Number> version),
                    (fileId, version))
PH_HELPER_OPERATION(GetContentsByPSearchWithSearchText, getContentsByPSearchWithSearchText,
                    withReply("getContentsByPSearchWithSearchText:reply:", {Kind::string()}, {Kind::data()}),
                    (platform::Ref<platform::String> searchText, Reply<platform::Ref<platform::Data>> reply),
                    (searchText, reply))
PH_HELPER_OPERATION(IsContentLibrarySupportedWithReply, isContentLibrarySupportedWithReply,
                    withReply("isContentLibrarySupportedWithReply:", {}, {Kind::boolean()}),
                    (Reply<bool> reply), (reply))
PH_HELPER_OPERATION(ExecuteTaskSchedularScriptWithScriptReferenceID,
                    executeTaskSchedularScriptWithScriptReferenceID,
                    oneWay("executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:",
                           {Kind::string(), Kind::string(), Kind::boolean()}),
                    (platform::Ref<platform::String> scriptReferenceID,
                     platform::Ref<platform::String> script, bool reportToServer),
                    (scriptReferenceID, script, reportToServer))

// NOLINTEND(readability-identifier-naming)
