// FileStatus: the status of one version of a content-library file: counters, progress and the file's details.
#pragma once

#include "records/comm_objects.h"
#include "records/content_file_info.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace agent {

// A record of the untyped scheme whose keys are its field names. `fileId` and `version` are number objects
// that start out as the integer 0 (an empty Ref there is written as a null entry and reads back as 0);
// `fileContent` is the one optional field. Decoding never fails: a field that finds nothing suitable under
// its key gets its fallback, which is its initial value.
class FileStatus : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "FileStatus";

    // init: fileId and version the number 0, status empty, every counter and progress 0, fileContent absent.
    // Cannot fail.
    FileStatus() = default;
    // Every field from its argument. Cannot fail.
    FileStatus(Ref<Number> fileId, Ref<Number> version, String status, std::int64_t downloaded,
               std::int64_t queued, std::uint64_t progress, Ref<ContentFileInfo> fileContent,
               std::int64_t totalCount);

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself).
    // They read or replace the stored value and do nothing else.
    // Identifier of the file.
    [[nodiscard]] virtual const Ref<Number>& fileId() const { return m_fileId; }
    virtual void setFileId(Ref<Number> value) { m_fileId = std::move(value); }
    virtual void modifyFileId(const FieldChange<Ref<Number>>& change) { change(m_fileId); }

    // Version of the file.
    [[nodiscard]] virtual const Ref<Number>& version() const { return m_version; }
    virtual void setVersion(Ref<Number> value) { m_version = std::move(value); }
    virtual void modifyVersion(const FieldChange<Ref<Number>>& change) { change(m_version); }

    // Status, as text.
    [[nodiscard]] virtual const String& status() const { return m_status; }
    virtual void setStatus(String value) { m_status = std::move(value); }
    virtual void modifyStatus(const FieldChange<String>& change) { change(m_status); }

    // Downloaded count.
    [[nodiscard]] virtual std::int64_t downloaded() const { return m_downloaded; }
    virtual void setDownloaded(std::int64_t value) { m_downloaded = value; }
    virtual void modifyDownloaded(const FieldChange<std::int64_t>& change) { change(m_downloaded); }

    // Queued count.
    [[nodiscard]] virtual std::int64_t queued() const { return m_queued; }
    virtual void setQueued(std::int64_t value) { m_queued = value; }
    virtual void modifyQueued(const FieldChange<std::int64_t>& change) { change(m_queued); }

    // Progress value.
    [[nodiscard]] virtual std::uint64_t progress() const { return m_progress; }
    virtual void setProgress(std::uint64_t value) { m_progress = value; }
    virtual void modifyProgress(const FieldChange<std::uint64_t>& change) { change(m_progress); }

    // The file's details.
    [[nodiscard]] virtual const Ref<ContentFileInfo>& fileContent() const { return m_fileContent; }
    virtual void setFileContent(Ref<ContentFileInfo> value) { m_fileContent = std::move(value); }
    virtual void modifyFileContent(const FieldChange<Ref<ContentFileInfo>>& change) { change(m_fileContent); }

    // Total count.
    [[nodiscard]] virtual std::int64_t totalCount() const { return m_totalCount; }
    virtual void setTotalCount(std::int64_t value) { m_totalCount = value; }
    virtual void modifyTotalCount(const FieldChange<std::int64_t>& change) { change(m_totalCount); }

    // Writes all 8 keys in field order; downloaded, queued and totalCount with the integer write, progress as
    // a number object (a 16-byte integer above 2^63 - 1), an absent fileContent as a null entry. Cannot fail
    // on the record's side.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    // Starts from init and keeps what a key holds when it passes the field's acceptance rule, else the
    // field's fallback; a nested "fileContent" that is not a decodable ContentFileInfo leaves fileContent
    // absent. Always yields a record.
    [[nodiscard]] static Ref<FileStatus> initWithCoder(KeyedUnarchiver& coder);

private:
    [[nodiscard]] static Ref<Number> zeroNumber();

    Ref<Number> m_fileId = zeroNumber();
    Ref<Number> m_version = zeroNumber();
    String m_status;
    std::int64_t m_downloaded = 0;
    std::int64_t m_queued = 0;
    std::uint64_t m_progress = 0;
    Ref<ContentFileInfo> m_fileContent;
    std::int64_t m_totalCount = 0;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const FileStatus& record);

} // namespace agent
