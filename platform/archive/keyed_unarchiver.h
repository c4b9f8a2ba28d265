// KeyedUnarchiver: rebuilds objects from an untrusted keyed archive, with secure (class-checked) decoding.
#pragma once

#include "platform/archive/archive_limits.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/values/number.h"
#include "platform/values/string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyedArchiveView;
namespace detail {
class UnarchiverCore;
} // namespace detail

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
// Decoding the same UID twice gives the same object. Not copyable or movable; single-threaded. What it knows
// of the archive while it decodes is private to platform/archive (keyed_unarchiver_core.h).
class KeyedUnarchiver {
public:
    // Checks `bytes` (see KeyedArchiveView::create) and keeps a copy of them, from which objects are read
    // as they are decoded; a malformed object fails the archive with its "bplist.*" error when a decode
    // reaches it. With `requiresSecureCoding`, only classes registered as supporting secure coding are ever
    // built.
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
    virtual ~KeyedUnarchiver();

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

    // The text decodeObject(key) would hand out as a String, as a value: the same checks, the same results
    // and the same failures, without making a shared String object when the archive stores the text inline.
    // Nothing when that decode yields no String.
    [[nodiscard]] std::optional<String> decodeStringValue(std::string_view key);
    // The same for the typed decode decodeObjectOfClass<String>(key).
    [[nodiscard]] std::optional<String> decodeTypedStringValue(std::string_view key);
    // The number decodeObject(key) would hand out as a Number, as a value, in the same way.
    [[nodiscard]] std::optional<Number> decodeNumberValue(std::string_view key);

    // The texts of the Array decodeObject(key) would hand out, as values, when every element is a String:
    // the same checks, results and failures, without making the Array or String objects when the archive
    // holds one of the platform's arrays of inline texts. Nothing when that decode yields no Array or an
    // element is not a String.
    [[nodiscard]] std::optional<std::vector<String>> decodeStringArrayValue(std::string_view key);

    // Whether the current dictionary holds `key`, a null entry included.
    [[nodiscard]] bool containsValue(std::string_view key);
    // Whether `key` holds a null entry (a reference to "$null"), as distinct from a missing key or an object.
    [[nodiscard]] bool containsNullEntry(std::string_view key);

    // Scalar reads of plain values. A missing key or a value of another type gives false / 0 / 0.0 (a
    // malformed value also fails the archive). decodeBool accepts a Boolean or the integers 0 and 1;
    // decodeInt64 an integer in the signed range; decodeDouble any integer or real.
    [[nodiscard]] bool decodeBool(std::string_view key);
    [[nodiscard]] std::int64_t decodeInt64(std::string_view key);
    [[nodiscard]] std::int64_t decodeInteger(std::string_view key) { return decodeInt64(key); }
    [[nodiscard]] double decodeDouble(std::string_view key);

    // For collection classes: the objects referred to by the plain array of UIDs under `key`, each decoded
    // under the classes allowed for the collection. Nothing when the key is missing, is not an array, or an
    // element yields nothing; an element that is a null entry or not a UID fails the archive
    // ("archive.nil-element", "archive.bad-reference").
    [[nodiscard]] std::optional<std::vector<Ref<Object>>> decodeArrayOfObjects(std::string_view key);

    // Records a decoding failure for the whole archive; the first one is kept.
    void failWithError(Error error);
    [[nodiscard]] const std::optional<Error>& error() const noexcept { return m_error; }

    [[nodiscard]] const ClassRegistry& registry() const noexcept { return m_registry; }
    [[nodiscard]] const KeyedArchiveView& archive() const noexcept;

private:
    // Only UnarchiverCore is ever made: it holds the decode's state.
    friend class detail::UnarchiverCore;
    friend class KeyedFields;
    explicit KeyedUnarchiver(const ClassRegistry& registry) : m_registry(registry) {}
    [[nodiscard]] detail::UnarchiverCore& core() noexcept;

    const ClassRegistry& m_registry;
    std::optional<Error> m_error;
};

// The keys of a class's table (ClassDescription::archivedKeys, which registerClass<T> takes from
// T::archivedKeys), read by their position in it. Each read gives what the read of the same name on
// KeyedUnarchiver gives for keys[position]: the same value, failures and charges. When the unarchiver read
// the object's dictionary by this very table, a read looks nothing up; otherwise (a class registered without
// its table) it looks the key up by name. Lives on the stack of a decoding constructor.
class KeyedFields {
public:
    KeyedFields(KeyedUnarchiver& coder, std::span<const std::string_view> keys)
        : m_coder(coder), m_keys(keys) {}

    // decodeStringValue, kept in `field` (the text is made there, not moved in).
    void readText(std::size_t position, std::optional<String>& field);
    [[nodiscard]] std::optional<Number> decodeNumberValue(std::size_t position);
    [[nodiscard]] std::optional<std::vector<String>> decodeStringArrayValue(std::size_t position);
    [[nodiscard]] Ref<Object> decodeObject(std::size_t position);

    [[nodiscard]] KeyedUnarchiver& coder() noexcept { return m_coder; }

private:
    KeyedUnarchiver& m_coder;
    std::span<const std::string_view> m_keys;
};

} // namespace platform
