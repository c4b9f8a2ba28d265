#include "task_definition.h"

#include "platform/core/unicode.h"
#include "platform/runtime/log_quote.h"

namespace payload_task {
namespace {

using platform::makeError;

bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// payload-helper refuses arguments that are not UTF-8, and no program argument can hold a NUL byte.
platform::Expected<void> validateArgumentText(const std::string& text, std::size_t maxBytes, const char* code,
                                              const char* what) {
    if (text.size() > maxBytes) {
        return makeError(code, std::string(what) + " is longer than " + std::to_string(maxBytes) + " bytes");
    }
    if (text.find('\0') != std::string::npos) {
        return makeError(code, std::string(what) + " holds a NUL byte, which no program argument can carry");
    }
    if (!platform::unicode::isValidUtf8(text)) {
        return makeError(code, std::string(what) + " is not UTF-8 text, which payload-helper refuses");
    }
    return {};
}

platform::Expected<void> validateCalendarBytes(const std::string& calendar) {
    if (calendar.empty() || calendar.size() > kMaxCalendarBytes) {
        return makeError("task.calendar",
                         "the calendar must be 1 to " + std::to_string(kMaxCalendarBytes) + " bytes long");
    }
    for (char c : calendar) {
        if (c < 0x20 || c > 0x7e || c == '%' || c == '\\') {
            return makeError("task.calendar", "the calendar " + platform::quoteForLog(calendar) +
                                                  " holds a character no calendar expression has");
        }
    }
    return {};
}

// Paths are kept to plain characters: nothing a unit file would read as a specifier, a variable, an escape
// or a command prefix, and nothing a person misreads in `systemctl cat`.
platform::Expected<void> validatePlainPath(const std::string& path, const char* code, const char* what) {
    if (path.empty() || path.front() != '/' || path.size() > 4095) {
        return makeError(code, std::string("the ") + what + " path must be absolute");
    }
    for (char c : path) {
        if (!isNameByte(c) && c != '/' && c != '+') {
            return makeError(code, std::string("the ") + what + " path " + platform::quoteForLog(path) +
                                       " holds characters other than letters, digits and / . _ - +");
        }
    }
    return {};
}

} // namespace

platform::Expected<void> validateTaskName(const std::string& name) {
    if (name.empty() || name.size() > kMaxTaskNameBytes || name.front() == '.' || name.front() == '-') {
        return makeError("task.name", "a task name is 1 to " + std::to_string(kMaxTaskNameBytes) +
                                          " characters and does not start with '.' or '-'");
    }
    for (char c : name) {
        if (!isNameByte(c)) {
            return makeError("task.name", "the task name " + platform::quoteForLog(name) +
                                              " holds characters other than letters, digits and . _ -");
        }
    }
    return {};
}

platform::Expected<void> validateTask(const TaskDefinition& task) {
    if (auto valid = validateTaskName(task.name); !valid) {
        return valid;
    }
    if (auto valid = validateArgumentText(task.script, kMaxScriptBytes, "task.script", "the script");
        !valid) {
        return valid;
    }
    if (auto valid = validateArgumentText(task.reference, kMaxReferenceBytes, "task.reference",
                                          "the reference identifier");
        !valid) {
        return valid;
    }
    if (auto valid = validateCalendarBytes(task.calendar); !valid) {
        return valid;
    }
    if (auto valid = validatePlainPath(task.helperPath, "task.helper", "payload-helper"); !valid) {
        return valid;
    }
    if (auto valid = validatePlainPath(task.launcherPath, "task.launcher", "launcher"); !valid) {
        return valid;
    }
    return validatePlainPath(task.stateDir, "task.state-dir", "state folder");
}

std::string timerUnitName(const std::string& name) {
    return std::string(kUnitPrefix) + name + std::string(kTimerSuffix);
}

std::string serviceUnitName(const std::string& name) {
    return std::string(kUnitPrefix) + name + ".service";
}

std::string taskFileName(const std::string& name) {
    return name + std::string(kTaskFileSuffix);
}

std::vector<std::string> schedulerArguments(const TaskDefinition& task) {
    return {task.helperPath, task.name, task.script, task.reference, task.reportToServer ? "true" : "false"};
}

} // namespace payload_task
