// The solver's text output: the interface a host binds to its console, and the
// messages a run prints, formatted the same in every locale.
#pragma once

#include <cstdint>

namespace kelvara {

// The solver's only way to emit text. `write` takes a finished message, and
// `print` formats one (printf's directives that the formatter of text_format.h
// takes, in every locale alike) and hands it to `write`; `writeProgress` takes
// the periodic progress lines, so that a sink can keep the stop message while
// leaving those out; `refresh` lets the host update its display. `poll` is called between
// projections, often enough for a host to notice a user's interrupt within a fraction of a second;
// it does nothing unless overridden.
class ProgressSink {
public:
    virtual void write(const char* text) = 0;
    virtual void writeProgress(const char* text) { write(text); }
    virtual void refresh() = 0;
    virtual void poll() {}

#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    print(const char* format, ...);

protected:
    ~ProgressSink() = default;
};

// "itml iter: 25000 of 60000, conv = 0.000123456789\n", through writeProgress.
void printProgressLine(ProgressSink& sink, std::int64_t iter, std::int32_t maxIters, double conv);

// "itml converged to tol: 0.000897, iter: 99\n", the stop message, through write.
void printStopMessage(ProgressSink& sink, double conv, std::int64_t iter);

// "total time taken in C++ =  0.0187\n", the time a call took, through write.
void printTimingMessage(ProgressSink& sink, double seconds);

}  // namespace kelvara
