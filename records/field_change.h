// FieldChange: the callback an untyped-scheme record's in-place modify accessor hands its stored value to.
#pragma once

#include <functional>

namespace agent {

// Receives the stored value itself, so a change (appending to a list, clearing an optional) happens in place,
// without a copy out and a write back.
template <typename T> using FieldChange = std::function<void(T&)>;

} // namespace agent
