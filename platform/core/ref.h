// Ref<T>: shared ownership of an Object through its atomic reference count. A Ref may be empty ("no object").
#pragma once

#include "platform/core/object.h"

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T> class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {} // NOLINT(google-explicit-constructor): "no object" converts implicitly
    explicit Ref(T* object) noexcept : m_object(object) {
        if (m_object != nullptr) {
            m_object->retain();
        }
    }
    Ref(const Ref& other) noexcept : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) noexcept : Ref(other.get()) {} // NOLINT(google-explicit-constructor)
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& other) noexcept : m_object(other.leak()) {} // NOLINT(google-explicit-constructor)
    ~Ref() { reset(); }

    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    void reset() noexcept {
        if (T* old = std::exchange(m_object, nullptr)) {
            old->release();
        }
    }

    [[nodiscard]] T* get() const noexcept { return m_object; }
    // The analyzer does not model the atomic count: it assumes the first release frees the object even when
    // another Ref still holds it, and reports every later use.
    T* operator->() const noexcept { return m_object; } // NOLINT(clang-analyzer-cplusplus.NewDelete)
    T& operator*() const noexcept { return *m_object; } // NOLINT(clang-analyzer-cplusplus.NewDelete)
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives up ownership without releasing; only for Ref's own converting move.
    [[nodiscard]] T* leak() noexcept { return std::exchange(m_object, nullptr); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.m_object == b.m_object; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.m_object == nullptr; }

private:
    T* m_object = nullptr;
};

// Creates a new object of type T and the first reference to it.
template <typename T, typename... Args> [[nodiscard]] Ref<T> makeRef(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// The same object seen as a U, or no object when it is not a U.
template <typename U, typename T> [[nodiscard]] Ref<U> refCast(const Ref<T>& ref) {
    return Ref<U>(dynamic_cast<U*>(ref.get()));
}

} // namespace platform

template <typename T> struct std::hash<platform::Ref<T>> {
    std::size_t operator()(const platform::Ref<T>& ref) const noexcept {
        return std::hash<const void*>{}(ref.get());
    }
};
