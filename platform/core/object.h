// The root of every object the platform shares by reference: an atomic reference count and a runtime class
// name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Root class of the object model, standing where NSObject stands on macOS. Objects are held through Ref<T>.
// Copying an object copies its contents, never its reference count, so immutable value objects (String,
// Number, ...) can be copied like values and still be shared by reference.
class Object {
public:
    Object() = default;
    Object(const Object& /*other*/) noexcept {}
    Object& operator=(const Object& /*other*/) noexcept { return *this; }
    virtual ~Object() = default;

    // The name under which the runtime knows this object's class ("NSObject" for the root class itself).
    [[nodiscard]] virtual std::string_view className() const { return "NSObject"; }

    // Whether `other` stands for the same thing as this object. The root class compares identity; value
    // classes (String, Number, Array, ...) compare contents. Records keep identity.
    [[nodiscard]] virtual bool isEqual(const Object& other) const { return this == &other; }
    // A hash consistent with isEqual: objects that are equal hash alike.
    [[nodiscard]] virtual std::size_t hash() const { return std::hash<const void*>{}(this); }

    void retain() const noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    [[nodiscard]] std::uint32_t referenceCount() const noexcept {
        return m_refCount.load(std::memory_order_acquire);
    }

private:
    mutable std::atomic<std::uint32_t> m_refCount{0};
};

} // namespace platform
