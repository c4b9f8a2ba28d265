// SecureCoding: the interface of objects that the keyed archiver writes through their own encodeWithCoder.
#pragma once

#include <string>
#include <vector>

namespace platform {

class KeyedArchiver;

// Adopted by every archivable class that is not one of the platform's own values (records, test classes),
// next to deriving from Object:
//
//     class AgentLog : public platform::Object, public platform::SecureCoding { ... };
//
// The archiver writes such an object as a dictionary holding what encodeWithCoder wrote plus `$class`, whose
// class dictionary names className() followed by superclassNamesForCoder(). The class-level side of secure
// coding lives on the class itself, as statics the ClassRegistry reads when the class is registered:
// `runtimeClassName`, `supportsSecureCoding()` and the decoding constructor
// `initWithCoder(KeyedUnarchiver&)`.
class SecureCoding {
public:
    virtual ~SecureCoding() = default;

    // Writes the object's fields with the coder's encode operations. Cannot fail on the object's side; misuse
    // of the coder (a key written twice, ...) makes the archiver's finishEncoding fail.
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;

    // The superclasses written after the class's own name in `$classes`, ending in "NSObject". Classes that
    // derive directly from the root class (all records) keep the default.
    [[nodiscard]] virtual std::vector<std::string> superclassNamesForCoder() const { return {"NSObject"}; }

protected:
    SecureCoding() = default;
    SecureCoding(const SecureCoding&) = default;
    SecureCoding& operator=(const SecureCoding&) = default;
};

} // namespace platform
