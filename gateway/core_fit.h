// kelvara_core's 'fit' command: a whole fit, the options the caller left open
// decided from the data, as kelvara_fit's model needs it.
//
//   model = kelvara_core('fit', X, classes, options, caller)
//
// classes: a class number per row of X (NaN for an unlabelled point), or []
// with own pairs and no labels. options: a struct of kelvara_fit's options by
// their toolbox names, numbers as doubles; 'auto' (Gamma, Standardize) or []
// (MaxIters, Sigma, Rank, Tol, Count) leaves one to the data; Standardize 0 or
// 1, Kernel a name or a function handle, Pairs [] or the caller's own table,
// Threads 0 for every core. model: a struct with the fields center, scale,
// factor (G, pivots, residual, trace, points, center, sigma), B, Z,
// constraints, bounds, info (projections, sweeps, conv, stoppedBy, seconds,
// converged), options (Gamma, Standardize, Count, MaxIters as decided) and
// droppedTrace (the text of the kelvara:droppedTrace warning, or '').
#pragma once

#include "gateway/core_call.h"

namespace kelvara::core {

bool fitCommand(const Call& call, Outcome& outcome);

}  // namespace kelvara::core
