// Null: the object that stands for "nothing" inside collections (NSNull in archives).
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <cstddef>
#include <string_view>

namespace platform {

// The one Null object of the process, shared like Foundation's NSNull singleton; every Null is equal to every
// other. Not a null entry: a null entry is a key holding no object, a Null is an object.
class Null final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSNull";

    // The shared instance, created once, thread-safely.
    [[nodiscard]] static Ref<Null> null();

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override { return 0x4E554C4CU; }

private:
    Null() = default;
};

} // namespace platform
