#include "solver/progress_text.h"

#include "solver/text_format.h"

namespace kelvara {
namespace {

// Room for the longest message: a 19-digit count beside %f of the largest
// double (309 digits before the point).
constexpr int kLineLength = 512;

}  // namespace

void printProgressLine(ProgressSink& sink, std::int64_t iter, std::int32_t maxIters, double conv) {
    char line[kLineLength];
    formatLocaleIndependent(line, sizeof line, "itml iter: %lld of %d, conv = %.12f\n",
                            static_cast<long long>(iter), static_cast<int>(maxIters), conv);
    sink.writeProgress(line);
}

void printStopMessage(ProgressSink& sink, double conv, std::int64_t iter) {
    char line[kLineLength];
    formatLocaleIndependent(line, sizeof line, "itml converged to tol: %f, iter: %lld\n", conv,
                            static_cast<long long>(iter));
    sink.write(line);
}

void printTimingMessage(ProgressSink& sink, double seconds) {
    char line[kLineLength];
    formatLocaleIndependent(line, sizeof line, "total time taken in C++ =  %.4f\n", seconds);
    sink.write(line);
}

}  // namespace kelvara
