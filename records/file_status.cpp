// FileStatus: its memberwise constructor, its archive form and its decoding with fallbacks.
#include "records/file_status.h"

namespace agent {

FileStatus::FileStatus(Ref<Number> fileId, Ref<Number> version, String status, std::int64_t downloaded,
                       std::int64_t queued, std::uint64_t progress, Ref<ContentFileInfo> fileContent,
                       std::int64_t totalCount)
    : m_fileId(std::move(fileId)), m_version(std::move(version)), m_status(std::move(status)),
      m_downloaded(downloaded), m_queued(queued), m_progress(progress), m_fileContent(std::move(fileContent)),
      m_totalCount(totalCount) {}

Ref<Number> FileStatus::zeroNumber() {
    return platform::makeRef<Number>(Number::fromInt64(0));
}

void FileStatus::encodeWithCoder(KeyedArchiver& coder) const {
    encodeNumber(coder, fileId(), "fileId");
    encodeNumber(coder, version(), "version");
    encodeText(coder, status(), "status");
    coder.encodeInteger(downloaded(), "downloaded");
    coder.encodeInteger(queued(), "queued");
    encodeUInt64(coder, progress(), "progress");
    encodeRecord(coder, fileContent(), "fileContent");
    coder.encodeInteger(totalCount(), "totalCount");
}

Ref<FileStatus> FileStatus::initWithCoder(KeyedUnarchiver& coder) {
    auto record = platform::makeRef<FileStatus>();
    auto fileId = readNumber(coder, "fileId");
    record->setFileId(fileId ? std::move(fileId) : zeroNumber());
    auto version = readNumber(coder, "version");
    record->setVersion(version ? std::move(version) : zeroNumber());
    record->setStatus(readText(coder, "status").value_or(String()));
    // Written as plain integers; the untyped read hands them back as number objects.
    record->setDownloaded(readInt64(coder, "downloaded").value_or(0));
    record->setQueued(readInt64(coder, "queued").value_or(0));
    record->setProgress(readUInt64(coder, "progress").value_or(0));
    // A nested archive that does not decode (its required names missing, another class) reads as nothing.
    record->setFileContent(readRecord<ContentFileInfo>(coder, "fileContent"));
    record->setTotalCount(readInt64(coder, "totalCount").value_or(0));
    return record;
}

RecordFields describeFields(const FileStatus& record) {
    return RecordFields{FileStatus::runtimeClassName,
                        {
                            {"fileId", fieldValue(record.fileId())},
                            {"version", fieldValue(record.version())},
                            {"status", fieldValue(record.status())},
                            {"downloaded", fieldValue(record.downloaded())},
                            {"queued", fieldValue(record.queued())},
                            {"progress", fieldValue(record.progress())},
                            {"fileContent", fieldValue(record.fileContent())},
                            {"totalCount", fieldValue(record.totalCount())},
                        }};
}

} // namespace agent
