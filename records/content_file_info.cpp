// ContentFileInfo: its archive form, its untyped decoding with the two required names, and fullFilePath.
#include "records/content_file_info.h"

namespace agent {

const String& ContentFileInfo::fullFilePath() const {
    return physicalFullFileName();
}

void ContentFileInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeDate(coder, expirationDate(), "expirationDate");
    encodeDate(coder, lastModifiedDate(), "lastModifiedDate");
    encodeDate(coder, effectiveDate(), "effectiveDate");
    encodeDate(coder, creationDate(), "creationDate");
    encodeText(coder, fileDescription(), "fileDescription");
    encodeText(coder, friendlyFileName(), "friendlyFileName");
    encodeText(coder, physicalFullFileName(), "physicalFullFileName");
    encodeText(coder, sourceFileName(), "sourceFileName");
    encodeText(coder, userNotes(), "userNotes");
    encodeNumber(coder, allowCopy(), "allowCopy");
    encodeNumber(coder, allowShare(), "allowShare");
    encodeNumber(coder, availableOverConnectionTypesNative(), "availableOverConnectionTypesNative");
    encodeInt64(coder, fileId(), "fileId");
    encodeNumber(coder, fileSize(), "fileSize");
    encodeNumber(coder, isLatestFileVersion(), "isLatestFileVersion");
    encodeNumber(coder, isNew(), "isNew");
    encodeNumber(coder, isOnDemand(), "isOnDemand");
    encodeNumber(coder, versionNo(), "versionNo");
    encodeNumber(coder, fileAttributes(), "fileAttributes");
    encodeTextList(coder, categories(), "categories");
    encodeNumber(coder, fileStatus(), "fileStatus");
    encodeNumber(coder, isDirectory(), "isDirectory");
    encodeBoolean(coder, isExpired(), "isExpired");
    encodeBoolean(coder, isExpiring(), "isExpiring");
    encodeBoolean(coder, isEfective(), "isEfective");
}

Ref<ContentFileInfo> ContentFileInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<ContentFileInfo>();
    record->setExpirationDate(readDate(coder, "expirationDate"));
    record->setLastModifiedDate(readDate(coder, "lastModifiedDate"));
    record->setEffectiveDate(readDate(coder, "effectiveDate"));
    record->setCreationDate(readDate(coder, "creationDate"));
    record->setFileDescription(readText(coder, "fileDescription"));
    // The two names a file cannot do without: without either there is no record, and the keys after it are
    // not read.
    auto friendlyName = readText(coder, "friendlyFileName");
    if (!friendlyName) {
        return {};
    }
    record->setFriendlyFileName(std::move(*friendlyName));
    auto physicalName = readText(coder, "physicalFullFileName");
    if (!physicalName) {
        return {};
    }
    record->setPhysicalFullFileName(std::move(*physicalName));
    record->setSourceFileName(readText(coder, "sourceFileName").value_or(String()));
    record->setUserNotes(readText(coder, "userNotes"));
    record->setAllowCopy(readNumber(coder, "allowCopy"));
    record->setAllowShare(readNumber(coder, "allowShare"));
    record->setAvailableOverConnectionTypesNative(readNumber(coder, "availableOverConnectionTypesNative"));
    record->setFileId(readInt64(coder, "fileId"));
    record->setFileSize(readNumber(coder, "fileSize"));
    record->setIsLatestFileVersion(readNumber(coder, "isLatestFileVersion"));
    record->setIsNew(readNumber(coder, "isNew"));
    record->setIsOnDemand(readNumber(coder, "isOnDemand"));
    record->setVersionNo(readNumber(coder, "versionNo"));
    record->setFileAttributes(readNumber(coder, "fileAttributes"));
    record->setCategories(readTextList(coder, "categories"));
    record->setFileStatus(readNumber(coder, "fileStatus"));
    record->setIsDirectory(readNumber(coder, "isDirectory"));
    record->setIsExpired(readBoolean(coder, "isExpired"));
    record->setIsExpiring(readBoolean(coder, "isExpiring"));
    record->setIsEfective(readBoolean(coder, "isEfective"));
    return record;
}

RecordFields describeFields(const ContentFileInfo& record) {
    return RecordFields{
        ContentFileInfo::runtimeClassName,
        {
            {"expirationDate", fieldValue(record.expirationDate())},
            {"lastModifiedDate", fieldValue(record.lastModifiedDate())},
            {"effectiveDate", fieldValue(record.effectiveDate())},
            {"creationDate", fieldValue(record.creationDate())},
            {"fileDescription", fieldValue(record.fileDescription())},
            {"friendlyFileName", fieldValue(record.friendlyFileName())},
            {"physicalFullFileName", fieldValue(record.physicalFullFileName())},
            {"sourceFileName", fieldValue(record.sourceFileName())},
            {"userNotes", fieldValue(record.userNotes())},
            {"allowCopy", fieldValue(record.allowCopy())},
            {"allowShare", fieldValue(record.allowShare())},
            {"availableOverConnectionTypesNative", fieldValue(record.availableOverConnectionTypesNative())},
            {"fileId", fieldValue(record.fileId())},
            {"fileSize", fieldValue(record.fileSize())},
            {"isLatestFileVersion", fieldValue(record.isLatestFileVersion())},
            {"isNew", fieldValue(record.isNew())},
            {"isOnDemand", fieldValue(record.isOnDemand())},
            {"versionNo", fieldValue(record.versionNo())},
            {"fileAttributes", fieldValue(record.fileAttributes())},
            {"categories", fieldValue(record.categories())},
            {"fileStatus", fieldValue(record.fileStatus())},
            {"isDirectory", fieldValue(record.isDirectory())},
            {"isExpired", fieldValue(record.isExpired())},
            {"isExpiring", fieldValue(record.isExpiring())},
            {"isEfective", fieldValue(record.isEfective())},
        }};
}

} // namespace agent
