// The options a fit leaves to the data ('auto' or empty), decided as
// kelvara_fit and MetricLearner decide them:
//   Standardize  from the leave-one-out 4-NN errors of the starting
//                (Euclidean) metric on at most 1000 points, as given and
//                standardised: the one whose error is lower by more than the
//                standard error of the difference, else the one whose points
//                lie nearer their own class (features whose squared distances
//                overflow are standardised)
//   Count        max(20·k², 1000) pairs for k classes
//   MaxIters     max(10⁶, 3·10⁴·count) projections: 30,000 sweeps
//   Gamma        with Kernel 'auto' too: three stratified 2-fold inner splits
//                of at most 400 labelled points score the starting metric (no
//                learning), the within-class discriminant metric (no
//                learning, discriminant.h) and each kernel and gamma 0.01,
//                0.1, 1, 10 by held-out 4-NN error; the best (the least mean
//                error, ties to the held-out points nearer their own class,
//                then to the first in that order, linear before rbf) is kept,
//                unless the starting metric is within half a standard error
//                of it: then nothing is learnt (never with the caller's own
//                pairs); with Gamma given, Kernel 'auto' keeps linear
//                likewise. The discriminant metric is kept only where it
//                beats the next best by more than a standard error. A
//                candidate more than three standard errors behind the first
//                split's best is not fitted on the other two splits
// The inner fits are independent and run side by side on threads, each on one
// thread, so the choice is the same at any thread count.
#pragma once

#include <string>

#include "pipeline/fit.h"

namespace kelvara::pipeline {

struct LeftToData {
    bool gamma = false;
    bool standardize = false;
    bool count = false;
    bool maxIters = false;
    bool kernel = false;  // linear or rbf (at options.factor.sigma, or the median width)
};

// What the inner validation chose beyond the options themselves, for the model.
struct DataChoice {
    bool learnt = true;  // false: the starting metric was kept (options.learn false)
    std::string reason;  // one line: what was kept and why; empty when nothing was left
};

// 'linear', 'rbf', 'poly', or 'user' for a host's own kernel.
const char* kernelName(KernelKind kernel);

// Fills the options named in `left` into `options` (whose other values are
// the caller's, checked); input.classIndex may be null (own pairs without
// labels: Gamma 0.1, the linear kernel, no standardisation). Refuses only
// kelvara:interrupted.
Status decideFromData(const FitInput& input, const LeftToData& left, FitOptions& options,
                      Interruption& interruption, DataChoice* choice = nullptr);

}  // namespace kelvara::pipeline
