// ContentFileInfo: one file of the agent's content library: its dates, names, permissions, version and expiry
// state.
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

// A record of the untyped scheme whose keys are its field names. The three names are texts that start out
// empty; every other field is optional and starts out absent (a number-object field as an empty Ref). A
// number-object field holds the number object itself, of whatever kind, unchecked.
class ContentFileInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "ContentFileInfo";

    // init: the three names empty, every other field absent. Cannot fail.
    ContentFileInfo() = default;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself).
    // They read or replace the stored value and do nothing else.
    // When the file expires.
    [[nodiscard]] virtual const std::optional<Date>& expirationDate() const { return m_expirationDate; }
    virtual void setExpirationDate(std::optional<Date> value) { m_expirationDate = std::move(value); }
    virtual void modifyExpirationDate(const FieldChange<std::optional<Date>>& change) {
        change(m_expirationDate);
    }

    // When the file was last changed.
    [[nodiscard]] virtual const std::optional<Date>& lastModifiedDate() const { return m_lastModifiedDate; }
    virtual void setLastModifiedDate(std::optional<Date> value) { m_lastModifiedDate = std::move(value); }
    virtual void modifyLastModifiedDate(const FieldChange<std::optional<Date>>& change) {
        change(m_lastModifiedDate);
    }

    // From when the file is in effect.
    [[nodiscard]] virtual const std::optional<Date>& effectiveDate() const { return m_effectiveDate; }
    virtual void setEffectiveDate(std::optional<Date> value) { m_effectiveDate = std::move(value); }
    virtual void modifyEffectiveDate(const FieldChange<std::optional<Date>>& change) {
        change(m_effectiveDate);
    }

    // When the file was created.
    [[nodiscard]] virtual const std::optional<Date>& creationDate() const { return m_creationDate; }
    virtual void setCreationDate(std::optional<Date> value) { m_creationDate = std::move(value); }
    virtual void modifyCreationDate(const FieldChange<std::optional<Date>>& change) {
        change(m_creationDate);
    }

    // Description of the file.
    [[nodiscard]] virtual const std::optional<String>& fileDescription() const { return m_fileDescription; }
    virtual void setFileDescription(std::optional<String> value) { m_fileDescription = std::move(value); }
    virtual void modifyFileDescription(const FieldChange<std::optional<String>>& change) {
        change(m_fileDescription);
    }

    // Name shown to the user; required in an archive.
    [[nodiscard]] virtual const String& friendlyFileName() const { return m_friendlyFileName; }
    virtual void setFriendlyFileName(String value) { m_friendlyFileName = std::move(value); }
    virtual void modifyFriendlyFileName(const FieldChange<String>& change) { change(m_friendlyFileName); }

    // Full path of the file on the device; required in an archive.
    [[nodiscard]] virtual const String& physicalFullFileName() const { return m_physicalFullFileName; }
    virtual void setPhysicalFullFileName(String value) { m_physicalFullFileName = std::move(value); }
    virtual void modifyPhysicalFullFileName(const FieldChange<String>& change) {
        change(m_physicalFullFileName);
    }

    // Name of the file at its source.
    [[nodiscard]] virtual const String& sourceFileName() const { return m_sourceFileName; }
    virtual void setSourceFileName(String value) { m_sourceFileName = std::move(value); }
    virtual void modifySourceFileName(const FieldChange<String>& change) { change(m_sourceFileName); }

    // The user's notes on the file.
    [[nodiscard]] virtual const std::optional<String>& userNotes() const { return m_userNotes; }
    virtual void setUserNotes(std::optional<String> value) { m_userNotes = std::move(value); }
    virtual void modifyUserNotes(const FieldChange<std::optional<String>>& change) { change(m_userNotes); }

    // Copying the file is allowed.
    [[nodiscard]] virtual const Ref<Number>& allowCopy() const { return m_allowCopy; }
    virtual void setAllowCopy(Ref<Number> value) { m_allowCopy = std::move(value); }
    virtual void modifyAllowCopy(const FieldChange<Ref<Number>>& change) { change(m_allowCopy); }

    // Sharing the file is allowed.
    [[nodiscard]] virtual const Ref<Number>& allowShare() const { return m_allowShare; }
    virtual void setAllowShare(Ref<Number> value) { m_allowShare = std::move(value); }
    virtual void modifyAllowShare(const FieldChange<Ref<Number>>& change) { change(m_allowShare); }

    // The connection types over which the file is available, as a number.
    [[nodiscard]] virtual const Ref<Number>& availableOverConnectionTypesNative() const {
        return m_availableOverConnectionTypesNative;
    }
    virtual void setAvailableOverConnectionTypesNative(Ref<Number> value) {
        m_availableOverConnectionTypesNative = std::move(value);
    }
    virtual void modifyAvailableOverConnectionTypesNative(const FieldChange<Ref<Number>>& change) {
        change(m_availableOverConnectionTypesNative);
    }

    // Identifier of the file.
    [[nodiscard]] virtual std::optional<std::int64_t> fileId() const { return m_fileId; }
    virtual void setFileId(std::optional<std::int64_t> value) { m_fileId = value; }
    virtual void modifyFileId(const FieldChange<std::optional<std::int64_t>>& change) { change(m_fileId); }

    // Size of the file.
    [[nodiscard]] virtual const Ref<Number>& fileSize() const { return m_fileSize; }
    virtual void setFileSize(Ref<Number> value) { m_fileSize = std::move(value); }
    virtual void modifyFileSize(const FieldChange<Ref<Number>>& change) { change(m_fileSize); }

    // This is the file's latest version.
    [[nodiscard]] virtual const Ref<Number>& isLatestFileVersion() const { return m_isLatestFileVersion; }
    virtual void setIsLatestFileVersion(Ref<Number> value) { m_isLatestFileVersion = std::move(value); }
    virtual void modifyIsLatestFileVersion(const FieldChange<Ref<Number>>& change) {
        change(m_isLatestFileVersion);
    }

    // The file is new.
    [[nodiscard]] virtual const Ref<Number>& isNew() const { return m_isNew; }
    virtual void setIsNew(Ref<Number> value) { m_isNew = std::move(value); }
    virtual void modifyIsNew(const FieldChange<Ref<Number>>& change) { change(m_isNew); }

    // The file is fetched on demand.
    [[nodiscard]] virtual const Ref<Number>& isOnDemand() const { return m_isOnDemand; }
    virtual void setIsOnDemand(Ref<Number> value) { m_isOnDemand = std::move(value); }
    virtual void modifyIsOnDemand(const FieldChange<Ref<Number>>& change) { change(m_isOnDemand); }

    // Version number of the file.
    [[nodiscard]] virtual const Ref<Number>& versionNo() const { return m_versionNo; }
    virtual void setVersionNo(Ref<Number> value) { m_versionNo = std::move(value); }
    virtual void modifyVersionNo(const FieldChange<Ref<Number>>& change) { change(m_versionNo); }

    // Attributes of the file, as a number.
    [[nodiscard]] virtual const Ref<Number>& fileAttributes() const { return m_fileAttributes; }
    virtual void setFileAttributes(Ref<Number> value) { m_fileAttributes = std::move(value); }
    virtual void modifyFileAttributes(const FieldChange<Ref<Number>>& change) { change(m_fileAttributes); }

    // The categories the file belongs to, in order.
    [[nodiscard]] virtual const std::optional<std::vector<String>>& categories() const {
        return m_categories;
    }
    virtual void setCategories(std::optional<std::vector<String>> value) { m_categories = std::move(value); }
    virtual void modifyCategories(const FieldChange<std::optional<std::vector<String>>>& change) {
        change(m_categories);
    }

    // Status of the file, as a number.
    [[nodiscard]] virtual const Ref<Number>& fileStatus() const { return m_fileStatus; }
    virtual void setFileStatus(Ref<Number> value) { m_fileStatus = std::move(value); }
    virtual void modifyFileStatus(const FieldChange<Ref<Number>>& change) { change(m_fileStatus); }

    // The entry is a folder.
    [[nodiscard]] virtual const Ref<Number>& isDirectory() const { return m_isDirectory; }
    virtual void setIsDirectory(Ref<Number> value) { m_isDirectory = std::move(value); }
    virtual void modifyIsDirectory(const FieldChange<Ref<Number>>& change) { change(m_isDirectory); }

    // The file has expired.
    [[nodiscard]] virtual std::optional<bool> isExpired() const { return m_isExpired; }
    virtual void setIsExpired(std::optional<bool> value) { m_isExpired = value; }
    virtual void modifyIsExpired(const FieldChange<std::optional<bool>>& change) { change(m_isExpired); }

    // The file is about to expire.
    [[nodiscard]] virtual std::optional<bool> isExpiring() const { return m_isExpiring; }
    virtual void setIsExpiring(std::optional<bool> value) { m_isExpiring = value; }
    virtual void modifyIsExpiring(const FieldChange<std::optional<bool>>& change) { change(m_isExpiring); }

    // The file is in effect.
    [[nodiscard]] virtual std::optional<bool> isEfective() const { return m_isEfective; }
    virtual void setIsEfective(std::optional<bool> value) { m_isEfective = value; }
    virtual void modifyIsEfective(const FieldChange<std::optional<bool>>& change) { change(m_isEfective); }

    // The current physicalFullFileName, read through its overridable accessor. Not archived.
    [[nodiscard]] virtual const String& fullFilePath() const;

    // Writes all 25 keys in field order: the three names always, a null entry for each absent field. Cannot
    // fail on the record's side.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    // Starts from init and keeps what a key holds only when it passes the field's acceptance rule; anything
    // else leaves an optional field absent and sourceFileName empty. Yields nothing when "friendlyFileName"
    // or "physicalFullFileName" does not hold a string object (missing, a null entry or another kind).
    [[nodiscard]] static Ref<ContentFileInfo> initWithCoder(KeyedUnarchiver& coder);

private:
    std::optional<Date> m_expirationDate;
    std::optional<Date> m_lastModifiedDate;
    std::optional<Date> m_effectiveDate;
    std::optional<Date> m_creationDate;
    std::optional<String> m_fileDescription;
    String m_friendlyFileName;
    String m_physicalFullFileName;
    String m_sourceFileName;
    std::optional<String> m_userNotes;
    Ref<Number> m_allowCopy;
    Ref<Number> m_allowShare;
    Ref<Number> m_availableOverConnectionTypesNative;
    std::optional<std::int64_t> m_fileId;
    Ref<Number> m_fileSize;
    Ref<Number> m_isLatestFileVersion;
    Ref<Number> m_isNew;
    Ref<Number> m_isOnDemand;
    Ref<Number> m_versionNo;
    Ref<Number> m_fileAttributes;
    std::optional<std::vector<String>> m_categories;
    Ref<Number> m_fileStatus;
    Ref<Number> m_isDirectory;
    std::optional<bool> m_isExpired;
    std::optional<bool> m_isExpiring;
    std::optional<bool> m_isEfective;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const ContentFileInfo& record);

} // namespace agent
