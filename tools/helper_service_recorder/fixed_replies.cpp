// The recorder's fixed reply values, built fresh for every reply.
#include "fixed_replies.h"

#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "records/agent_info.h"
#include "records/configuration_info.h"
#include "records/content_file_info.h"
#include "records/device_info.h"
#include "records/network_info.h"
#include "records/support_info.h"

#include <map>
#include <string>

namespace recorder {
namespace {

using platform::makeRef;
using platform::Ref;
using platform::String;
using platform::ipc::Argument;
using platform::ipc::ValueKind;
using platform::ipc::ValueType;
using namespace platform::literals;

Ref<platform::Object> text(const std::string& value) {
    return makeRef<String>(String::fromUtf8(value).value());
}

Ref<platform::Data> bytesOf(std::string_view value) {
    std::vector<std::byte> bytes;
    for (char c : value) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    return makeRef<platform::Data>(std::move(bytes));
}

Ref<agent::SupportInfo> sampleSupportInfo() {
    return makeRef<agent::SupportInfo>("Recorder Support"_str, std::nullopt, "+1 555 0100"_str,
                                       "support@recorder.invalid"_str, "accepted"_str,
                                       "https://recorder.invalid/terms"_str, platform::Date(700000000.0));
}

Ref<agent::ConfigurationInfo> sampleConfigurationInfo() {
    auto device =
        makeRef<agent::DeviceInfo>("recorder"_str, "Model"_str, "1.0"_str, "SERIAL0001"_str, "cpu"_str,
                                   "8 GB"_str, "gpu"_str, "00000000-0000-0000-0000-000000000001"_str);
    auto network =
        makeRef<agent::NetworkInfo>(true, false, true, "192.0.2.1"_str, std::nullopt, "00:00:5e:00:53:01"_str,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto agentInfo = makeRef<agent::AgentInfo>(true, false, true, true, "1.0.0"_str, false,
                                               "server.recorder.invalid"_str, std::nullopt, true);
    return makeRef<agent::ConfigurationInfo>(device, network, agentInfo);
}

Ref<agent::ContentFileInfo> sampleContentFileInfo() {
    auto info = makeRef<agent::ContentFileInfo>();
    info->setFriendlyFileName("Recorded.pdf"_str);
    info->setSourceFileName("recorded.pdf"_str);
    info->setFileId(7);
    info->setVersionNo(makeRef<platform::Number>(platform::Number::fromInt64(1)));
    return info;
}

platform::Expected<Argument> valueFor(const ValueType& type, int position) {
    switch (type.kind) {
    case ValueKind::Boolean:
        return Argument(true);
    case ValueKind::Int32:
        return Argument(std::int32_t{32});
    case ValueKind::Int64:
        return Argument(std::int64_t{64});
    case ValueKind::Number:
        return Argument(
            Ref<platform::Object>(makeRef<platform::Number>(platform::Number::fromInt64(position))));
    case ValueKind::String:
        return Argument(text("reply " + std::to_string(position)));
    case ValueKind::Data:
        return Argument(Ref<platform::Object>(bytesOf("recorded")));
    case ValueKind::Image:
        return Argument(Ref<platform::Object>(bytesOf("\x89PNG\r\n\x1a\n")));
    case ValueKind::Array:
        return Argument(Ref<platform::Object>(
            makeRef<platform::Array>(std::vector<Ref<platform::Object>>{text("recorded")})));
    case ValueKind::Dictionary:
        return Argument(
            Ref<platform::Object>(makeRef<platform::Dictionary>(std::vector<platform::Dictionary::Entry>{
                {text("recorded"), makeRef<platform::Number>(platform::Number::fromBool(true))}})));
    case ValueKind::URL:
        return Argument(Ref<platform::Object>(makeRef<platform::URL>("https://recorder.invalid/"_str)));
    case ValueKind::Size:
        return Argument(platform::ipc::Size{1.0, 2.0});
    case ValueKind::Record:
        if (type.recordClass == agent::SupportInfo::runtimeClassName) {
            return Argument(Ref<platform::Object>(sampleSupportInfo()));
        }
        if (type.recordClass == agent::ConfigurationInfo::runtimeClassName) {
            return Argument(Ref<platform::Object>(sampleConfigurationInfo()));
        }
        if (type.recordClass == agent::ContentFileInfo::runtimeClassName) {
            return Argument(Ref<platform::Object>(sampleContentFileInfo()));
        }
        return platform::makeError("recorder.reply.record", "no sample record of class " + type.recordClass);
    }
    return platform::makeError("recorder.reply.kind", "unknown reply kind");
}

} // namespace

platform::Expected<std::vector<Argument>> fixedReply(const platform::ipc::RemoteOperation& operation) {
    std::vector<Argument> values;
    std::map<ValueKind, int> positionOfKind;
    for (const ValueType& type : operation.replies) {
        const int position = ++positionOfKind[type.kind];
        platform::Expected<Argument> value = valueFor(type, position);
        if (!value) {
            return platform::Unexpected{value.error()};
        }
        values.push_back(std::move(value).value());
    }
    return values;
}

} // namespace recorder
