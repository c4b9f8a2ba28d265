// ScratchVector: per-thread reuse of the unarchiver's working tables, so that decoding many messages does
// not allocate (and have the allocator reorganise itself around) the same large blocks each time.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace platform::detail {

// Lends a vector whose capacity is kept from earlier use on this thread, and takes it back when done.
// Vectors above `maxKeptElements` capacity are released instead, so a rare huge archive does not pin its
// memory for the thread's life. The lent vector is always empty.
template <typename T, std::size_t maxKeptElements> class ScratchVector {
public:
    ScratchVector() { std::swap(m_vector, spare()); }
    ~ScratchVector() {
        if (m_vector.capacity() <= maxKeptElements) {
            m_vector.clear();
            std::swap(m_vector, spare());
        }
    }
    ScratchVector(ScratchVector&& other) noexcept : m_vector(std::move(other.m_vector)) {
        other.m_vector.clear();
    }
    ScratchVector& operator=(ScratchVector&& other) noexcept {
        m_vector = std::move(other.m_vector);
        other.m_vector.clear();
        return *this;
    }
    ScratchVector(const ScratchVector&) = delete;
    ScratchVector& operator=(const ScratchVector&) = delete;

    std::vector<T>& operator*() noexcept { return m_vector; }
    const std::vector<T>& operator*() const noexcept { return m_vector; }
    std::vector<T>* operator->() noexcept { return &m_vector; }
    const std::vector<T>* operator->() const noexcept { return &m_vector; }

private:
    static std::vector<T>& spare() {
        thread_local std::vector<T> kept;
        return kept;
    }
    std::vector<T> m_vector;
};

} // namespace platform::detail
