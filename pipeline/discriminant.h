// The within-class discriminant metric in a factor's coordinates: distances
// of the rows of G within-class whitened and projected onto the span of the
// whitened class means, as k-NN after linear discriminant analysis measures
// them (all k−1 directions, unweighted). It is a starting metric the
// defaults compare with learning: on Gaussian classes of one shared
// covariance it is close to the best any linear map does.
//
// Computed in plain scalar loops in a fixed order (no BLAS), so the bits are
// the same on every machine and host.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvara::pipeline {

// B (r×r, lower-triangular, column-major) with G·B giving those distances:
// B·Bᵀ = T·Tᵀ, where T = U⁻ᵀ·Q for the within-class covariance U·Uᵀ (shrunk
// toward 10⁻³ of its mean diagonal) and Q an orthonormal basis of U⁻¹ times
// the class means' deviations. classIndex holds a class number per row (NaN:
// unlabelled, left out). False, B untouched, without two classes of labelled
// rows or a covariance to whiten by.
bool discriminantFactor(const double* G, std::int64_t n, std::int64_t r, const double* classIndex,
                        std::vector<double>& B);

}  // namespace kelvara::pipeline
