// URL: an immutable URL kept as Foundation archives it, a relative string and an optional base URL.
#pragma once

#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/values/string.h"

#include <cstddef>
#include <string_view>

namespace platform {

// A URL as the archive carries it (NSURL: NS.base and NS.relative). The text is kept as given; no parsing or
// resolution is done here. Copyable, compared by value (relative text and base). Never fails.
class URL final : public Object {
public:
    static constexpr std::string_view runtimeClassName = "NSURL";

    explicit URL(String relativeString, Ref<URL> baseURL = {}) noexcept
        : m_relativeString(std::move(relativeString)), m_baseURL(std::move(baseURL)) {}

    [[nodiscard]] const String& relativeString() const noexcept { return m_relativeString; }
    // The base URL, or no object for an absolute URL.
    [[nodiscard]] const Ref<URL>& baseURL() const noexcept { return m_baseURL; }

    [[nodiscard]] std::string_view className() const override { return runtimeClassName; }
    [[nodiscard]] bool isEqual(const Object& other) const override;
    [[nodiscard]] std::size_t hash() const override { return m_relativeString.hash(); }

    friend bool operator==(const URL& a, const URL& b) { return a.isEqual(b); }

private:
    String m_relativeString;
    Ref<URL> m_baseURL;
};

} // namespace platform
