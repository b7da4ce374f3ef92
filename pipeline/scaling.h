// The features as the kernel sees them: checks of the data's values and scale,
// and the standardisation (each feature centred and divided by its deviation).
#pragma once

#include "pipeline/host_names.h"
#include "pipeline/parallel.h"
#include "pipeline/stage_progress.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// The exponent e of the binade of `largest` (0 for zero or NaN): x·2^-e lies
// below 1 for every |x| up to it, and scaling by 2^-e is exact.
int binadeExponent(double largest);

// Refuses data holding Inf or NaN (kelvara:badData), naming the array as the
// caller knows it.
Status checkFinite(MatrixView X, const char* name);

// Each feature's mean and sample standard deviation when `standardize`, else
// 0 and 1; a feature whose deviation is within the rounding of its values
// (at most rows·eps(max|x|)), and every feature of a single point, is only
// centred (scale 1). Both sums are taken on the feature divided by a power of
// two of its largest magnitude: exact, so the plain sums' bits where those fit
// double, and the right values where they would overflow or underflow.
// The features are independent: `threads` changes no bit.
void featureScaling(MatrixView X, bool standardize, double* center, double* scale, int threads = 1);

// out[i] = in[i]·2^e for count values, the bits of std::ldexp (one rounding of
// the exact product); out may be in.
void scaleByPowerOfTwo(const double* in, double* out, std::int64_t count, int e);

// out = (X − center) ./ scale, element by element; out may be X's storage.
// False when the user interrupted (out then partly written); progress lines
// count the features done.
bool standardizePoints(MatrixView X, const double* center, const double* scale,
                       MutableMatrixView out, int threads, Interruption& interruption,
                       const ProgressOutput& progress = {});

// Whether squared distances between the rows of X fit double: false when a
// value passes sqrt(realmax / (64 d)), the neighbour search's own limit.
struct ScaleFit {
    bool fits;
    std::int64_t feature;  // the column of the largest magnitude
    double largest;
};
ScaleFit scaleFit(MatrixView X, int threads = 1);

// Values whose squared distances overflow, or a spread whose squares all
// underflow, leave no kernel to work with: kelvara:badScale naming the feature
// in the host's numbering.
// The features are checked side by side on `threads`, with the same result.
Status checkScale(MatrixView X, const HostTerms& terms = HostTerms(), int threads = 1);

}  // namespace kelvara::pipeline
