// The process-wide argument lists: written once by the entry point, read-only afterwards.
#include "app/process_arguments.h"

#include <mutex>

namespace agent {
namespace {

// Plain function-local statics rather than namespace-scope objects: nothing is constructed at start-up
// before main needs it.
struct ArgumentLists {
    std::once_flag once;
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
    std::call_once(state.once, [&state, argc, argv] {
        state.arguments.assign(argv, argv + argc);
        state.scriptArgs = state.arguments;
    });
}

const std::vector<std::string>& arguments() {
    return lists().arguments;
}

const std::vector<std::string>& scriptArgs() {
    return lists().scriptArgs;
}

} // namespace agent
