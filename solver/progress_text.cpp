#include "solver/progress_text.h"

#include <cstdarg>

#include "solver/text_format.h"

namespace kelvara {
namespace {

// Room for the longest message: a 19-digit count beside %f of the largest
// double (309 digits before the point).
constexpr int kLineLength = 512;

}  // namespace

void ProgressSink::print(const char* format, ...) {
    char line[kLineLength];
    std::va_list args;
    va_start(args, format);
    formatLocaleIndependentList(line, sizeof line, format, args);
    va_end(args);
    write(line);
}

void printProgressLine(ProgressSink& sink, std::int64_t iter, std::int32_t maxIters, double conv) {
    char line[kLineLength];
    formatLocaleIndependent(line, sizeof line, "itml iter: %lld of %d, conv = %.12f\n",
                            static_cast<long long>(iter), static_cast<int>(maxIters), conv);
    sink.writeProgress(line);
}

void printStopMessage(ProgressSink& sink, double conv, std::int64_t iter) {
    sink.print("itml converged to tol: %f, iter: %lld\n", conv, static_cast<long long>(iter));
}

void printTimingMessage(ProgressSink& sink, double seconds) {
    sink.print("total time taken in C++ =  %.4f\n", seconds);
}

}  // namespace kelvara
