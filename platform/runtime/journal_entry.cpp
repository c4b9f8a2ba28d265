// Journal entries: field names, the native protocol's encoding and its checked decoding.
#include "platform/runtime/journal_entry.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace platform {

bool isJournalFieldName(std::string_view name) {
    constexpr std::size_t kMaxFieldName = 64;
    if (name.empty() || name.size() > kMaxFieldName || name.front() == '_' ||
        (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    return std::ranges::all_of(
        name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

Expected<void> JournalEntry::add(std::string_view name, std::string_view value) {
    if (!isJournalFieldName(name)) {
        return makeError("journal.field.name", "not a field name a client may send");
    }
    m_fields.push_back(Field{std::string(name), std::string(value)});
    return {};
}

JournalEntry& JournalEntry::set(std::string_view name, std::string_view value) {
    const bool added = add(name, value).hasValue();
    assert(added);
    (void)added;
    return *this;
}

const std::string* JournalEntry::find(std::string_view name) const {
    const auto found = std::ranges::find(m_fields, name, &Field::name);
    return found != m_fields.end() ? &found->value : nullptr;
}

std::string JournalEntry::encode() const {
    std::string bytes;
    for (const auto& field : m_fields) {
        bytes += field.name;
        if (field.value.find('\n') == std::string::npos) {
            bytes += '=';
            bytes += field.value;
        } else {
            bytes += '\n';
            std::uint64_t length = field.value.size();
            for (int i = 0; i < 8; ++i) {
                bytes += static_cast<char>(length & 0xffU);
                length >>= 8U;
            }
            bytes += field.value;
        }
        bytes += '\n';
    }
    return bytes;
}

Expected<std::vector<JournalEntry::Field>> decodeJournalEntry(std::string_view bytes) {
    std::vector<JournalEntry::Field> fields;
    std::size_t at = 0;
    const auto fail = [&at](const std::string& what) {
        return makeError("journal.decode", "at offset " + std::to_string(at) + ": " + what);
    };
    while (at < bytes.size()) {
        const std::size_t end = bytes.find_first_of("=\n", at);
        if (end == std::string_view::npos) {
            return fail("a field without its end");
        }
        const std::string_view name = bytes.substr(at, end - at);
        if (!isJournalFieldName(name)) {
            return fail("not a field name a client may send");
        }
        at = end + 1;
        if (bytes[end] == '=') {
            const std::size_t newline = bytes.find('\n', at);
            if (newline == std::string_view::npos) {
                return fail("a value without its line feed");
            }
            fields.push_back({std::string(name), std::string(bytes.substr(at, newline - at))});
            at = newline + 1;
            continue;
        }
        if (bytes.size() - at < 8) {
            return fail("a length cut short");
        }
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) {
            length = (length << 8U) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        }
        at += 8;
        if (length > bytes.size() - at || bytes.size() - at - length < 1 || bytes[at + length] != '\n') {
            return fail("a value longer than what is left, or not ended by a line feed");
        }
        fields.push_back({std::string(name), std::string(bytes.substr(at, length))});
        at += length + 1;
    }
    return fields;
}

} // namespace platform
