// The process-wide argument lists: written once by the entry point, read-only afterwards.
#include "app/process_arguments.h"

#include <mutex>

namespace agent {
namespace {

// Plain function-local statics rather than namespace-scope objects: nothing is constructed at start-up
// before main needs it.
// A mutex and a flag rather than std::call_once, whose completion always costs a futex system call: the
// helper's whole run lasts a few milliseconds.
struct ArgumentLists {
    std::mutex mutex;
    bool set = false;
    std::vector<std::string> arguments;
    std::vector<std::string> scriptArgs;
};

ArgumentLists& lists() {
    static ArgumentLists instance;
    return instance;
}

} // namespace

void setProcessArguments(int argc, const char* const* argv) {
    ArgumentLists& state = lists();
    const std::lock_guard lock(state.mutex);
    if (state.set) {
        return;
    }
    state.arguments.assign(argv, argv + argc);
    state.scriptArgs = state.arguments;
    state.set = true;
}

const std::vector<std::string>& arguments() {
    return lists().arguments;
}

const std::vector<std::string>& scriptArgs() {
    return lists().scriptArgs;
}

} // namespace agent
