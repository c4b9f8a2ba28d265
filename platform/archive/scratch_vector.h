// ScratchVector: one of the unarchiver's working tables, kept per thread between archives (KeptPerThread).
#pragma once

#include "platform/archive/kept_per_thread.h"

#include <cstddef>
#include <vector>

namespace platform::detail {

// The one table of a ScratchVector, in the form KeptPerThread keeps.
template <typename T> struct KeptVector {
    std::vector<T> items;

    void clear() noexcept { items.clear(); }
    [[nodiscard]] std::size_t retainedBytes() const noexcept { return items.capacity() * sizeof(T); }
    friend void swap(KeptVector& a, KeptVector& b) noexcept { a.items.swap(b.items); }
};

// Lends a vector whose capacity is kept from earlier use on this thread, and takes it back when done.
// Vectors above `maxKeptElements` capacity are released instead, so a rare huge archive does not pin its
// memory for the thread's life. The lent vector is always empty.
template <typename T, std::size_t maxKeptElements> class ScratchVector {
public:
    std::vector<T>& operator*() noexcept { return m_kept->items; }
    const std::vector<T>& operator*() const noexcept { return m_kept->items; }
    std::vector<T>* operator->() noexcept { return &m_kept->items; }
    const std::vector<T>* operator->() const noexcept { return &m_kept->items; }

private:
    KeptPerThread<KeptVector<T>, maxKeptElements * sizeof(T)> m_kept;
};

} // namespace platform::detail
