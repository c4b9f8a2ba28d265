// DeviceInfo: what the device is (name, model, version, serial number, processor, memory, graphics,
// identifier).
#include "records/device_info.h"

#include <utility>

namespace agent {

DeviceInfo::DeviceInfo(String name, String model, String version, String serialNumber, String processor,
                       String memory, String graphics, String identifier)
    : m_name(std::move(name)), m_model(std::move(model)), m_version(std::move(version)),
      m_serialNumber(std::move(serialNumber)), m_processor(std::move(processor)), m_memory(std::move(memory)),
      m_graphics(std::move(graphics)), m_identifier(std::move(identifier)) {}

Ref<DeviceInfo> DeviceInfo::initWithCoder(KeyedUnarchiver& coder) {
    auto name = decodeText(coder, NSCoderKeys::nameKey);
    if (!name) {
        return {};
    }
    auto model = decodeText(coder, NSCoderKeys::modelKey);
    if (!model) {
        return {};
    }
    auto version = decodeText(coder, NSCoderKeys::versionKey);
    if (!version) {
        return {};
    }
    auto serialNumber = decodeText(coder, NSCoderKeys::serialNumberKey);
    if (!serialNumber) {
        return {};
    }
    auto processor = decodeText(coder, NSCoderKeys::processorKey);
    if (!processor) {
        return {};
    }
    auto memory = decodeText(coder, NSCoderKeys::memoryKey);
    if (!memory) {
        return {};
    }
    auto graphics = decodeText(coder, NSCoderKeys::graphicsKey);
    if (!graphics) {
        return {};
    }
    auto identifier = decodeText(coder, NSCoderKeys::identifierKey);
    if (!identifier) {
        return {};
    }
    return platform::makeRef<DeviceInfo>(std::move(*name), std::move(*model), std::move(*version),
                                         std::move(*serialNumber), std::move(*processor), std::move(*memory),
                                         std::move(*graphics), std::move(*identifier));
}

void DeviceInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, name(), NSCoderKeys::nameKey);
    encodeText(coder, model(), NSCoderKeys::modelKey);
    encodeText(coder, version(), NSCoderKeys::versionKey);
    encodeText(coder, serialNumber(), NSCoderKeys::serialNumberKey);
    encodeText(coder, processor(), NSCoderKeys::processorKey);
    encodeText(coder, memory(), NSCoderKeys::memoryKey);
    encodeText(coder, graphics(), NSCoderKeys::graphicsKey);
    encodeText(coder, identifier(), NSCoderKeys::identifierKey);
}

RecordFields describeFields(const DeviceInfo& record) {
    return RecordFields{DeviceInfo::runtimeClassName,
                        {
                            {"name", fieldValue(record.name())},
                            {"model", fieldValue(record.model())},
                            {"version", fieldValue(record.version())},
                            {"serialNumber", fieldValue(record.serialNumber())},
                            {"processor", fieldValue(record.processor())},
                            {"memory", fieldValue(record.memory())},
                            {"graphics", fieldValue(record.graphics())},
                            {"identifier", fieldValue(record.identifier())},
                        }};
}

} // namespace agent
