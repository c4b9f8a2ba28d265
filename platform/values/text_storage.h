// TextStorage: the bytes of one String, kept in the object itself when they are short.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace platform::detail {

// An immutable byte sequence with room for `inlineCapacity` bytes inside the object; longer ones live in one
// heap block. Most texts that cross the agent's interfaces (keys, identifiers, versions, states, short URLs)
// fit inline, so copying or decoding them allocates nothing. Not NUL-terminated: read it through view().
class TextStorage {
public:
    static constexpr std::size_t inlineCapacity = 40;

    TextStorage() noexcept = default;
    explicit TextStorage(std::string_view bytes) : m_size(bytes.size()) {
        char* target = m_inline;
        if (!isInline()) {
            m_heap = new char[m_size];
            target = m_heap;
        }
        if (m_size != 0) {
            std::memcpy(target, bytes.data(), m_size);
        }
    }
    TextStorage(const TextStorage& other) : TextStorage(other.view()) {}
    // The whole inline area is copied: a fixed-size copy is cheaper than a measured one.
    TextStorage(TextStorage&& other) noexcept : m_size(other.m_size) {
        std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        other.m_size = 0; // `other` no longer owns a heap block it may have held
    }
    TextStorage& operator=(const TextStorage& other) {
        if (this != &other) {
            TextStorage copy(other);
            swap(copy);
        }
        return *this;
    }
    TextStorage& operator=(TextStorage&& other) noexcept {
        TextStorage taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~TextStorage() {
        if (!isInline()) {
            delete[] m_heap;
        }
    }

    [[nodiscard]] std::string_view view() const noexcept { return {isInline() ? m_inline : m_heap, m_size}; }

    void swap(TextStorage& other) noexcept {
        char held[sizeof(m_inline)];
        std::memcpy(held, m_inline, sizeof(m_inline));
        std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        std::memcpy(other.m_inline, held, sizeof(m_inline));
        std::swap(m_size, other.m_size);
    }

private:
    [[nodiscard]] bool isInline() const noexcept { return m_size <= inlineCapacity; }

    std::size_t m_size = 0;
    // Inline while m_size <= inlineCapacity; otherwise m_heap owns m_size bytes (new[]).
    union {
        char m_inline[inlineCapacity]{}; // zeroed, so that copying all of it never reads unset bytes
        char* m_heap;
    };
};

} // namespace platform::detail
