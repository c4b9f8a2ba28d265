// dumpArchive: any keyed archive as the tool's JSON form (see docs/archive-tool.md).
#include "tools/common/archive_dump.h"

#include "platform/archive/keyed_archive_document.h"
#include "platform/plist/plist_document.h"
#include "tools/common/base64.h"
#include "tools/common/json_writer.h"
#include "tools/common/number_text.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tools::json {
namespace {

using platform::ArchiveEntryKind;
using platform::KeyedArchiveDocument;
using platform::plist::Document;
using platform::plist::Kind;
using platform::plist::ObjectIndex;

// Walks everything reachable from $top in one fixed order. It runs twice over the same archive: first
// counting how often each $objects entry is met (`counting`), then writing, when an entry met more than once
// gets an "id" where it is first written and {"ref": id} wherever it is met again. Both passes take the same
// path, so the counts are exactly what the writing pass meets.
class Dumper {
public:
    Dumper(const KeyedArchiveDocument& view, const DumpOptions& options, JsonWriter& out, bool counting,
           std::vector<std::uint8_t>& encounters)
        : m_view(view), m_document(view.document()), m_options(options), m_out(out), m_counting(counting),
          m_encounters(encounters), m_written(counting ? 0 : view.objectCount(), false),
          m_ids(counting ? 0 : view.objectCount(), 0) {}

    void run() {
        m_out.beginObject();
        m_out.key("top");
        m_out.beginObject();
        const auto keys = m_document.dictionaryKeys(m_view.topDictionary());
        const auto values = m_document.dictionaryValues(m_view.topDictionary());
        for (std::size_t i = 0; i < keys.size() && !stopped(); ++i) {
            m_out.key(m_document.string(keys[i]));
            writeValue(values[i]);
        }
        m_out.endObject();
        m_out.endObject();
    }

    [[nodiscard]] std::optional<platform::Error> error() const {
        if (m_error) {
            return m_error;
        }
        if (m_out.failed()) {
            return platform::Error{"dump.limit", *m_out.error()};
        }
        return std::nullopt;
    }

private:
    [[nodiscard]] bool stopped() const { return m_error.has_value() || m_out.failed(); }

    void fail(platform::Error error) {
        if (!m_error) {
            m_error = std::move(error);
        }
    }

    // A value stored directly in a dictionary or array: a UID refers to an entry of $objects, anything else
    // is the value itself.
    void writeValue(ObjectIndex value) {
        if (stopped()) {
            return;
        }
        switch (m_document.kind(value)) {
        case Kind::Uid:
            writeReference(m_document.uid(value));
            return;
        case Kind::Array:
            m_out.beginArray();
            for (const ObjectIndex element : m_document.array(value)) {
                if (stopped()) {
                    return;
                }
                writeValue(element);
            }
            m_out.endArray();
            return;
        case Kind::Set:
            m_out.beginObject();
            m_out.key("set");
            m_out.beginArray();
            for (const ObjectIndex element : m_document.set(value)) {
                if (stopped()) {
                    return;
                }
                writeValue(element);
            }
            m_out.endArray();
            m_out.endObject();
            return;
        case Kind::Dictionary: {
            const auto keys = m_document.dictionaryKeys(value);
            const auto values = m_document.dictionaryValues(value);
            m_out.beginObject();
            m_out.key("dict");
            m_out.beginArray();
            for (std::size_t i = 0; i < keys.size() && !stopped(); ++i) {
                m_out.beginArray();
                writeValue(keys[i]);
                writeValue(values[i]);
                m_out.endArray();
            }
            m_out.endArray();
            m_out.endObject();
            return;
        }
        default:
            m_out.beginObject();
            m_out.key("plain");
            writeScalar(value, 0);
            m_out.endObject();
            return;
        }
    }

    // What a UID refers to.
    void writeReference(std::uint32_t uid) {
        if (stopped()) {
            return;
        }
        if (uid >= m_view.objectCount()) {
            fail(platform::Error{"archive.bad-reference", "a UID refers to $objects[" + std::to_string(uid) +
                                                              "], past the end of $objects"});
            return;
        }
        const ArchiveEntryKind kind = m_view.entryKind(uid);
        if (kind == ArchiveEntryKind::Null) {
            m_out.null();
            return;
        }
        std::uint32_t id = 0;
        if (m_counting) {
            if (m_encounters[uid] > 0) {
                m_encounters[uid] = 2;
                writeRef(0);
                return;
            }
            m_encounters[uid] = 1;
        } else {
            if (m_written[uid]) {
                writeRef(m_ids[uid]); // only an entry met more than once is met again, and it has an id
                return;
            }
            m_written[uid] = true;
            if (m_encounters[uid] > 1) {
                id = m_ids[uid] = ++m_nextId;
            }
        }
        switch (kind) {
        case ArchiveEntryKind::Inline:
            writeScalar(m_view.objectAt(uid), id);
            return;
        case ArchiveEntryKind::Object:
            writeObject(uid, id);
            return;
        default:
            // A class dictionary used as a value, or an entry no conforming archiver writes (a bare array,
            // dictionary, UID or null in $objects): shown as the property-list value it is.
            m_out.beginObject();
            m_out.key("entry");
            writeValue(m_view.objectAt(uid));
            writeId(id);
            m_out.endObject();
            return;
        }
    }

    void writeRef(std::uint32_t id) {
        m_out.beginObject();
        m_out.key("ref");
        m_out.unsignedInteger(id);
        m_out.endObject();
    }

    void writeId(std::uint32_t id) {
        if (id != 0) {
            m_out.key("id");
            m_out.unsignedInteger(id);
        }
    }

    // A string, number, Boolean, date or data value (or a property-list null); `id` non-zero for an entry
    // of $objects that is met more than once, which then takes the tagged form that can carry it.
    void writeScalar(ObjectIndex value, std::uint32_t id) {
        const auto tagged = [&](std::string_view tag, auto&& writeBody) {
            m_out.beginObject();
            m_out.key(tag);
            writeBody();
            writeId(id);
            m_out.endObject();
        };
        switch (m_document.kind(value)) {
        case Kind::String:
            if (id == 0) {
                m_out.string(m_document.string(value));
            } else {
                tagged("string", [&] { m_out.string(m_document.string(value)); });
            }
            return;
        case Kind::Boolean:
            if (id == 0) {
                m_out.boolean(m_document.boolean(value));
            } else {
                tagged("bool", [&] { m_out.boolean(m_document.boolean(value)); });
            }
            return;
        case Kind::Integer: {
            const platform::plist::Integer integer = m_document.integer(value);
            if (!integer.isWide && integer.fitsSigned() && id == 0) {
                m_out.integer(integer.signedValue());
            } else if (!integer.fitsSigned()) {
                tagged("uint", [&] { m_out.unsignedInteger(integer.unsignedValue()); });
            } else {
                m_out.beginObject();
                m_out.key("int");
                m_out.integer(integer.signedValue());
                if (integer.isWide) {
                    m_out.key("wide");
                    m_out.boolean(true);
                }
                writeId(id);
                m_out.endObject();
            }
            return;
        }
        case Kind::Real: {
            const platform::plist::Real real = m_document.real(value);
            if (real.isFloat32) {
                tagged("float32", [&] { writeFloat(m_out, static_cast<float>(real.value)); });
            } else {
                tagged("double", [&] { writeDouble(m_out, real.value); });
            }
            return;
        }
        case Kind::Date:
            tagged("date", [&] { writeDouble(m_out, m_document.date(value)); });
            return;
        case Kind::Data:
            tagged("data", [&] { m_out.string(encodeBase64(m_document.data(value))); });
            return;
        default:
            m_out.null();
            return;
        }
    }

    void writeObject(std::uint32_t uid, std::uint32_t id) {
        const auto archivedClass = m_view.objectClass(uid);
        if (!archivedClass) {
            fail(archivedClass.error());
            return;
        }
        if (auto checked = m_view.objectKeys(uid); !checked) {
            fail(checked.error());
            return;
        }
        const bool redact = !m_options.showSecrets && archivedClass->className == secretClassName;
        m_out.beginObject();
        m_out.key("class");
        m_out.string(archivedClass->className);
        writeNames("classes", archivedClass->classes);
        writeNames("classhints", archivedClass->classHints);
        writeId(id);
        m_out.key("keys");
        m_out.beginObject();
        const ObjectIndex dictionary = m_view.objectAt(uid);
        const auto keys = m_document.dictionaryKeys(dictionary);
        const auto values = m_document.dictionaryValues(dictionary);
        for (std::size_t i = 0; i < keys.size() && !stopped(); ++i) {
            const std::string_view key = m_document.string(keys[i]);
            if (key == "$class") {
                continue;
            }
            m_out.key(key);
            if (redact && key == secretKey) {
                // Not walked at all, so that nothing under it is counted, numbered or shown.
                m_out.beginObject();
                m_out.key("redacted");
                m_out.boolean(true);
                m_out.endObject();
                continue;
            }
            writeValue(values[i]);
        }
        m_out.endObject();
        m_out.endObject();
    }

    void writeNames(std::string_view key, const std::vector<std::string_view>& names) {
        if (names.empty()) {
            return;
        }
        m_out.key(key);
        m_out.beginArray();
        for (const std::string_view name : names) {
            m_out.string(name);
        }
        m_out.endArray();
    }

    const KeyedArchiveDocument& m_view;
    const Document& m_document;
    const DumpOptions& m_options;
    JsonWriter& m_out;
    bool m_counting;
    // Per $objects entry: 0 not met, 1 met once, 2 met more than once (filled by the counting pass).
    std::vector<std::uint8_t>& m_encounters;
    // Writing pass: which entries are written already, and the id of each shared one (ids count from 1).
    std::vector<bool> m_written;
    std::vector<std::uint32_t> m_ids;
    std::uint32_t m_nextId = 0;
    std::optional<platform::Error> m_error;
};

} // namespace

namespace {

// Counts how often each $objects entry is met, then writes the form into `out`.
platform::Expected<void> writeDump(const KeyedArchiveDocument& view, std::size_t inputBytes, JsonWriter& out,
                                   const DumpOptions& options) {
    std::vector<std::uint8_t> encounters(view.objectCount(), 0);
    {
        JsonWriter counter(outputLimits(inputBytes), /*discard=*/true, out.layout());
        Dumper counting(view, options, counter, /*counting=*/true, encounters);
        counting.run();
        if (auto error = counting.error()) {
            return platform::Unexpected{std::move(*error)};
        }
    }
    Dumper writing(view, options, out, /*counting=*/false, encounters);
    writing.run();
    if (auto error = writing.error()) {
        return platform::Unexpected{std::move(*error)};
    }
    return {};
}

} // namespace

platform::Expected<void> dumpArchive(std::span<const std::byte> bytes, const DumpOptions& options,
                                     const std::function<void(std::string_view)>& sink) {
    auto view = KeyedArchiveDocument::create(bytes);
    if (!view) {
        return platform::Unexpected{view.error()};
    }
    // The limits allow more text than the input's own size many times over: measured first, then written as
    // it is made, the text is never held whole, and a refused one is never partly written.
    {
        JsonWriter measure(outputLimits(bytes.size()), /*discard=*/true);
        if (auto measured = writeDump(*view, bytes.size(), measure, options); !measured) {
            return platform::Unexpected{measured.error()};
        }
    }
    JsonWriter out(outputLimits(bytes.size()));
    out.streamTo(sink);
    if (auto written = writeDump(*view, bytes.size(), out, options); !written) {
        return platform::Unexpected{written.error()};
    }
    static_cast<void>(out.take());
    return {};
}

platform::Expected<void> writeArchiveJson(std::span<const std::byte> bytes, JsonWriter& out,
                                          const DumpOptions& options) {
    auto view = KeyedArchiveDocument::create(bytes);
    if (!view) {
        return platform::Unexpected{view.error()};
    }
    return writeDump(*view, bytes.size(), out, options);
}

} // namespace tools::json
