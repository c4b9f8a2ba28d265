// Helpers shared by the connection-layer tests: temporary directories, an event recorder that can be waited
// on, and small builders for arguments and interfaces.
#pragma once

#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/archive/secure_coding.h"
#include "platform/core/class_registry.h"
#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"
#include "platform/values/string.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace ipc_test {

using test_support::TempDir;

// Records named events from any thread; tests wait for a count instead of sleeping.
class Events {
public:
    void add(std::string event) {
        {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    [[nodiscard]] std::vector<std::string> all() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // True once at least `count` events have been recorded, false after the timeout.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

inline platform::ipc::Argument text(std::string_view utf8) {
    auto value = platform::String::fromUtf8(utf8);
    EXPECT_TRUE(value.hasValue()) << "test text is not UTF-8";
    return platform::Ref<platform::Object>(
        platform::makeRef<platform::String>(value.hasValue() ? *value : platform::String()));
}

inline std::string textOf(const platform::ipc::Argument& value) {
    const auto* object = std::get_if<platform::Ref<platform::Object>>(&value);
    if (object == nullptr) {
        return "<not an object>";
    }
    auto string = platform::refCast<platform::String>(*object);
    return string ? std::string(string->utf8()) : "<not a string>";
}

// A minimal secure-coded record, standing for the agent's records.
class SampleRecord final : public platform::Object, public platform::SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "SampleRecord";
    explicit SampleRecord(std::string name) : m_name(std::move(name)) {}

    [[nodiscard]] static bool supportsSecureCoding() { return true; }
    [[nodiscard]] static platform::Ref<platform::Object> initWithCoder(platform::KeyedUnarchiver& coder) {
        auto name = coder.template decodeObjectOfClass<platform::String>("name");
        if (!name) {
            return {};
        }
        return platform::makeRef<SampleRecord>(std::string(name->utf8()));
    }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject(platform::makeRef<platform::String>(*platform::String::fromUtf8(m_name)), "name");
    }
    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

// Another record class, registered too, that a declared SampleRecord must refuse.
class OtherRecord final : public platform::Object, public platform::SecureCoding {
public:
    static constexpr std::string_view runtimeClassName = "OtherRecord";
    [[nodiscard]] static bool supportsSecureCoding() { return true; }
    [[nodiscard]] static platform::Ref<platform::Object> initWithCoder(platform::KeyedUnarchiver& /*coder*/) {
        return platform::makeRef<OtherRecord>();
    }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override { coder.encodeInt64(1, "x"); }
    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
};

// Platform classes plus the two records; never destroyed, shared by every test.
inline std::shared_ptr<const platform::ClassRegistry> testRegistry() {
    static const auto* made = new std::shared_ptr<const platform::ClassRegistry>([] {
        auto r = std::make_shared<platform::ClassRegistry>();
        EXPECT_TRUE(platform::registerPlatformClasses(*r).hasValue());
        EXPECT_TRUE(r->registerClass<SampleRecord>().hasValue());
        EXPECT_TRUE(r->registerClass<OtherRecord>().hasValue());
        return r;
    }());
    return *made;
}

// A small interface with one operation of each shape the tests need.
inline std::shared_ptr<const platform::ipc::RemoteInterface> testInterface() {
    using platform::ipc::RemoteOperation;
    using platform::ipc::ValueType;
    auto made = platform::ipc::RemoteInterface::create(
        "TestProtocol",
        {
            RemoteOperation{"runScriptWithReferenceID:script:report:",
                            {ValueType::string(), ValueType::string(), ValueType::boolean()},
                            {},
                            true},
            RemoteOperation{"ping", {}, {}, true},
            RemoteOperation{"echoText:reply:", {ValueType::string()}, {ValueType::string()}, false},
            RemoteOperation{"countWithReply:", {}, {ValueType::int64(), ValueType::int32()}, false},
            RemoteOperation{"sendList:", {ValueType::array()}, {}, true},
            RemoteOperation{"sendSample:", {ValueType::record("SampleRecord")}, {}, true},
        });
    EXPECT_TRUE(made.hasValue()) << (made.hasValue() ? "" : made.error().describe());
    return std::make_shared<const platform::ipc::RemoteInterface>(std::move(*made));
}

} // namespace ipc_test
