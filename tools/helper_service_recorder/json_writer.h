// JsonWriter: builds one line of JSON text, with strings escaped and numbers written exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace recorder {

// Appends JSON tokens to a string. The caller supplies the structure (objects, arrays, commas through
// separator()); the writer takes care of escaping and number formatting. Never fails.
class JsonWriter {
public:
    // A JSON string. `utf8` must be valid UTF-8 (platform Strings always are); quotes, backslashes and every
    // control character are escaped, everything else is kept as is.
    void string(std::string_view utf8);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // The shortest text that reads back as the same double. JSON has no NaN or infinities: those are written
    // as the strings "NaN", "Infinity" and "-Infinity".
    void real(double value);
    // {"base64": "..."}: bytes as standard base64 with padding.
    void bytes(std::span<const std::byte> data);

    void beginObject() { m_text += '{'; }
    void endObject() { m_text += '}'; }
    void beginArray() { m_text += '['; }
    void endArray() { m_text += ']'; }
    void key(std::string_view name) {
        string(name);
        m_text += ": ";
    }
    void separator() { m_text += ", "; }
    // Text that already is one JSON value, copied as it is.
    void raw(std::string_view json) { m_text += json; }

    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace recorder
