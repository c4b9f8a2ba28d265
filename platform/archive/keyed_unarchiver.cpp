// KeyedUnarchiver: the entry points, the root decode and the lookup of keys in the dictionary being decoded.
#include "platform/archive/keyed_unarchiver_core.h"
#include "platform/runtime/log_quote.h"

#include <exception>
#include <new>

namespace platform {
namespace detail {

using plist::FileRef;
using plist::Kind;
using plist::ViewItem;

UnarchiverCore::UnarchiverCore(const ClassRegistry& registry, KeyedArchiveView archive,
                               const ArchiveLimits& limits, bool requiresSecureCoding,
                               std::vector<std::byte> ownedBytes)
    : KeyedUnarchiver(registry), m_ownedBytes(std::move(ownedBytes)), m_archive(std::move(archive)),
      m_limits(limits), m_requiresSecureCoding(requiresSecureCoding) {
    // Sized by the $objects array, whose references the checked bytes hold, so these are not claims.
    const std::size_t count = m_archive.objectCount();
    m_uids.resize(count);
    m_ownerOfRef.assign(static_cast<std::size_t>(m_archive.plist().objectCount()), 0);
    m_entries.assign(m_archive.topEntries().begin(), m_archive.topEntries().end());
    Frame top;
    top.end = static_cast<std::uint32_t>(m_entries.size());
    m_frames.push_back(top);
}

Expected<std::unique_ptr<UnarchiverCore>> UnarchiverCore::make(const ClassRegistry& registry,
                                                               std::span<const std::byte> bytes,
                                                               const ArchiveLimits& limits,
                                                               bool requiresSecureCoding,
                                                               std::vector<std::byte> ownedBytes) {
    auto archive = KeyedArchiveView::create(bytes, limits);
    if (!archive) {
        return Unexpected{archive.error()};
    }
    return std::make_unique<UnarchiverCore>(registry, std::move(*archive), limits, requiresSecureCoding,
                                            std::move(ownedBytes));
}

Expected<Ref<Object>> UnarchiverCore::decodeRootSafely(const AllowedClasses* allowedClasses) noexcept {
    // The budget keeps a decode's memory bounded, but a decoding constructor or a process already short of
    // memory may still throw; that fails this archive, not the process that reads it.
    try {
        return decodeRoot(allowedClasses);
    } catch (const std::bad_alloc&) {
        return makeError("archive.limit.memory", "out of memory while decoding the archive");
    } catch (const std::exception& exception) {
        return makeError("archive.exception", "decoding failed: " + quoteForLog(exception.what()));
    } catch (...) {
        return makeError("archive.exception", "decoding failed");
    }
}

Expected<Ref<Object>> UnarchiverCore::decodeRoot(const AllowedClasses* allowedClasses) {
    const auto root = readItemForKey("root");
    if (m_error) {
        return Unexpected{*m_error};
    }
    if (!root) {
        return makeError("archive.root-missing", "$top has no \"root\"");
    }
    Ref<Object> object;
    if (root->kind != Kind::Uid) {
        if (allowedClasses != nullptr) {
            return makeError("archive.root-refused", "the root is a plain value, not an object");
        }
        object = decodeValue(*root, anyRegisteredClass, Typing::Untyped);
    } else {
        // The envelope checked that UIDs in $top are below the number of $objects.
        const auto uid = static_cast<std::uint32_t>(root->payload);
        if (uid == 0) {
            return makeError("archive.root-missing", "the root is a null entry");
        }
        const Scope scope = allowedClasses != nullptr ? internScope(*allowedClasses) : anyRegisteredClass;
        const ClassCheck* check = checkClassOf(uid);
        if (m_error) {
            return Unexpected{*m_error};
        }
        if (check == nullptr || !check->known) {
            return makeError("archive.root-unknown-class",
                             "cannot decode an object of class '" +
                                 (check != nullptr ? quoteForLog(check->className) : std::string("?")) + "'");
        }
        if (!isAllowed(*check, scope)) {
            return makeError("archive.root-refused",
                             "the root's class '" + quoteForLog(check->className) + "' is not allowed");
        }
        object = decodeReference(uid, scope);
    }
    if (m_error) {
        return Unexpected{*m_error};
    }
    if (!object) {
        return makeError("archive.root-undecodable", "the root object's decoding yielded no object");
    }
    return object;
}

std::optional<FileRef> UnarchiverCore::searchForKey(Frame& frame, std::string_view key) {
    // valueForKey has looked at the entry at the cursor.
    for (std::uint32_t i = frame.cursor + 1; i < frame.end; ++i) {
        if (archive_format::isArchivedFormOf(m_archive.keyText(m_entries[i].key), key)) {
            frame.cursor = i + 1;
            return m_entries[i].value;
        }
    }
    for (std::uint32_t i = frame.begin; i < frame.cursor; ++i) {
        if (archive_format::isArchivedFormOf(m_archive.keyText(m_entries[i].key), key)) {
            frame.cursor = i + 1;
            return m_entries[i].value;
        }
    }
    // The keys of the class's table were set aside when the dictionary was read.
    for (std::size_t i = 0; i < frame.keyTable.size(); ++i) {
        if (frame.keyTable[i] == key) {
            const FileRef value = m_keyValues[frame.keyValuesBegin + i];
            return value != noValue ? std::optional<FileRef>(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<ViewItem> UnarchiverCore::readItemSlowly(FileRef ref) {
    auto checked = m_archive.plist().item(ref);
    if (!checked) {
        failWithError(checked.error());
        return std::nullopt;
    }
    return *checked;
}

std::optional<ViewItem> UnarchiverCore::readObjectSlowly(std::uint32_t uid) {
    const auto ref = m_archive.objectRef(uid);
    if (!ref) {
        failWithError(ref.error());
        return std::nullopt;
    }
    return readItem(*ref);
}

std::optional<ViewItem> UnarchiverCore::readValueUnlessFailed(std::optional<FileRef> value) {
    if (m_error || !value) {
        return std::nullopt;
    }
    return readItem(*value);
}

std::optional<ViewItem> UnarchiverCore::readItemForKeyUnlessFailed(std::string_view key) {
    if (m_error) {
        return std::nullopt;
    }
    return readItemForKey(key);
}

std::optional<ViewItem> UnarchiverCore::readItemForKey(std::string_view key) {
    const auto value = valueForKey(key);
    if (!value) {
        return std::nullopt;
    }
    return readItem(*value);
}

Ref<Object> UnarchiverCore::decodeUnkeyedObject() {
    if (m_error) {
        return {};
    }
    Frame& frame = m_frames.back();
    // Unkeyed values live under the archiver's own "$n" keys, which are not escaped.
    const std::string archived = "$" + std::to_string(frame.nextUnkeyed++);
    std::optional<FileRef> value;
    for (std::uint32_t i = frame.begin; i < frame.end; ++i) {
        if (m_archive.keyText(m_entries[i].key) == archived) {
            value = m_entries[i].value;
            break;
        }
    }
    if (!value) {
        return {};
    }
    const auto item = readItem(*value);
    if (!item) {
        return {};
    }
    return decodeValue(*item, m_frames.back().untypedScope, Typing::Untyped);
}

bool UnarchiverCore::containsNullEntry(std::string_view key) {
    // Only UID 0 is a null entry (the envelope made it "$null").
    const auto value = readItemForKey(key);
    return value && value->kind == Kind::Uid && value->payload == 0;
}

void UnarchiverCore::failOverBudget() {
    failWithError(m_archive.budgetError());
}

void UnarchiverCore::failTooManyObjects() {
    failWithError(Error{"archive.limit.objects", "the archive builds more objects than maxDecodedObjects (" +
                                                     std::to_string(m_limits.maxDecodedObjects) + ")"});
}

} // namespace detail

KeyedUnarchiver::~KeyedUnarchiver() = default;

Expected<std::unique_ptr<KeyedUnarchiver>> KeyedUnarchiver::create(const ClassRegistry& registry,
                                                                   std::span<const std::byte> bytes,
                                                                   const ArchiveLimits& limits,
                                                                   bool requiresSecureCoding) {
    // The unarchiver outlives this call and reads objects only when asked, so it reads from its own copy
    // (moving the vector keeps its buffer where the reader sees it).
    std::vector<std::byte> owned(bytes.begin(), bytes.end());
    const std::span<const std::byte> view(owned);
    auto made = detail::UnarchiverCore::make(registry, view, limits, requiresSecureCoding, std::move(owned));
    if (!made) {
        return Unexpected{made.error()};
    }
    return std::unique_ptr<KeyedUnarchiver>(std::move(*made));
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObjectOfClasses(const ClassRegistry& registry,
                                                                 const AllowedClasses& allowedClasses,
                                                                 std::span<const std::byte> bytes,
                                                                 const ArchiveLimits& limits) {
    // The one-call decodes read the caller's bytes during the call: the unarchiver lives on the stack.
    auto archive = KeyedArchiveView::create(bytes, limits);
    if (!archive) {
        return Unexpected{archive.error()};
    }
    detail::UnarchiverCore unarchiver(registry, std::move(*archive), limits, true, {});
    return unarchiver.decodeRootSafely(&allowedClasses);
}

Expected<Ref<Object>> KeyedUnarchiver::unarchivedObject(const ClassRegistry& registry,
                                                        std::span<const std::byte> bytes,
                                                        const ArchiveLimits& limits) {
    auto archive = KeyedArchiveView::create(bytes, limits);
    if (!archive) {
        return Unexpected{archive.error()};
    }
    detail::UnarchiverCore unarchiver(registry, std::move(*archive), limits, false, {});
    return unarchiver.decodeRootSafely(nullptr);
}

const KeyedArchiveView& KeyedUnarchiver::archive() const noexcept {
    return static_cast<const detail::UnarchiverCore&>(*this).view();
}

void KeyedUnarchiver::failWithError(Error error) {
    if (!m_error) {
        m_error = std::move(error);
    }
}

Ref<Object> KeyedUnarchiver::decodeUnkeyedObject() {
    return core().decodeUnkeyedObject();
}

bool KeyedUnarchiver::containsValue(std::string_view key) {
    return core().valueForKey(key).has_value();
}

bool KeyedUnarchiver::containsNullEntry(std::string_view key) {
    return core().containsNullEntry(key);
}

} // namespace platform
