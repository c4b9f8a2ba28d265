// ClassRegistry: the runtime's table of decodable classes, by the name under which they are archived.
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyedUnarchiver;

// Builds an object of one class from the keyed unarchiver positioned on its archived dictionary. Yields an
// empty Ref when the archive does not hold a valid object of the class ("yields nothing"); never throws.
using DecodingConstructor = std::function<Ref<Object>(KeyedUnarchiver& coder)>;

// Everything the unarchiver needs to know about one class.
struct ClassDescription {
    // The name in the archive's `$classname`, e.g. "NSMutableArray" or "AgentLog".
    std::string className;
    // The class, its superclass, ..., ending in "NSObject" (for a record: {"AgentLog", "NSObject"}). A decode
    // that asks for class C accepts this class when C appears anywhere in the chain.
    std::vector<std::string> classChain;
    bool supportsSecureCoding = false;
    // True for the collection classes: their elements are decoded under the allowed classes of the decode
    // that asked for the collection, so that asking for "an array of strings" refuses an array of anything
    // else. Every other class starts a fresh scope in which its own decodes name their classes.
    bool elementsUseEnclosingAllowedClasses = false;
    DecodingConstructor decode;
    // The size of one decoded instance, charged to the decode's byte budget for each object built (0: the
    // unarchiver's own estimate of a small object).
    std::size_t instanceSize = 0;
    // The keys its decoding constructor reads by position through a KeyedFields (T::archivedKeys, at most
    // maxArchivedKeys, none twice): the unarchiver then finds them all in its one pass over each object's
    // dictionary. Empty for a class that looks its keys up one by one. The table must outlive the registry.
    std::span<const std::string_view> archivedKeys;
    static constexpr std::size_t maxArchivedKeys = 64;

    // Whether this class is `name` or derives from it.
    [[nodiscard]] bool isKindOf(std::string_view name) const;
};

// A class that can be registered with registerClass<T>(): records and any other archivable class.
template <typename T>
concept RegistrableClass = requires(KeyedUnarchiver& coder) {
    { T::runtimeClassName } -> std::convertible_to<std::string_view>;
    { T::supportsSecureCoding() } -> std::same_as<bool>;
    { T::initWithCoder(coder) } -> std::convertible_to<Ref<Object>>;
};

// Maps archived class names to their descriptions. Registration is explicit (no static constructors) and
// thread-safe; classes are never removed, so a description found stays valid as long as the registry lives.
// Not copyable or movable: descriptions are handed out by address.
class ClassRegistry {
public:
    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    // Adds a class. Fails ("registry.invalid-class") when the name is empty, the chain does not start with
    // the name or does not end in "NSObject", or there is no decoding constructor; fails
    // ("registry.duplicate") when the name is already registered. A failed registration changes nothing.
    [[nodiscard]] Expected<void> registerClass(ClassDescription description);

    // Adds T under T::runtimeClassName with the chain {name, "NSObject"}, T::supportsSecureCoding() and
    // T::initWithCoder as its decoding constructor. Fails as registerClass(ClassDescription).
    template <RegistrableClass T> [[nodiscard]] Expected<void> registerClass() {
        ClassDescription description;
        description.className = std::string(T::runtimeClassName);
        description.classChain = {description.className, "NSObject"};
        description.supportsSecureCoding = T::supportsSecureCoding();
        description.decode = [](KeyedUnarchiver& coder) -> Ref<Object> { return T::initWithCoder(coder); };
        description.instanceSize = sizeof(T);
        if constexpr (requires { std::span<const std::string_view>(T::archivedKeys); }) {
            description.archivedKeys = T::archivedKeys;
        }
        return registerClass(std::move(description));
    }

    // The class registered under `className`, or nullptr when there is none.
    [[nodiscard]] const ClassDescription* find(std::string_view className) const;
    [[nodiscard]] bool contains(std::string_view className) const { return find(className) != nullptr; }
    // Every registered name, sorted.
    [[nodiscard]] std::vector<std::string> classNames() const;

private:
    mutable std::shared_mutex m_mutex;
    std::map<std::string, std::unique_ptr<const ClassDescription>, std::less<>> m_classes;
};

} // namespace platform
