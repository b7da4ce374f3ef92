// The starting kernel's low-rank factor: pivoted incomplete Cholesky of the
// kernel on the rows of X, K0 ≈ G·Gᵀ, never forming the n×n kernel. Each step
// takes the first point with the largest remaining diagonal as the pivot and
// evaluates that point's kernel column only: r columns of n entries, and
// n·r²/2 products for the updates. Memory: G (n×r) and O(n) work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/kernel_functions.h"
#include "pipeline/parallel.h"
#include "pipeline/stage_progress.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

struct FactorOptions {
    KernelKind kernel = KernelKind::linear;
    UserKernel* userKernel = nullptr;  // KernelKind::user: the host's function
    std::optional<double> sigma;       // 'rbf': the median distance when absent
    double degree = 2;                 // 'poly'
    double offset = 1;
    // The largest r. When absent: 100, or past 100 as many as keep all but 1%
    // of the trace, up to 400 and a G of 256 MiB (factorColumnLimit).
    std::optional<double> rank;
    std::optional<double> tol;  // 1e-10 times the largest diagonal when absent
    int threads = 0;            // threadCount's rule
    HostTerms terms;
    // Rows whose products with G are summed ahead of their pivot step, so that
    // a pass over G serves several pivots: speed and memory only, no output
    // depends on it (0: every step reads all of G).
    std::int64_t lookahead = 16;
};

// What a host checks before converting a value: the option must be a real
// numeric scalar of this kind. numberOptionRefusal is the refusal, for a value
// of the wrong kind or of the wrong type alike.
enum class NumberKind { positive, nonnegative, whole, finite };
bool isNumberOption(double value, NumberKind kind);
Status numberOptionRefusal(const char* name, NumberKind kind, const HostTerms& terms);

// The options' values: Degree positive, Offset finite, Rank a positive whole
// number, Tol 0 or more, Sigma positive (kelvara:badOption), in that order.
Status checkFactorOptions(const FactorOptions& options);

// The columns G's storage needs: min(n, Rank); by default min(n, 400, 2²⁵/n),
// but at least min(n, 100).
std::int64_t factorColumnLimit(std::int64_t n, const FactorOptions& options);

struct Factor {
    std::int64_t rank = 0;             // r: G's first r columns hold the factor
    std::vector<std::int64_t> pivots;  // the pivots' rows of X (0-based), in the order taken
    double residual = 0;               // trace of K0 - G·Gᵀ, the remaining diagonal's sum
    double trace = 0;                  // trace of K0
    std::vector<double> center;        // c, subtracted before the kernel (zeros: not centred)
    NamedKernel kernel;                // the kernel and its parameters, Sigma as defaulted
    std::optional<double> sigma;       // given, or defaulted for 'rbf'; absent otherwise
    // Rank and Tol defaulted and more than 1% of the trace left: the host warns
    // kelvara:droppedTrace with this text.
    std::string droppedTrace;
};

// Factors the kernel on the rows of X (n×d, finite) into the first r columns
// of G (n×factorColumnLimit(n, options), made by the caller; a host can
// shrink it to r columns in place, since it is column-major). The linear and
// RBF kernels act on X - c with c the points' mean (each column summed in row
// order from 0.0, divided by n); the polynomial kernel and a user's on X as
// given. Refusals: kelvara:badData, kelvara:badOption, kelvara:badKernel, or
// what the user's kernel returned; kelvara:interrupted when `interruption` fired.
Status factorKernel(MatrixView X, const FactorOptions& options, MutableMatrixView G, Factor& factor,
                    Interruption& interruption = noInterruption(),
                    const ProgressOutput& progress = {});

// out(k, :) = X(rows[k], :): the factor's points, as given.
void gatherRows(MatrixView X, const std::vector<std::int64_t>& rows, MutableMatrixView out);

}  // namespace kelvara::pipeline
