// Fuzz target for the task file the launcher reads: every count and length is a claim to be checked.
#include "task_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto arguments = payload_task::parseTaskFile(bytes);
    if (arguments) {
        // What is accepted is what the writer writes: the same list encodes to the same bytes.
        const auto again = payload_task::encodeTaskFile(*arguments);
        if (!again || *again != bytes) {
            std::abort();
        }
    }
    return 0;
}
