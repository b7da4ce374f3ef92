// The pipeline's stages as functions of kelvara._core: NumPy arrays in (any
// layout), NumPy arrays out, rows numbered from 0, refusals as KelvaraError
// prefixed by `caller`, the work without the GIL on n_jobs threads.
#pragma once

#include <pybind11/pybind11.h>

namespace kelvara::python {

// feature_scaling, check_scale, factor, transform, coordinates, linear_metric.
void bindPointStages(pybind11::module_& module);
// draw_pairs, fill_bounds, check_pairs, check_pair_rows.
void bindPairStages(pybind11::module_& module);
// find_nearest, vote, classify, pair_distances.
void bindNeighbourStages(pybind11::module_& module);
// fit: the whole fit, the options left to the data decided first; option_table.
void bindFit(pybind11::module_& module);

}  // namespace kelvara::python
