// PayloadHelper: builds the ScheduleTask from the argument list and hands it to the helper service client.
#pragma once

#include "helper_client/schedule_task.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"

#include <concepts>
#include <span>
#include <string>
#include <utility>

namespace agent {

// Constructing a PayloadHelper from an argument list does all of the run's work. In C++ a virtual call made
// from a constructor reaches only the class being constructed, never a subclass's override, so the `args`
// constructor is spelled as two phases: create() first builds the complete object through the argument-less
// constructor, which only sets up the base object, and then performs the hand-off on it, so that scheduleTask
// is an overridable call as it is meant to be. The object create() returns has done its hand-off; no
// PayloadHelper can exist that has not, because only create() can make the ConstructionKey that the
// constructor demands.
class PayloadHelper : public platform::Object {
public:
    // Only PayloadHelper can make or copy one; a subclass receives it by reference in its constructor and
    // passes it on, so it cannot keep one for later.
    class ConstructionKey {
        friend class PayloadHelper;
        ConstructionKey() = default;
        ConstructionKey(const ConstructionKey&) = default;
        ConstructionKey& operator=(const ConstructionKey&) = default;

    public:
        ~ConstructionKey() = default;
    };

    // The `args` constructor: makes a T (PayloadHelper or a subclass of it, constructed from a
    // ConstructionKey followed by `extra`), converts `args` into a task and, when one results, calls
    // scheduleTask with it. Returns the object after the hand-off. Never fails: a rejected list only leaves
    // its log line.
    template <std::derived_from<PayloadHelper> T = PayloadHelper, typename... Extra>
    [[nodiscard]] static platform::Ref<T> create(std::span<const std::string> args, Extra&&... extra) {
        platform::Ref<T> helper(new T(ConstructionKey{}, std::forward<Extra>(extra)...));
        helper->handOff(args);
        return helper;
    }

    // Sets up the base object only; usable solely through create(), which holds the key.
    explicit PayloadHelper(const ConstructionKey& /*key*/) noexcept {}
    PayloadHelper(const PayloadHelper&) = delete;
    PayloadHelper& operator=(const PayloadHelper&) = delete;

    [[nodiscard]] std::string_view className() const override { return "PayloadHelper"; }

    // Calls LaunchdPayloadHelper::shared().executeTaskScript with the task, then writes "TK:
    // LaunchdPayloadHelper.shared.executeTaskScript called". The client reports nothing back, so the line
    // follows in every case, also when no request could be sent. No result, no error.
    virtual void scheduleTask(const ScheduleTask& task);

private:
    void handOff(std::span<const std::string> args);
};

} // namespace agent
