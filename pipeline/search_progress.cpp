/*
 * Prints a search's progress lines at fifths of the points done, remembering the next fraction due
 * and whether a line has appeared.
 */
#include "pipeline/search_progress.h"

#include <cmath>

#include "solver/text_format.h"

namespace kelvara::pipeline {

void SearchProgress::report(std::int64_t done, double elapsedSeconds) {
    // Also keeps a zero total out of the division below.
    if (!sink_ || done >= total_) return;
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    if (elapsedSeconds < 2.0 || fraction < next_ || done <= 0) return;
    // The formatter has no %%: the sign comes in as text.
    char line[512];
    formatLocaleIndependent(
        line, sizeof line, "%s: %lld of %lld points (%.0f%s) in %.0f s, about %.0f s left\n", name_,
        static_cast<long long>(done), static_cast<long long>(total_), 100.0 * fraction, "%",
        elapsedSeconds, elapsedSeconds * (1.0 - fraction) / fraction);
    sink_->writeProgress(line);
    sink_->refresh();
    // Moves to the next fifth above the current fraction, so a jump prints one line: at 0.7,
    // floor(3.5) + 1 = 4 makes 0.8 the next.
    next_ = (std::floor(fraction * 5.0) + 1.0) / 5.0;
    printed_ = true;
}

void SearchProgress::finish(double elapsedSeconds) {
    if (!sink_ || !printed_) return;
    sink_->print("%s: %lld points done in %.1f s\n", name_, static_cast<long long>(total_),
                 elapsedSeconds);
    sink_->refresh();
}

}  // namespace kelvara::pipeline
