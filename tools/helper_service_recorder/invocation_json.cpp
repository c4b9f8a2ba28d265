// Rendering of requests as JSON lines, in the tools' one JSON form of each value.
#include "invocation_json.h"

#include "tools/common/json_writer.h"
#include "tools/common/value_json.h"

#include <vector>

namespace recorder {
namespace {

using platform::ipc::Argument;
using platform::ipc::ValueType;
using tools::json::JsonLayout;
using tools::json::JsonWriter;

// An argument ready to be written (archived once), or why it cannot be shown; measured without keeping any
// text, so that the line never breaks off half-written.
platform::Expected<tools::json::ValueJson> showable(const ValueType* type, const Argument& value) {
    if (type == nullptr) {
        return platform::makeError("recorder.argument", "no declared kind");
    }
    auto prepared = tools::json::ValueJson::of(*type, value);
    if (!prepared) {
        return prepared;
    }
    JsonWriter measure({}, /*discard=*/true, JsonLayout::OneLine);
    if (auto written = prepared->write(measure); !written) {
        return platform::Unexpected{written.error()};
    }
    return prepared;
}

} // namespace

void writeInvocationJson(std::string_view selector, std::span<const ValueType> types,
                         std::span<const Argument> arguments,
                         const std::function<void(std::string_view)>& sink, bool replay) {
    std::vector<platform::Expected<tools::json::ValueJson>> prepared;
    prepared.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        prepared.push_back(showable(i < types.size() ? &types[i] : nullptr, arguments[i]));
    }
    JsonWriter out({}, /*discard=*/false, JsonLayout::OneLine);
    out.streamTo(sink);
    out.beginObject();
    if (replay) {
        // A request an earlier instance had taken and not finished: it may have run once already.
        out.key("replay");
        out.boolean(true);
    }
    out.key("selector");
    out.string(selector);
    out.key("arguments");
    out.beginArray();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (prepared[i]) {
            static_cast<void>(prepared[i]->write(out));
        } else {
            out.beginObject();
            out.key("unreadable");
            out.string(prepared[i].error().describe());
            out.endObject();
        }
    }
    out.endArray();
    out.endObject();
    static_cast<void>(out.take());
}

} // namespace recorder
