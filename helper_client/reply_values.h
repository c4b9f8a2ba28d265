// Conversion between the connection's generic values and the typed parameters of HelperProtocol: the
// arguments the dispatcher hands an implementation and the values a reply callback receives.
#pragma once

#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "records/comm_objects.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace agent::reply_values {

using platform::ipc::Argument;
using platform::ipc::StaticValueType;
using platform::ipc::ValueKind;
using platform::ipc::ValueType;

template <typename T> struct RefTarget;
template <typename U> struct RefTarget<platform::Ref<U>> { using Type = U; };

// A reference to one record class: what the interface passes where the table declares record(C).
template <typename T> struct IsRecordRef : std::false_type {};
template <std::derived_from<CommObject> R> struct IsRecordRef<platform::Ref<R>> : std::true_type {};

// A reply callback: the last parameter of an operation that answers.
template <typename T> struct IsReply : std::false_type {};
template <typename... Values> struct IsReply<std::function<void(Values...)>> : std::true_type {};

// Whether the C++ type T carries values of the declared kind; `Type` is a ValueType or a StaticValueType, so
// the same rule serves the compiler's check of the table and the run-time checks.
template <typename T, typename Type> [[nodiscard]] constexpr bool carries(const Type& type) {
    using platform::Ref;
    if constexpr (IsReply<T>::value) {
        return false; // a reply callback is no value, and anywhere but last no callback either
    } else if constexpr (std::is_same_v<T, bool>) {
        return type.kind == ValueKind::Boolean;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return type.kind == ValueKind::Int32;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return type.kind == ValueKind::Int64;
    } else if constexpr (std::is_same_v<T, platform::ipc::Size>) {
        return type.kind == ValueKind::Size;
    } else if constexpr (std::is_same_v<T, Ref<platform::String>>) {
        return type.kind == ValueKind::String;
    } else if constexpr (std::is_same_v<T, Ref<platform::Number>>) {
        return type.kind == ValueKind::Number;
    } else if constexpr (std::is_same_v<T, Ref<platform::Array>>) {
        return type.kind == ValueKind::Array;
    } else if constexpr (std::is_same_v<T, Ref<platform::Dictionary>>) {
        return type.kind == ValueKind::Dictionary;
    } else if constexpr (std::is_same_v<T, Ref<platform::URL>>) {
        return type.kind == ValueKind::URL;
    } else if constexpr (std::is_same_v<T, Ref<platform::Data>>) {
        return type.kind == ValueKind::Data || type.kind == ValueKind::Image;
    } else if constexpr (IsRecordRef<T>::value) {
        return type.kind == ValueKind::Record && type.recordClass == RefTarget<T>::Type::runtimeClassName;
    } else {
        static_assert(!sizeof(T), "not a HelperProtocol value type");
    }
}

template <typename... Parameters> constexpr bool lastIsReply() {
    if constexpr (sizeof...(Parameters) == 0) {
        return false;
    } else {
        return IsReply<std::tuple_element_t<sizeof...(Parameters) - 1, std::tuple<Parameters...>>>::value;
    }
}

template <typename... Values> [[nodiscard]] constexpr bool valuesFit(std::span<const StaticValueType> types) {
    if (types.size() != sizeof...(Values)) {
        return false;
    }
    std::size_t index = 0;
    return (carries<Values>(types[index++]) && ...);
}

template <typename T> struct ReplyFits;
template <typename... Values> struct ReplyFits<std::function<void(Values...)>> {
    static constexpr bool fits(std::span<const StaticValueType> types) { return valuesFit<Values...>(types); }
};

// Whether a method declared as `Expected<void> method(Parameters...)` is the C++ form of `row`: one parameter
// per argument kind, in order, and a reply callback last taking the reply kinds exactly when the row answers.
template <typename Class, typename... Parameters>
[[nodiscard]] constexpr bool signatureFits(platform::Expected<void> (Class::* /*method*/)(Parameters...),
                                           const platform::ipc::StaticOperation& row) {
    using Types = std::tuple<Parameters...>;
    constexpr std::size_t count = sizeof...(Parameters);
    constexpr bool answers = lastIsReply<Parameters...>();
    constexpr std::size_t argumentCount = count - (answers ? 1 : 0);
    if (answers == row.oneWay || row.argumentCount != argumentCount) {
        return false;
    }
    const auto arguments = std::span(row.arguments).first(row.argumentCount);
    const bool argumentsFit = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (carries<std::tuple_element_t<I, Types>>(arguments[I]) && ...);
    }
    (std::make_index_sequence<argumentCount>{});
    if constexpr (answers) {
        return argumentsFit && ReplyFits<std::tuple_element_t<count - 1, Types>>::fits(
                                   std::span(row.replies).first(row.replyCount));
    } else {
        return argumentsFit && row.replyCount == 0;
    }
}

// The generic argument of a typed value.
template <typename T> [[nodiscard]] Argument toArgument(T value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, platform::ipc::Size>) {
        return Argument(value);
    } else {
        return Argument(platform::Ref<platform::Object>(std::move(value)));
    }
}

// Stores the value into `target` as T; false when it holds another kind (and `target` is left alone).
template <typename T> [[nodiscard]] bool convertInto(T& target, Argument& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, platform::ipc::Size>) {
        const T* held = std::get_if<T>(&value);
        if (held == nullptr) {
            return false;
        }
        target = *held;
        return true;
    } else {
        using Target = typename RefTarget<T>::Type;
        auto* object = std::get_if<platform::Ref<platform::Object>>(&value);
        if (object == nullptr || !*object) {
            return false;
        }
        // The connection checked the archived class name against the table; the cast checks that the
        // registry built an object of the C++ class that name stands for.
        target = platform::refCast<Target>(*object);
        return static_cast<bool>(target);
    }
}

// Calls `reply` with `values` converted to its parameter types. The connection has already decoded the values
// to the operation's declared kinds and the proxy checked before sending that the callback takes those kinds,
// so a value that does not convert cannot arrive; should one all the same, the callback is not called with a
// made-up value. Returns whether it was called.
template <typename... Values>
bool callWithValues(const std::function<void(Values...)>& reply, std::vector<Argument> values) {
    if (values.size() != sizeof...(Values) || !reply) {
        return false;
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<Values...> converted{};
        if (!(convertInto(std::get<I>(converted), values[I]) && ...)) {
            return false;
        }
        reply(std::move(std::get<I>(converted))...);
        return true;
    }
    (std::index_sequence_for<Values...>{});
}

} // namespace agent::reply_values
