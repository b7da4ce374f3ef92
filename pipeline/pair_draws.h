// Pair draws beside the uniform one (drawPairs, which kelvara_constraints
// keeps): pairs that reach every class, and pairs where k-NN decides. Both
// take the seeded generator and the table layout of constraints.h, and never
// pair two copies of one point.
#pragma once

#include <cstdint>

#include "pipeline/constraints.h"

namespace kelvara::pipeline {

enum class PairDraw {
    uniform,     // drawPairs: labelled points drawn uniformly
    stratified,  // half the pairs same-class, each class's share in proportion to its size
    neighbours,  // each point's nearest same-class points and nearest of other classes
};

// 'uniform', 'stratified' or 'neighbours', in any letter case; false otherwise.
bool parsePairDraw(const char* name, PairDraw& draw);
const char* pairDrawName(PairDraw draw);

// Stratified: count/2 same-class pairs dealt to the classes in proportion to
// their sizes (at least one a class that has two distinct points), each drawn
// within its class; the rest between points of different classes. Refusals as
// drawPairs's.
Status drawStratifiedPairs(const PairSource& source, std::int64_t count, double seed,
                           MutableMatrixView table, Interruption& interruption,
                           const HostTerms& terms = HostTerms());

// Where k-NN decides: anchors spread over the classes, each paired with its
// two nearest same-class points and its two nearest points of other classes
// (squared distances in G, exact); rows left over are filled as stratified.
Status drawNeighbourPairs(const PairSource& source, std::int64_t count, double seed,
                          MutableMatrixView table, int threads, Interruption& interruption,
                          const HostTerms& terms = HostTerms());

// The draw asked for: drawPairs for uniform.
Status drawPairsBy(PairDraw draw, const PairSource& source, std::int64_t count, double seed,
                   MutableMatrixView table, int threads, Interruption& interruption,
                   const HostTerms& terms = HostTerms());

}  // namespace kelvara::pipeline
