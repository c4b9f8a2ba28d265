// JsonWriter: streams JSON text into a string or a sink, within limits on nesting, values and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::json {

// Bounds on one document, so that an input whose shared parts would expand without end stops with an error
// instead of exhausting memory or the stack.
struct JsonWriterLimits {
    // Deepest nesting of arrays and objects, the outermost counting as 1.
    std::size_t maxDepth = 2048;
    // Most values (scalars, arrays and objects) in the document.
    std::uint64_t maxValues = 1ull << 32;
    // Most bytes of text.
    std::uint64_t maxBytes = 1ull << 34;
};

// The limits of the tool's output for an input of `inputBytes`: room for what any real archive gives (each
// value costs the archive a byte or more, each byte of text a few bytes of JSON at most), a stop for an
// archive whose property-list objects, shared in place, would expand without end, and never more than
// parseJson accepts back (JsonLimits), so that whatever is dumped can be built.
[[nodiscard]] JsonWriterLimits outputLimits(std::size_t inputBytes);

// How a document is laid out: indented, two spaces per level (up to 64 levels), members and elements one per
// line; or on one line, members and elements after ", " and names before ": " (a line of a log or a stream).
enum class JsonLayout { Indented, OneLine };

// Writes one JSON document in `layout`. Texts are written as UTF-8, with only '"', '\\' and the control
// characters escaped. The caller pairs the begin/end calls and, inside an object, calls key() before each
// member's value.
//
// When a limit is exceeded the writer records the error (see error()), stops appending text and ignores all
// further calls; the caller checks failed() to stop early. With `discard`, nothing is kept but the counts,
// which lets a caller run a pass that only measures.
class JsonWriter {
public:
    explicit JsonWriter(JsonWriterLimits limits = {}, bool discard = false,
                        JsonLayout layout = JsonLayout::Indented);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the current object.
    void key(std::string_view name);

    // `utf8` must be valid UTF-8 (it may contain NUL characters).
    void string(std::string_view utf8);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // A number already formatted as JSON number text (see number_text.h).
    void numberText(std::string_view text);

    [[nodiscard]] bool failed() const noexcept { return m_error.has_value(); }
    // Why the writer stopped: names the limit exceeded.
    [[nodiscard]] const std::optional<std::string>& error() const noexcept { return m_error; }
    [[nodiscard]] std::uint64_t values() const noexcept { return m_values; }
    [[nodiscard]] std::size_t depth() const noexcept { return m_open.size(); }
    [[nodiscard]] JsonLayout layout() const noexcept { return m_layout; }

    // The document, ending in a newline. Empty when the writer failed or discards, or streams.
    [[nodiscard]] std::string take();

    // From now on, hands the text to `sink` in pieces as it is written instead of keeping it (take() hands
    // over the rest), so that a large document never sits in memory whole. A caller that must not emit part
    // of a document that fails its limits measures it first with a discarding writer.
    void streamTo(std::function<void(std::string_view)> sink) { m_sink = std::move(sink); }

private:
    [[nodiscard]] bool beforeValue();
    void open(char bracket);
    void close(char bracket);
    void newline();
    void append(std::string_view text);
    // `utf8` in double quotes, escaped.
    void appendQuoted(std::string_view utf8);
    void fail(std::string message);

    // Before a member or an element that is not its container's first.
    void separator();

    JsonWriterLimits m_limits;
    bool m_discard;
    JsonLayout m_layout;
    std::string m_text;
    std::function<void(std::string_view)> m_sink;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_values = 0;
    // One entry per open container: its closing bracket and whether it has a first member yet.
    struct Open {
        char closing;
        bool hasMembers;
    };
    std::vector<Open> m_open;
    bool m_afterKey = false;
    std::optional<std::string> m_error;
};

} // namespace tools::json
