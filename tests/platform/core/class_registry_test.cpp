// Tests of ClassRegistry: what a registration must hold, and registration and lookup from several threads.
#include "platform/core/class_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

ClassDescription describe(std::string name, std::vector<std::string> chain) {
    ClassDescription description;
    description.className = std::move(name);
    description.classChain = std::move(chain);
    description.supportsSecureCoding = true;
    description.decode = [](KeyedUnarchiver& /*coder*/) { return Ref<Object>(); };
    return description;
}

class Widget : public Object {
public:
    static constexpr std::string_view runtimeClassName = "Widget";
    static bool supportsSecureCoding() { return true; }
    static Ref<Widget> initWithCoder(KeyedUnarchiver& /*coder*/) { return makeRef<Widget>(); }
};

TEST(ClassRegistryTest, RefusesMalformedDescriptions) {
    ClassRegistry registry;
    struct Case {
        const char* name;
        ClassDescription description;
    };
    ClassDescription noDecoder = describe("NoDecoder", {"NoDecoder", "NSObject"});
    noDecoder.decode = nullptr;
    Case cases[] = {
        {"empty name", describe("", {"", "NSObject"})},
        {"chain not starting with the class", describe("A", {"B", "NSObject"})},
        {"chain not ending in NSObject", describe("A", {"A"})},
        {"empty chain", describe("A", {})},
        {"no decoding constructor", noDecoder},
    };
    for (auto& c : cases) {
        const auto result = registry.registerClass(std::move(c.description));
        ASSERT_FALSE(result.hasValue()) << c.name;
        EXPECT_EQ(result.error().code, "registry.invalid-class") << c.name;
    }
    EXPECT_TRUE(registry.classNames().empty());
}

TEST(ClassRegistryTest, RegistersFindsAndRefusesDuplicates) {
    ClassRegistry registry;
    ASSERT_TRUE(
        registry.registerClass(describe("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"})));
    ASSERT_TRUE(registry.registerClass<Widget>());
    const ClassDescription* array = registry.find("NSMutableArray");
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(array->isKindOf("NSArray"));
    EXPECT_TRUE(array->isKindOf("NSObject"));
    EXPECT_FALSE(array->isKindOf("NSDictionary"));
    const ClassDescription* widget = registry.find("Widget");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->classChain, (std::vector<std::string>{"Widget", "NSObject"}));
    EXPECT_TRUE(widget->supportsSecureCoding);
    EXPECT_EQ(registry.find("Gadget"), nullptr);

    const auto again = registry.registerClass<Widget>();
    ASSERT_FALSE(again.hasValue());
    EXPECT_EQ(again.error().code, "registry.duplicate");
    EXPECT_EQ(registry.find("Widget"), widget); // the first registration stays, at the same address
}

TEST(ClassRegistryTest, ConcurrentRegistrationAndLookup) {
    ClassRegistry registry;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    std::vector<int> duplicatesRefused(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&registry, &duplicatesRefused, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string own = "Class" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(registry.registerClass(describe(own, {own, "NSObject"})));
                // Every thread also races for the same shared names; exactly one of them wins each.
                const std::string shared = "Shared" + std::to_string(i);
                if (!registry.registerClass(describe(shared, {shared, "NSObject"}))) {
                    ++duplicatesRefused[t];
                }
                EXPECT_NE(registry.find(own), nullptr);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    int refused = 0;
    for (const int count : duplicatesRefused) {
        refused += count;
    }
    EXPECT_EQ(refused, (threads - 1) * perThread);
    EXPECT_EQ(registry.classNames().size(), static_cast<std::size_t>(threads * perThread + perThread));
}

} // namespace
} // namespace platform
