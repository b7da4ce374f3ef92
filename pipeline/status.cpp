/*
 * Builds refusals by formatting the message twice, first to measure it and then to fill a buffer
 * of that size.
 */
#include "pipeline/status.h"

#include <cstdarg>
#include <vector>

#include "solver/text_format.h"

namespace kelvara::pipeline {

Status Status::refuse(const char* identifier, const char* format, ...) {
    Status status;
    // Must not be empty, since ok() takes an empty identifier for success.
    status.identifier_ = identifier;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The measuring pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int length = formatLocaleIndependentList(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        status.message_ = format;
    } else {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        formatLocaleIndependentList(text.data(), text.size(), format, again);
        status.message_.assign(text.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return status;
}

Status interruptedByUser() {
    return Status::refuse("kelvara:interrupted", "Interrupted by the user (Ctrl-C).");
}

}  // namespace kelvara::pipeline
