// DeviceInfo: what the device is (name, model, version, serial number, processor, memory, graphics,
// identifier).
#pragma once

#include "records/comm_objects.h"
#include "records/field_change.h"
#include "records/record_fields.h"

#include <string_view>
#include <utility>

namespace agent {

// Travels inside a ConfigurationInfo. Eight texts, stored unchanged in whatever notation the filling process
// uses; every key is required when decoding.
class DeviceInfo : public CommObject {
public:
    static constexpr std::string_view runtimeClassName = "DeviceInfo";

    // Unavailable: a record is built only by its memberwise constructor or by decoding.
    DeviceInfo() = delete;
    // Stores each argument in the field of the same name. Cannot fail.
    DeviceInfo(String name, String model, String version, String serialNumber, String processor,
               String memory, String graphics, String identifier);

    // The decoding constructor. Reads the eight keys in declaration order; yields nothing (an empty Ref),
    // reading no further key, at the first that is missing, a null entry or not a string.
    [[nodiscard]] static Ref<DeviceInfo> initWithCoder(KeyedUnarchiver& coder);
    // Writes the eight keys in declaration order, through the read accessors.
    void encodeWithCoder(KeyedArchiver& coder) const override;

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }

    // Field accessors: read, write, and modify in place (the change receives the stored value itself). They
    // read or replace the stored value and do nothing else.
    // Name of the device.
    [[nodiscard]] virtual const String& name() const { return m_name; }
    virtual void setName(String name) { m_name = std::move(name); }
    virtual void modifyName(const FieldChange<String>& change) { change(m_name); }
    // Model of the device.
    [[nodiscard]] virtual const String& model() const { return m_model; }
    virtual void setModel(String model) { m_model = std::move(model); }
    virtual void modifyModel(const FieldChange<String>& change) { change(m_model); }
    // Version of the device.
    [[nodiscard]] virtual const String& version() const { return m_version; }
    virtual void setVersion(String version) { m_version = std::move(version); }
    virtual void modifyVersion(const FieldChange<String>& change) { change(m_version); }
    // Serial number of the device.
    [[nodiscard]] virtual const String& serialNumber() const { return m_serialNumber; }
    virtual void setSerialNumber(String serialNumber) { m_serialNumber = std::move(serialNumber); }
    virtual void modifySerialNumber(const FieldChange<String>& change) { change(m_serialNumber); }
    // Processor of the device.
    [[nodiscard]] virtual const String& processor() const { return m_processor; }
    virtual void setProcessor(String processor) { m_processor = std::move(processor); }
    virtual void modifyProcessor(const FieldChange<String>& change) { change(m_processor); }
    // Memory of the device.
    [[nodiscard]] virtual const String& memory() const { return m_memory; }
    virtual void setMemory(String memory) { m_memory = std::move(memory); }
    virtual void modifyMemory(const FieldChange<String>& change) { change(m_memory); }
    // Graphics hardware of the device.
    [[nodiscard]] virtual const String& graphics() const { return m_graphics; }
    virtual void setGraphics(String graphics) { m_graphics = std::move(graphics); }
    virtual void modifyGraphics(const FieldChange<String>& change) { change(m_graphics); }
    // Identifier of the device.
    [[nodiscard]] virtual const String& identifier() const { return m_identifier; }
    virtual void setIdentifier(String identifier) { m_identifier = std::move(identifier); }
    virtual void modifyIdentifier(const FieldChange<String>& change) { change(m_identifier); }

private:
    struct NSCoderKeys {
        static constexpr std::string_view nameKey = "nameKey";
        static constexpr std::string_view modelKey = "modelKey";
        static constexpr std::string_view versionKey = "versionKey";
        static constexpr std::string_view serialNumberKey = "serialNumberKey";
        static constexpr std::string_view processorKey = "processorKey";
        static constexpr std::string_view memoryKey = "memoryKey";
        static constexpr std::string_view graphicsKey = "graphicsKey";
        static constexpr std::string_view identifierKey = "identifierKey";
    };

    String m_name;
    String m_model;
    String m_version;
    String m_serialNumber;
    String m_processor;
    String m_memory;
    String m_graphics;
    String m_identifier;
};

// The fields in declaration order, read through the accessors.
[[nodiscard]] RecordFields describeFields(const DeviceInfo& record);

} // namespace agent
