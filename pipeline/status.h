// How a stage of the pipeline ends: done, or refused with what a user can act
// on. A refusal carries the identifier a host raises ("kelvara:<mnemonic>") and
// a message that names the cause and the fix; the host prefixes the name of the
// function its user called. Refusals are values, not exceptions: a host turns
// them into its own errors at its boundary, after the pipeline has released
// everything it held.
#pragma once

#include <string>

namespace kelvara::pipeline {

class Status {
public:
    static Status done() { return Status(); }

    // The message is formatted as the module's messages are: the same text in
    // every locale (solver/text_format.h's conversions only).
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    static Status
    refuse(const char* identifier, const char* format, ...);

    bool ok() const {
        return identifier_.empty();
    }
    const std::string& identifier() const {
        return identifier_;
    }
    const std::string& message() const {
        return message_;
    }

private:
    Status() = default;
    std::string identifier_;
    std::string message_;
};

// The refusal of a stage the user interrupted (Ctrl-C), as the module words it.
Status interruptedByUser();

}  // namespace kelvara::pipeline
