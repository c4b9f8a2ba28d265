// KeyedUnarchiver: rebuilds objects from an untrusted keyed archive, with secure (class-checked) decoding.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/archive/keyed_archive_view.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

// The class names a typed decode accepts; an object passes when one of them is its class or a superclass.
using AllowedClasses = std::vector<std::string_view>;

// Decodes one archive. Objects are built only through the decoding constructors of classes in the registry,
// which must outlive the unarchiver. Decoding constructors receive the unarchiver and read their keys with
// the operations below; each read looks in the dictionary of the object being decoded (at the top: `$top`).
//
// What yields nothing (an empty Ref), with no error: a missing key, a null entry, a typed decode that meets
// another class (checked from the registry's class chain before anything is built, on every decode, cached
// objects included; inline strings, numbers and data by their own type), a plain value under a typed decode,
// a class the registry does not know, and an object whose decoding constructor yields nothing.
//
// What fails the whole archive (the first such error is kept in error(), every later decode yields nothing,
// and the unarchivedObject* functions return it): a reference out of range, a malformed object or class
// dictionary, an empty element or mismatched key and value arrays in a collection, a reference cycle (an
// object reached again while it is being decoded: no half-built object is ever handed out), and the limits
// of ArchiveLimits.
//
// Decoding the same UID twice gives the same object. Not copyable or movable; single-threaded.
class KeyedUnarchiver {
public:
    // Parses and checks `bytes` (see KeyedArchiveView::create). With `requiresSecureCoding`, only classes
    // registered as supporting secure coding are ever built.
    [[nodiscard]] static Expected<std::unique_ptr<KeyedUnarchiver>> create(const ClassRegistry& registry,
                                                                           std::span<const std::byte> bytes,
                                                                           const ArchiveLimits& limits = {},
                                                                           bool requiresSecureCoding = true);

    // The object under the top-level key "root", decoded with a typed decode restricted to `allowedClasses`.
    // Fails with the archive's error, or with "archive.root-refused" (the root's class is not allowed, or it
    // is a plain value), "archive.root-unknown-class", "archive.root-missing" (no root or a null entry) or
    // "archive.root-undecodable" (its decoding constructor yielded nothing).
    [[nodiscard]] static Expected<Ref<Object>> unarchivedObjectOfClasses(const ClassRegistry& registry,
                                                                         const AllowedClasses& allowedClasses,
                                                                         std::span<const std::byte> bytes,
                                                                         const ArchiveLimits& limits = {});
    // The same for one class T (T::runtimeClassName), as a Ref<T>.
    template <typename T>
    [[nodiscard]] static Expected<Ref<T>> unarchivedObjectOfClass(const ClassRegistry& registry,
                                                                  std::span<const std::byte> bytes,
                                                                  const ArchiveLimits& limits = {}) {
        auto object = unarchivedObjectOfClasses(registry, {T::runtimeClassName}, bytes, limits);
        if (!object) {
            return Unexpected{object.error()};
        }
        auto typed = refCast<T>(*object);
        if (!typed) {
            return makeError("archive.root-refused",
                             "the root object is not a " + std::string(T::runtimeClassName));
        }
        return typed;
    }
    // The object under "root" whatever its class (any registered class; plain values as Number, String or
    // Data), for tools. Fails as unarchivedObjectOfClasses.
    [[nodiscard]] static Expected<Ref<Object>> unarchivedObject(const ClassRegistry& registry,
                                                                std::span<const std::byte> bytes,
                                                                const ArchiveLimits& limits = {});

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;
    ~KeyedUnarchiver();

    // Typed decode: the object under `key` when it is of one of `classNames` (or a subclass); otherwise
    // nothing (see the class comment).
    [[nodiscard]] Ref<Object> decodeObjectOfClasses(const AllowedClasses& classNames, std::string_view key);
    // Typed decode for one class T, named by T::runtimeClassName.
    template <typename T> [[nodiscard]] Ref<T> decodeObjectOfClass(std::string_view key) {
        return refCast<T>(decodeObjectOfClasses({T::runtimeClassName}, key));
    }

    // Untyped object read: the object under `key` whatever its class, among the classes the registry knows;
    // a plain value (as the scalar writes store) comes back as a Number, String or Data holding it. Nothing
    // for a missing key or a null entry. Inside a collection (an Array's elements, ...) the classes allowed
    // for the collection still apply; elsewhere this read never widens or narrows what a typed decode allows.
    [[nodiscard]] Ref<Object> decodeObject(std::string_view key);

    // The next unkeyed object ("$0", "$1", ... in the current dictionary), read as decodeObject.
    [[nodiscard]] Ref<Object> decodeUnkeyedObject();

    // Whether the current dictionary holds `key`, a null entry included.
    [[nodiscard]] bool containsValue(std::string_view key) const;
    // Whether `key` holds a null entry (a reference to "$null"), as distinct from a missing key or an object.
    [[nodiscard]] bool containsNullEntry(std::string_view key) const;

    // Scalar reads of plain values. A missing key or a value of another type gives false / 0 / 0.0.
    // decodeBool accepts a Boolean or the integers 0 and 1; decodeInt64 an integer in the signed range;
    // decodeDouble any integer or real.
    [[nodiscard]] bool decodeBool(std::string_view key) const;
    [[nodiscard]] std::int64_t decodeInt64(std::string_view key) const;
    [[nodiscard]] std::int64_t decodeInteger(std::string_view key) const { return decodeInt64(key); }
    [[nodiscard]] double decodeDouble(std::string_view key) const;

    // For collection classes: the objects referred to by the plain array of UIDs under `key`, each decoded
    // under the classes allowed for the collection. Nothing when the key is missing, is not an array, or an
    // element yields nothing; an element that is a null entry or not a UID fails the archive
    // ("archive.nil-element", "archive.bad-reference").
    [[nodiscard]] std::optional<std::vector<Ref<Object>>> decodeArrayOfObjects(std::string_view key);

    // Records a decoding failure for the whole archive; the first one is kept.
    void failWithError(Error error);
    [[nodiscard]] const std::optional<Error>& error() const noexcept { return m_error; }

    [[nodiscard]] const ClassRegistry& registry() const noexcept { return m_registry; }
    [[nodiscard]] const KeyedArchiveView& archive() const noexcept { return m_archive; }

private:
    // Allowed classes of a decode: an index into m_allowedSets, or anyRegisteredClass.
    using Scope = std::uint32_t;
    static constexpr Scope anyRegisteredClass = 0xFFFFFFFFu;

    struct Frame {
        plist::ObjectIndex dictionary;
        Scope untypedScope;
        std::uint32_t nextUnkeyed = 0;
    };
    // What the class check needs to know of an archived object, before anything is built.
    struct ClassCheck {
        const ClassDescription* description = nullptr; // nullptr for inline values
        std::string_view inlineClassName;              // for inline values
        bool known = false;
    };

    KeyedUnarchiver(const ClassRegistry& registry, KeyedArchiveView archive, const ArchiveLimits& limits,
                    bool requiresSecureCoding);

    [[nodiscard]] Expected<Ref<Object>> decodeRoot(const AllowedClasses* allowedClasses);
    [[nodiscard]] Scope internScope(const AllowedClasses& classNames);
    [[nodiscard]] std::optional<plist::ObjectIndex> valueForKey(std::string_view key) const;
    [[nodiscard]] Ref<Object> decodeValue(plist::ObjectIndex value, Scope scope, bool typed);
    [[nodiscard]] Ref<Object> decodeReference(std::uint32_t uid, Scope scope);
    [[nodiscard]] std::optional<ClassCheck> checkClassOf(std::uint32_t uid);
    [[nodiscard]] bool isAllowed(const ClassCheck& check, Scope scope) const;
    [[nodiscard]] bool subtreeAllowed(std::uint32_t uid, Scope scope, std::uint32_t depth);
    [[nodiscard]] Ref<Object> makeInlineValue(plist::ObjectIndex value) const;
    [[nodiscard]] bool countDecodedObject();
    [[nodiscard]] static std::uint64_t cacheKey(std::uint32_t uid, Scope scope) {
        return (static_cast<std::uint64_t>(uid) << 32) | scope;
    }

    const ClassRegistry& m_registry;
    KeyedArchiveView m_archive;
    ArchiveLimits m_limits;
    bool m_requiresSecureCoding;
    std::vector<std::vector<std::string>> m_allowedSets;
    std::vector<Frame> m_frames;
    std::unordered_map<std::uint32_t, Ref<Object>> m_objectsByUid;
    std::unordered_map<std::uint32_t, ClassCheck> m_classChecks;
    std::unordered_set<std::uint64_t> m_failedDecodes;
    std::unordered_map<std::uint64_t, bool> m_subtreeChecks;
    std::vector<bool> m_inProgress;
    std::uint64_t m_decodedObjects = 0;
    std::optional<Error> m_error;
};

} // namespace platform
