// JsonValue and parseJson: the tool's JSON input, read within limits into a small ordered document.
#include "tools/common/json_value.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

namespace tools::json {
namespace {

using Json = nlohmann::json;

// nlohmann's error for a number too large for a double; its message quotes the number.
constexpr int numberOverflow = 406;

// Builds JsonValues from nlohmann's event parser, which is iterative: nesting costs this handler a stack
// entry, never a stack frame, and the depth limit stops it before the tree gets deep enough to matter.
class DocumentHandler final : public nlohmann::json_sax<Json> {
public:
    explicit DocumentHandler(const JsonLimits& limits) : m_limits(limits) {}

    bool null() override { return addScalar(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.type = JsonValue::Type::Boolean;
        v.boolean = value;
        return addScalar(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v;
        v.type = JsonValue::Type::Integer;
        v.integerBits = static_cast<std::uint64_t>(value);
        v.negative = value < 0;
        return addScalar(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.type = JsonValue::Type::Integer;
        v.integerBits = value;
        return addScalar(std::move(v));
    }
    bool number_float(number_float_t /*value*/, const string_t& text) override {
        JsonValue v;
        v.type = JsonValue::Type::Real;
        v.text = text;
        return addScalar(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v;
        v.type = JsonValue::Type::String;
        v.text = std::move(value);
        return addScalar(std::move(v));
    }
    bool binary(binary_t& /*value*/) override { return false; } // JSON text has no binary values
    bool start_object(std::size_t /*elements*/) override { return open(JsonValue::Type::Object); }
    bool key(string_t& name) override {
        Open& current = m_stack.back();
        if (!current.names.insert(name).second) {
            m_error = platform::Error{"json.duplicate-key",
                                      "the name \"" + name + "\" appears twice in one object"};
            return false;
        }
        current.value->names.push_back(std::move(name));
        current.value->elements.emplace_back();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*elements*/) override { return open(JsonValue::Type::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                     const nlohmann::detail::exception& error) override {
        // The library's message quotes the text it last read, which may be part of a secret: keep only what
        // comes before that quotation.
        std::string message = error.what();
        if (const auto prefixEnd = message.find("] "); prefixEnd != std::string::npos) {
            message.erase(0, prefixEnd + 2);
        }
        if (const auto quoted = message.find("; last read"); quoted != std::string::npos) {
            message.erase(quoted);
        }
        if (error.id == numberOverflow) {
            message = "a number beyond the range of a double";
        }
        m_error = platform::Error{"json.syntax", message + " (byte " + std::to_string(position) + ")"};
        return false;
    }

    [[nodiscard]] std::optional<platform::Error> takeError() { return std::move(m_error); }
    [[nodiscard]] JsonValue takeRoot() { return std::move(m_root); }

private:
    struct Open {
        JsonValue* value;
        std::unordered_set<std::string> names;
    };

    // Where the next value goes: the root, the next element of an array, or the member whose name was just
    // read. Pointers on the stack stay valid: a container's vector only grows while it is the innermost
    // open one, and then no pointer into it is held.
    JsonValue* slot() {
        if (m_stack.empty()) {
            return &m_root;
        }
        JsonValue* container = m_stack.back().value;
        if (container->type == JsonValue::Type::Array) {
            container->elements.emplace_back();
        }
        return &container->elements.back(); // an object's member was added with its name
    }

    bool counted() {
        if (++m_values > m_limits.maxValues) {
            m_error = platform::Error{"json.limit", "the JSON text holds more than " +
                                                        std::to_string(m_limits.maxValues) + " values"};
            return false;
        }
        return true;
    }

    bool addScalar(JsonValue value) {
        if (!counted()) {
            return false;
        }
        *slot() = std::move(value);
        return true;
    }

    bool open(JsonValue::Type type) {
        if (!counted()) {
            return false;
        }
        if (m_stack.size() >= m_limits.maxDepth) {
            m_error = platform::Error{"json.depth", "the JSON text nests deeper than " +
                                                        std::to_string(m_limits.maxDepth) + " levels"};
            return false;
        }
        JsonValue* value = slot();
        value->type = type;
        m_stack.push_back(Open{value, {}});
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    const JsonLimits& m_limits;
    JsonValue m_root;
    std::vector<Open> m_stack;
    std::uint64_t m_values = 0;
    std::optional<platform::Error> m_error;
};

} // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return &elements[i];
        }
    }
    return nullptr;
}

bool JsonValue::isSignedInteger() const {
    return type == Type::Integer &&
           (negative || integerBits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::string JsonValue::numberText() const {
    if (type == Type::Real) {
        return text;
    }
    if (type != Type::Integer) {
        return {};
    }
    return negative ? std::to_string(static_cast<std::int64_t>(integerBits)) : std::to_string(integerBits);
}

platform::Expected<JsonValue> parseJson(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) {
        return platform::makeError("json.limit", "the JSON text is longer than " +
                                                     std::to_string(limits.maxBytes) + " bytes");
    }
    DocumentHandler handler(limits);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& error) {
        return platform::makeError("json.syntax", std::string("cannot read the JSON text: ") + error.what());
    }
    if (auto error = handler.takeError()) {
        return platform::Unexpected{std::move(*error)};
    }
    if (!parsed) {
        return platform::makeError("json.syntax", "the JSON text is malformed");
    }
    return handler.takeRoot();
}

} // namespace tools::json
