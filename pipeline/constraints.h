// The constraints of a fit: pairs of labelled points drawn from the labels by
// the seeded generator, the bounds they are held to, and the checks of a
// user's own pairs. The tables are the module's constraint table: c×4,
// column-major, [first point, second point, direction, bound], the points
// 1-based as the solver reads them (solver/projection_solver.h). Numbers in
// messages (points, pairs, rows) are in the host's own index base instead
// (HostTerms), so that Python says 0-based rows where the toolbox says 1-based.
//
// A seed gives the toolbox's table bit for bit: the same states, the same
// batches of tries, the same skips, the same bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/host_names.h"
#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// ---- The seeded generator: x ← 48271·x mod (2³¹ − 1) ----

constexpr std::int64_t kGeneratorModulus = 2147483647;
constexpr std::int64_t kGeneratorMultiplier = 48271;

// One step; exact in 64-bit integers (the product stays below 2⁴⁷).
inline std::int64_t nextState(std::int64_t state) {
    return kGeneratorMultiplier * state % kGeneratorModulus;
}

// The state for a finite seed, in 1..2³¹−2: s = mod(floor(|seed|), 2³¹−2) and
// 1 + mod(s·69621 + 12345, 2³¹−2), stepped three times, with the modulo taken
// in doubles as the toolbox takes it (x − y·floor(x/y), so seeds beyond 2⁵³
// keep the toolbox's streams). For ±realmax alone y·floor(x/y) overflows (the
// toolbox fails there with an indexing error); s is taken as 0 for them.
std::int64_t seedState(double seed);

// ---- Options ----

// The largest Count: its table, the module's bounds and duals take 48 bytes a
// constraint, and 2 GiB is the cap on every machine alike.
constexpr std::int64_t kMaxConstraintCount = 44739242;

// A constraint count: a positive whole number (kelvara:badOption) within the
// cap (kelvara:tooLarge). `name` is the option as the message names it, e.g.
// "Count" or "Count (by default 20*k^2, k = 3 classes)".
Status checkCount(double count, const char* name, const HostTerms& terms = HostTerms());

// A finite seed (kelvara:badOption).
Status checkSeed(double seed, const HostTerms& terms = HostTerms());

// Percentiles: two numbers in 0..100, `size` the number of values given.
Status checkPercentiles(const double* values, std::int64_t size,
                        const HostTerms& terms = HostTerms());

// Bounds given by the caller: two finite positive numbers.
Status checkBounds(const double* values, std::int64_t size, const HostTerms& terms = HostTerms());

// ---- Drawn pairs ----

// What pairs are drawn from. classIndex: G.rows class numbers, NaN for an
// unlabelled point (only equality of two numbers matters). points: the points
// G was made from (n rows) or none (rows == 0); two points with equal rows of
// G, or of points when given, are one point and never paired.
struct PairSource {
    const double* classIndex;
    MatrixView G;
    MatrixView points;
};

// Draws `count` pairs into table (count×4): the labelled points p ≠ q of each
// try, from two steps of the generator (p = labelled[state mod m] in ascending
// order of the labelled points), kept in the order drawn when they are not one
// point; the direction 1 for the same class, else -1; the bound NaN (open, for
// fillBounds). The tries run in batches whose sizes follow the toolbox's, at
// most 100·count + min(10·m², 10⁷) tries. Refused as kelvara:noValidPairs when
// no two labelled points differ (before any draw) or the tries run out, as
// kelvara:badOption for a seed that is not finite, as kelvara:interrupted when
// the interruption fires. `threads` checks a batch's tries side by side; the
// table does not depend on it.
Status drawPairs(const PairSource& source, std::int64_t count, double seed, MutableMatrixView table,
                 int threads, Interruption& interruption, const HostTerms& terms = HostTerms());

// ---- Bounds ----

// Each pair's squared distance in G: the sum over G's columns in order, from
// 0.0, of (G(p,j) − G(q,j))². False when interrupted.
bool pairSquaredDistances(MatrixView table, MatrixView G, double* distances, int threads,
                          Interruption& interruption);

// The percentiles p (0..100) of `values` (at least one, no NaN, no −0 beside
// +0): the sorted values at 100·(i − 0.5)/m percent, linear between, the
// extremes beyond. `values` is reordered.
void percentiles(std::vector<double>& values, const double* p, std::int64_t size, double* out);

// Fills the open bounds (NaN) of table: the lower bound for direction 1, the
// upper for the others, and returns them in bounds[2]. They are `given` (two
// values, checked by checkBounds) or, when given is null, the sorted
// percentiles[2] of every pair's squared distance (own bounds included),
// refused as kelvara:badScale when a distance or a bound is not finite and
// positive, and as kelvara:interrupted when the interruption fires.
Status fillBounds(MutableMatrixView table, MatrixView G, const double* percentilesWanted,
                  const double* given, double* bounds, int threads, Interruption& interruption,
                  const HostTerms& terms = HostTerms());

// ---- A user's own pairs ----

// Checks pairs (c×3 [i j direction] or c×4 [i j direction bound], i and j in
// the host's index base) against the points X and writes them as a module
// table (c×4, 1-based, bound NaN without a bound column). Refused as
// kelvara:badPairs, naming the first bad row in the host's numbering.
Status checkOwnPairs(MatrixView pairs, MatrixView X, MutableMatrixView table,
                     const HostTerms& terms = HostTerms());

// Refuses (kelvara:badPairs) a pair of the table whose points have equal rows
// of the factor G.
Status checkOwnPairRows(MatrixView table, MatrixView G, const HostTerms& terms = HostTerms());

}  // namespace kelvara::pipeline
