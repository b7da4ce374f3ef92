// The options a fit leaves to the data ('auto' or empty), decided as
// kelvara_fit and MetricLearner have decided them:
//   Standardize  true when standardising lowers the leave-one-out 4-NN error
//                of the starting (Euclidean) metric on at most 1000 points
//                (a tie keeps the features as given; features whose squared
//                distances overflow are standardised)
//   Count        max(20·k², 1000) pairs for k classes
//   MaxIters     max(10⁶, 3·10⁴·count) projections: 30,000 sweeps
//   Gamma        a 2-fold inner cross-validation over 0.1, 1, 0.01, 10 on at
//                most 400 labelled points, scored by exact 4-NN error, ties
//                by the held-out points' margin, then the grid's order
// The inner fits are independent and run side by side on threads, each on one
// thread, so the choice is the same at any thread count.
#pragma once

#include "pipeline/fit.h"

namespace kelvara::pipeline {

struct LeftToData {
    bool gamma = false;
    bool standardize = false;
    bool count = false;
    bool maxIters = false;
};

// Fills the options named in `left` into `options` (whose other values are
// the caller's, checked); input.classIndex may be null (own pairs without
// labels: Gamma 0.1, no standardisation). Refuses only kelvara:interrupted.
Status decideFromData(const FitInput& input, const LeftToData& left, FitOptions& options,
                      Interruption& interruption);

}  // namespace kelvara::pipeline
