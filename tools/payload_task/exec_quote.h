// Arguments written into an ExecStart= line so that the manager hands the program exactly these bytes.
#pragma once

#include <string>
#include <string_view>

namespace payload_task {

// One argument of ExecStart= as a double-quoted word. The manager reads the line in three steps, and each is
// undone here: it splits words and removes C escapes (so '"' and '\' are escaped and control characters are
// written as escapes, which also keeps the value on one line), then expands specifiers in each word (so '%'
// is doubled), and at start expands $NAME and ${NAME} (so '$' is doubled). Other bytes, UTF-8 included, are
// written as they are. The text must not hold a NUL byte, which no program argument can.
[[nodiscard]] std::string quoteExecArgument(std::string_view text);

} // namespace payload_task
