// The fixed names and numbers of a keyed archive, shared by the archiver and every reader.
#pragma once

#include "platform/archive/equal_bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::archive_format {

// The envelope: the four keys of the top dictionary and the two values every reader insists on.
inline constexpr std::string_view archiverKey = "$archiver";
inline constexpr std::string_view versionKey = "$version";
inline constexpr std::string_view topKey = "$top";
inline constexpr std::string_view objectsKey = "$objects";
inline constexpr std::string_view archiverName = "NSKeyedArchiver";
inline constexpr std::int64_t archiveVersion = 100000;
// `$objects[0]`, which every reference to "no object" names.
inline constexpr std::string_view nullEntry = "$null";

// The keys of an object dictionary and of a class dictionary.
inline constexpr std::string_view classKey = "$class";
inline constexpr std::string_view classNameKey = "$classname";
inline constexpr std::string_view classesKey = "$classes";
inline constexpr std::string_view classHintsKey = "$classhints";

// The key as archived: a key beginning with '$' gets another '$' in front, so that user keys never clash with
// `$class` and the archiver's own keys.
[[nodiscard]] inline std::string escapeKey(std::string_view key) {
    std::string archived;
    if (!key.empty() && key.front() == '$') {
        archived.push_back('$');
    }
    archived.append(key);
    return archived;
}

// Whether `archived`, a key as the archive holds it, is escapeKey(key). Inlined: every key lookup of a decode
// asks it.
[[nodiscard, gnu::always_inline]] inline bool isArchivedFormOf(std::string_view archived,
                                                               std::string_view key) {
    if (!key.empty() && key.front() == '$') {
        return archived.size() == key.size() + 1 && archived.front() == '$' && archived.substr(1) == key;
    }
    return archived.size() == key.size() && equalBytes(archived.data(), key.data(), key.size());
}

} // namespace platform::archive_format
