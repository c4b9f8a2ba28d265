// One structured entry for the system journal, and its bytes in the journal's native protocol: per field
// either "NAME=value\n", or, for a value holding a line feed, "NAME\n", the value's length as a little-endian
// 64-bit number, the value, "\n". Values are bytes and may hold anything; names are the writer's own.
#pragma once

#include "platform/core/expected.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The journal's rule for a field name a client may send: 1 to 64 of A-Z, 0-9 and '_', not starting with a
// digit or '_' (names starting with '_' are the ones the journal itself vouches for: _PID, _UID, ...).
[[nodiscard]] bool isJournalFieldName(std::string_view name);

class JournalEntry {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // Adds a field; a name may come more than once, as the journal allows. Fails with "journal.field.name"
    // for a name the journal would refuse or take as its own: names are never built from what a peer sent.
    [[nodiscard]] Expected<void> add(std::string_view name, std::string_view value);
    // For names that are constants of the calling code: one that breaks the rule is a programming error,
    // dropped (and asserted in debug builds) rather than sent.
    JournalEntry& set(std::string_view name, std::string_view value);

    [[nodiscard]] const std::vector<Field>& fields() const { return m_fields; }
    [[nodiscard]] const std::string* find(std::string_view name) const;

    // The native protocol's bytes for the whole entry.
    [[nodiscard]] std::string encode() const;

private:
    std::vector<Field> m_fields;
};

// Reads the native protocol's bytes back into fields, checking every length against what is left. Fails with
// "journal.decode" naming the offset. What the journal itself does with a datagram, for tests and tools.
[[nodiscard]] Expected<std::vector<JournalEntry::Field>> decodeJournalEntry(std::string_view bytes);

} // namespace platform
