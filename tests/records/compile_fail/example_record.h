// Two small records that follow the record conventions, one per decoding scheme, for the tests of those
// conventions (the real records live in records/).
#pragma once

#include "records/comm_objects.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace agent::testing {

// Typed scheme: memberwise constructor only, every key required except `author` and `reply`.
class ExampleNote : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "ExampleNote";

    ExampleNote() = delete;
    ExampleNote(String title, bool pinned, Date created, std::optional<String> author, Ref<ExampleNote> reply)
        : m_title(std::move(title)), m_pinned(pinned), m_created(created), m_author(std::move(author)),
          m_reply(std::move(reply)) {}

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    [[nodiscard]] virtual const String& title() const { return m_title; }
    virtual void setTitle(String title) { m_title = std::move(title); }
    [[nodiscard]] virtual bool pinned() const { return m_pinned; }
    [[nodiscard]] virtual const Date& created() const { return m_created; }
    [[nodiscard]] virtual const std::optional<String>& author() const { return m_author; }
    [[nodiscard]] virtual const Ref<ExampleNote>& reply() const { return m_reply; }
    virtual void setReply(Ref<ExampleNote> reply) { m_reply = std::move(reply); }

    void encodeWithCoder(KeyedArchiver& coder) const override {
        encodeText(coder, title(), NSCoderKeys::titleKey);
        encodeBoolean(coder, pinned(), NSCoderKeys::pinnedKey);
        encodeDate(coder, created(), NSCoderKeys::createdKey);
        encodeText(coder, author(), NSCoderKeys::authorKey);
        encodeRecord(coder, reply(), NSCoderKeys::replyKey);
    }

    // Yields nothing when a required key yields nothing; the keys after it are not read.
    [[nodiscard]] static Ref<ExampleNote> initWithCoder(KeyedUnarchiver& coder) {
        auto title = decodeText(coder, NSCoderKeys::titleKey);
        if (!title) {
            return {};
        }
        auto pinned = decodeBoolean(coder, NSCoderKeys::pinnedKey);
        if (!pinned) {
            return {};
        }
        auto created = decodeDate(coder, NSCoderKeys::createdKey);
        if (!created) {
            return {};
        }
        auto author = decodeText(coder, NSCoderKeys::authorKey);
        auto reply = decodeRecord<ExampleNote>(coder, NSCoderKeys::replyKey);
        // A reply that is there but does not decode makes the note undecodable, as a nested record does.
        if (!reply && coder.containsValue(NSCoderKeys::replyKey) &&
            !coder.containsNullEntry(NSCoderKeys::replyKey)) {
            return {};
        }
        return platform::makeRef<ExampleNote>(std::move(*title), *pinned, *created, std::move(author),
                                              std::move(reply));
    }

private:
    struct NSCoderKeys {
        static constexpr std::string_view titleKey = "titleKey";
        static constexpr std::string_view pinnedKey = "pinnedKey";
        static constexpr std::string_view createdKey = "createdKey";
        static constexpr std::string_view authorKey = "authorKey";
        static constexpr std::string_view replyKey = "replyKey";
    };

    String m_title;
    bool m_pinned;
    Date m_created;
    std::optional<String> m_author;
    Ref<ExampleNote> m_reply;
};

// Untyped scheme: the default constructor gives the initial values; decoding keeps what matches.
class ExampleEntry : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "ExampleEntry";

    ExampleEntry() = default;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    std::optional<String> name;
    std::optional<bool> enabled;
    std::optional<Date> updated;
    std::int64_t count = 0; // written with the integer write
    std::optional<std::int64_t> offset;
    std::optional<std::uint64_t> size;
    std::optional<float> ratio;
    Ref<Number> number;
    std::optional<std::vector<String>> tags;
    std::optional<std::vector<Ref<ExampleNote>>> notes;
    Ref<ExampleNote> pinnedNote;

    void encodeWithCoder(KeyedArchiver& coder) const override {
        encodeText(coder, name, "name");
        encodeBoolean(coder, enabled, "enabled");
        encodeDate(coder, updated, "updated");
        coder.encodeInteger(count, "count");
        encodeInt64(coder, offset, "offset");
        encodeUInt64(coder, size, "size");
        encodeFloat32(coder, ratio, "ratio");
        encodeNumber(coder, number, "number");
        encodeTextList(coder, tags, "tags");
        encodeRecordList(coder, notes, "notes");
        encodeRecord(coder, pinnedNote, "pinnedNote");
    }

    // Never yields nothing: a missing or unsuitable value leaves its field at its fallback.
    [[nodiscard]] static Ref<ExampleEntry> initWithCoder(KeyedUnarchiver& coder) {
        auto entry = platform::makeRef<ExampleEntry>();
        entry->name = readText(coder, "name");
        entry->enabled = readBoolean(coder, "enabled");
        entry->updated = readDate(coder, "updated");
        entry->count = readInt64(coder, "count").value_or(0);
        entry->offset = readInt64(coder, "offset");
        entry->size = readUInt64(coder, "size");
        entry->ratio = readFloat32(coder, "ratio");
        entry->number = readNumber(coder, "number");
        entry->tags = readTextList(coder, "tags");
        entry->notes = readRecordList<ExampleNote>(coder, "notes");
        entry->pinnedNote = readRecord<ExampleNote>(coder, "pinnedNote");
        return entry;
    }
};

static_assert(TypedSchemeRecord<ExampleNote>);
static_assert(UntypedSchemeRecord<ExampleEntry>);

} // namespace agent::testing
