// The seeded generator, the pair options' checks, the pair draws, the bounds
// and the checks of a user's own pairs.
#include "pipeline/constraints.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace kelvara::pipeline {
namespace {

// Caps the memory a batch can take: a try holds two 8-byte points and a flag byte, so 2²⁰ tries
// need 17 MiB. The draw loop also returns to its interruption poll after at most this many tries.
constexpr std::int64_t kMaxBatch = std::int64_t{1} << 20;
// The grains handed to parallelChunks for tries and for table rows. Each item writes only its own
// slot, so changing a grain changes the division of work and not the results.
constexpr std::int64_t kCheckGrain = 4096;
constexpr std::int64_t kDistanceGrain = 4096;

// mod(x, y) of doubles for a positive whole y, as the toolbox's host computes
// it: x − y·floor(x/y), its sign that of y. Beyond 2⁵³ this is not the exact
// remainder, and the toolbox's streams depend on it.
double hostMod(double x, double y) {
    // Each step is rounded to a double on its own. std::fmod gives the exact remainder instead,
    // and would lead to other states for seeds beyond 2⁵³.
    const double quotient = x / y;
    const double multiple = y * std::floor(quotient);
    double r = x - multiple;
    // Where rounding puts the multiple above x, the difference comes out negative; its size is
    // kept and its sign is set to that of y.
    if (x != y) r = std::copysign(r, y);
    return r;
}

// A double as printf's %.Ng writes it in the "C" locale.
bool rowsEqual(MatrixView A, std::int64_t p, std::int64_t q) {
    // Exact comparison: 0 and −0 count as equal, while a NaN differs even from itself, so a row
    // holding one equals no row.
    for (std::int64_t j = 0; j < A.cols; ++j)
        if (A(p, j) != A(q, j)) return false;
    return true;
}

// Compares every member with the first, a column at a time. An empty list gives true, though
// drawPairs has already stopped on fewer than two labelled points before it asks.
bool rowsAllEqual(MatrixView A, const std::vector<std::int64_t>& members) {
    for (std::int64_t j = 0; j < A.cols; ++j)
        for (std::int64_t member : members)
            if (A(member, j) != A(members[0], j)) return false;
    return true;
}

// Two labelled points, not one point: different, with different rows of G and,
// when given, of the points.
bool isValidPair(const PairSource& source, std::int64_t p, std::int64_t q) {
    // A try may land on one point twice, or on two copies of it. Such a pair would have squared
    // distance 0, from which no positive bound can be taken.
    if (p == q || rowsEqual(source.G, p, q)) return false;
    return source.points.rows == 0 || !rowsEqual(source.points, p, q);
}

// Returns 0-based rows in ascending order. That order is part of what a seed means: the generator
// picks positions in this list, so another order would give another table.
std::vector<std::int64_t> labelledPoints(const PairSource& source) {
    std::vector<std::int64_t> labelled;
    for (std::int64_t i = 0; i < source.G.rows; ++i)
        if (!std::isnan(source.classIndex[i])) labelled.push_back(i);
    return labelled;
}

Status noDistinctPoints() {
    return Status::refuse("kelvara:noValidPairs",
                          "the labels allow no valid pair: every labelled point is the same point "
                          "(at least two labelled points that differ are needed).");
}

// The tries of the next batch, as the toolbox sizes it from the acceptance
// rate of the last: min(ceil(1.25·need/rate) + 64, 2²⁰, tries left), in doubles.
std::int64_t batchSize(std::int64_t need, double rate, std::int64_t triesLeft) {
    // For 1000 pairs still needed, rate 1 gives 1250 + 64 = 1314 tries and rate 0.5 gives 2500 +
    // 64 = 2564. The rate must be above 0, which drawPairs ensures with its floor of 1e-3.
    const double wanted = std::ceil(1.25 * static_cast<double>(need) / rate) + 64.0;
    const double size =
        std::min({wanted, static_cast<double>(kMaxBatch), static_cast<double>(triesLeft)});
    return static_cast<std::int64_t>(size);
}

// The tries of a batch: two steps each, in the order of single tries.
struct Batch {
    std::vector<std::int64_t> first, second;
    // Bytes rather than vector<bool>: that type packs flags into shared words, and threads writing
    // neighbouring tries would then race.
    std::vector<unsigned char> keep;
};

// Runs on one thread, since each state comes from the one before. The state is left 2·size steps
// further on, so the next batch continues the same stream, as if the tries had been made singly.
void drawBatch(Batch& batch, std::int64_t size, std::int64_t& state,
               const std::vector<std::int64_t>& labelled) {
    const auto m = static_cast<std::int64_t>(labelled.size());
    batch.first.resize(static_cast<std::size_t>(size));
    batch.second.resize(static_cast<std::size_t>(size));
    batch.keep.resize(static_cast<std::size_t>(size));
    for (std::int64_t t = 0; t < size; ++t) {
        state = nextState(state);
        batch.first[t] = labelled[state % m];
        state = nextState(state);
        batch.second[t] = labelled[state % m];
    }
}

// Fills keep for every try of the batch, overwriting the flags of the last one. After false
// (interrupted) some flags may be stale, so the batch must not be read.
bool checkBatch(Batch& batch, std::int64_t size, const PairSource& source, int threads,
                Interruption& interruption) {
    return parallelChunks(
        size, kCheckGrain, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t)
                batch.keep[t] = isValidPair(source, batch.first[t], batch.second[t]);
        });
}

// Messages only: row 0 is printed as 1 in a host that counts from 1 and as 0 in one that counts
// from 0. Never use the result as an index.
long long hostNumber(std::int64_t zeroBased, const HostTerms& terms) {
    return static_cast<long long>(zeroBased + terms.indexBase);
}

// A point of the module's table, 0-based.
std::int64_t tablePoint(MatrixView table, std::int64_t row, std::int64_t column) {
    return static_cast<std::int64_t>(table(row, column)) - 1;
}

Status checkDistances(MatrixView table, const std::vector<double>& distances,
                      const HostTerms& terms) {
    for (std::int64_t row = 0; row < table.rows; ++row) {
        const double d = distances[row];
        // Two rows can differ and still be at distance 0: a difference of 1e-170 squares to
        // 1e-340, below the smallest double. A difference of 1e200 squares to infinity.
        if (d > 0 && std::isfinite(d)) continue;
        const char* cause =
            std::isinf(d)
                ? "overflows double: the points are too far apart in the starting kernel's space"
                : "underflows to 0 in double: the points are too close in the starting kernel's "
                  "space";
        return Status::refuse("kelvara:badScale",
                              "the squared distance of points %lld and %lld (pair %lld) %s; "
                              "rescale the points (for instance %s) or choose another kernel "
                              "width.",
                              hostNumber(tablePoint(table, row, 0), terms),
                              hostNumber(tablePoint(table, row, 1), terms), hostNumber(row, terms),
                              cause, terms.standardize);
    }
    return Status::done();
}

Status pairRowRefusal(std::int64_t row, const HostTerms& terms, const char* what) {
    return Status::refuse("kelvara:badPairs", "%s row %lld: %s.", terms.pairs,
                          hostNumber(row, terms), what);
}

// "Pairs row r: points i and j <why>.", the row and points 0-based.
Status pointsRefusal(std::int64_t row, std::int64_t p, std::int64_t q, const HostTerms& terms,
                     const char* why) {
    return Status::refuse("kelvara:badPairs", "%s row %lld: points %lld and %lld %s.", terms.pairs,
                          hostNumber(row, terms), hostNumber(p, terms), hostNumber(q, terms), why);
}

// The first row of pairs, in order, whose values in `column` fail `ok`.
template <typename Ok>
std::int64_t firstBadRow(MatrixView pairs, std::int64_t column, Ok ok) {
    // Callers phrase `ok` as what must hold, so a NaN, which fails every such comparison, counts
    // as bad. The result is a 0-based row, or −1 when all rows pass.
    for (std::int64_t row = 0; row < pairs.rows; ++row)
        if (!ok(pairs(row, column))) return row;
    return -1;
}

}  // namespace

std::int64_t seedState(double seed) {
    const double range = 2147483646.0;
    // The absolute value comes before the floor, so −3.7 becomes 3 and shares the stream of seed
    // 3; the other order would give 4.
    double s = hostMod(std::floor(std::fabs(seed)), range);
    if (!std::isfinite(s)) s = 0.0;
    // Seed 0 gives 1 + 12345 = 12346 and seed 1 gives 1 + 81966 = 81967, before the three steps.
    // The added 1 keeps out state 0, from which every further step would give 0 again.
    std::int64_t state = 1 + static_cast<std::int64_t>(hostMod(s * 69621.0 + 12345.0, range));
    for (int k = 0; k < 3; ++k) state = nextState(state);
    return state;
}

Status checkCount(double count, const char* name, const HostTerms& terms) {
    const bool whole = count >= 1 && std::isfinite(count) && count == std::floor(count);
    // Compared in doubles, so a huge count is refused before anything converts it to an integer.
    // 44739242·48 = 2147483616 still fits below 2³¹ = 2147483648; one more constraint gives
    // 2147483664 and is refused.
    if (whole && count * 48 > 2147483648.0)
        return Status::refuse("kelvara:tooLarge",
                              "%s %s asks for %s GiB (48 bytes a constraint: the table, and the "
                              "module's bounds and duals); the limit is 2 GiB, %lld constraints.",
                              name, generalText(count, 15).c_str(),
                              generalText(count * 48 / 1073741824.0, 3).c_str(),
                              static_cast<long long>(kMaxConstraintCount));
    if (!whole)
        return Status::refuse("kelvara:badOption", "%s must be a positive whole number, not %s.",
                              name, numberText(count, terms).c_str());
    return Status::done();
}

Status checkSeed(double seed, const HostTerms& terms) {
    // Without this check seedState would turn NaN and both infinities into s = 0, and they would
    // all silently draw the table of seed 0.
    if (!std::isfinite(seed))
        return Status::refuse("kelvara:badOption", "%s must be a finite number, not %s.",
                              terms.seed, numberText(seed, terms).c_str());
    return Status::done();
}

Status checkPercentiles(const double* values, std::int64_t size, const HostTerms& terms) {
    bool ok = size == 2;
    // With a wrong size the loop ends before it reads any value. NaN fails both comparisons. The
    // two may come in either order, as fillBounds sorts them.
    for (std::int64_t k = 0; ok && k < size; ++k) ok = values[k] >= 0 && values[k] <= 100;
    if (!ok)
        return Status::refuse("kelvara:badOption", "%s must be two numbers in 0..100.",
                              terms.percentiles);
    return Status::done();
}

Status checkBounds(const double* values, std::int64_t size, const HostTerms& terms) {
    bool ok = size == 2;
    // The order of the two is not checked here, and fillBounds keeps it: the first goes to the
    // similar pairs, the second to the dissimilar ones.
    for (std::int64_t k = 0; ok && k < size; ++k) ok = values[k] > 0 && std::isfinite(values[k]);
    if (!ok)
        return Status::refuse("kelvara:badOption", "%s must be two finite positive numbers %s.",
                              terms.bounds, terms.boundsForm);
    return Status::done();
}

Status drawPairs(const PairSource& source, std::int64_t count, double seed, MutableMatrixView table,
                 int threads, Interruption& interruption, const HostTerms& terms) {
    if (Status seedOk = checkSeed(seed, terms); !seedOk.ok()) return seedOk;
    const std::vector<std::int64_t> labelled = labelledPoints(source);
    const auto m = static_cast<std::int64_t>(labelled.size());
    // Also keeps m = 0 away from the modulo in drawBatch, and spares a hopeless draw its full
    // allowance of tries. A count of 0 passes and returns an empty table.
    if (count > 0 && (m < 2 || rowsAllEqual(source.G, labelled) ||
                      (source.points.rows > 0 && rowsAllEqual(source.points, labelled))))
        return noDistinctPoints();

    // For 100 pairs from 5 points the limit is 10000 + 250 = 10250 tries. From m = 1000 on, 10·m²
    // would reach 10⁷, so the constant takes over and m·m is not computed for large m.
    const std::int64_t maxTries = 100 * count + (m >= 1000 ? 10000000 : 10 * m * m);
    std::int64_t state = seedState(seed);
    std::int64_t made = 0, tries = 0;
    double rate = 1.0;
    Batch batch;
    // Each pass draws on one thread, checks on several, then collects in the order drawn, which
    // keeps the table independent of the thread count. Nothing removes repeats: the same two
    // points may be kept more than once, in either order.
    while (made < count && tries < maxTries) {
        if (interruption.poll()) return interruptedByUser();
        const std::int64_t need = count - made;
        const std::int64_t size = batchSize(need, rate, maxTries - tries);
        drawBatch(batch, size, state, labelled);
        if (!checkBatch(batch, size, source, threads, interruption)) return interruptedByUser();
        tries += size;
        std::int64_t kept = 0;
        for (std::int64_t t = 0; t < size; ++t) {
            if (!batch.keep[t]) continue;
            // Valid tries beyond the count are dropped. Only the last batch can have them, because
            // the loop ends once the table is full.
            if (made < count) {
                table(made, 0) = static_cast<double>(batch.first[t] + 1);
                table(made, 1) = static_cast<double>(batch.second[t] + 1);
                ++made;
            }
            ++kept;
        }
        // The floor covers a batch with nothing kept, where the next size would divide by 0. With
        // 10 pairs needed it asks for 12500 + 64 = 12564 tries.
        rate = std::max(static_cast<double>(kept) / static_cast<double>(size), 1e-3);
    }
    if (made < count)
        return Status::refuse("kelvara:noValidPairs",
                              "only %lld of the %lld pairs asked for were found in %lld draws: "
                              "the labelled points are mostly copies of a few points; ask for "
                              "fewer (%s) or label more distinct points.",
                              static_cast<long long>(made), static_cast<long long>(count),
                              static_cast<long long>(tries), terms.count);
    // Runs only once all points are found, so after a refusal or an interruption the table may
    // hold points without directions or bounds. The class numbers compared are never NaN, since
    // only labelled points were drawn.
    for (std::int64_t row = 0; row < count; ++row) {
        const std::int64_t p = tablePoint(table, row, 0), q = tablePoint(table, row, 1);
        table(row, 2) = source.classIndex[p] == source.classIndex[q] ? 1.0 : -1.0;
        table(row, 3) = std::nan("");
    }
    return Status::done();
}

bool pairSquaredDistances(MatrixView table, MatrixView G, double* distances, int threads,
                          Interruption& interruption) {
    return parallelChunks(table.rows, kDistanceGrain, threads, interruption,
                          [&](std::int64_t begin, std::int64_t end) {
                              for (std::int64_t row = begin; row < end; ++row) {
                                  const std::int64_t p = tablePoint(table, row, 0);
                                  const std::int64_t q = tablePoint(table, row, 1);
                                  double sum = 0.0;
                                  // The columns are added in a fixed order within one chunk, so
                                  // the rounding, and with it every bit of the sum, is the same at
                                  // any thread count. Overflow gives infinity, which
                                  // checkDistances refuses later.
                                  for (std::int64_t j = 0; j < G.cols; ++j) {
                                      const double v = G(p, j) - G(q, j);
                                      sum = sum + v * v;
                                  }
                                  distances[row] = sum;
                              }
                          });
}

void percentiles(std::vector<double>& values, const double* p, std::int64_t size, double* out) {
    const auto m = static_cast<std::int64_t>(values.size());
    const auto sorted = [&](std::int64_t rank) {  // 1-based rank of the sorted values
        // Puts the value of this rank where a full sort would, without sorting the rest. It only
        // permutes the values, so later ranks still come out right; the result is returned by
        // value because the next call may move it.
        std::nth_element(values.begin(), values.begin() + (rank - 1), values.end());
        return values[rank - 1];
    };
    for (std::int64_t k = 0; k < size; ++k) {
        const double mm = static_cast<double>(m);
        // The position is a 1-based rank. For the values 1, 2, 3, 10, 50 percent gives 2.5 and so
        // 2 + 0.5·(3 − 2) = 2.5; 5 percent gives 0.7, raised to 1, the smallest; 95 percent gives
        // 4.3, lowered to 4, the largest.
        const double pos = std::min(std::max(p[k] / 100 * mm + 0.5, 1.0), mm);
        const double lo = std::floor(pos);
        const double hi = std::min(lo + 1, mm);
        const double low = sorted(static_cast<std::int64_t>(lo));
        const double high = sorted(static_cast<std::int64_t>(hi));
        out[k] = low + (pos - lo) * (high - low);
    }
}

Status fillBounds(MutableMatrixView table, MatrixView G, const double* percentilesWanted,
                  const double* given, double* bounds, int threads, Interruption& interruption,
                  const HostTerms& terms) {
    // Given bounds are taken as they stand, and the distances are then neither computed nor
    // checked.
    if (given != nullptr) {
        bounds[0] = given[0];
        bounds[1] = given[1];
    } else {
        std::vector<double> distances(static_cast<std::size_t>(table.rows));
        if (!pairSquaredDistances(table, G, distances.data(), threads, interruption))
            return interruptedByUser();
        // Must come before the percentiles: an infinite distance could turn the interpolation into
        // infinity minus infinity, a NaN.
        if (Status scale = checkDistances(table, distances, terms); !scale.ok()) return scale;
        // Sorted so that similar pairs get the smaller bound: percentiles 95 and 5 mean the same
        // as 5 and 95.
        const double wanted[2] = {std::min(percentilesWanted[0], percentilesWanted[1]),
                                  std::max(percentilesWanted[0], percentilesWanted[1])};
        percentiles(distances, wanted, 2, bounds);
        if (!(bounds[0] > 0 && std::isfinite(bounds[0]) && bounds[1] > 0 &&
              std::isfinite(bounds[1])))
            return Status::refuse("kelvara:badScale",
                                  "the bounds from the percentiles are [%s %s], not finite and "
                                  "positive: the squared distances underflow double; rescale the "
                                  "points or give %s.",
                                  numberText(bounds[0], terms).c_str(),
                                  numberText(bounds[1], terms).c_str(), terms.bounds);
    }
    // NaN marks a bound as open. A caller's own bound in the fourth column is kept, though its
    // pair's distance still counted towards the percentiles.
    for (std::int64_t row = 0; row < table.rows; ++row)
        if (std::isnan(table(row, 3))) table(row, 3) = table(row, 2) == 1 ? bounds[0] : bounds[1];
    return Status::done();
}

Status checkOwnPairs(MatrixView pairs, MatrixView X, MutableMatrixView table,
                     const HostTerms& terms) {
    if ((pairs.cols != 3 && pairs.cols != 4) || pairs.rows == 0)
        return Status::refuse("kelvara:badPairs", "%s must be %s, one row a pair.", terms.pairs,
                              terms.pairsForm);
    const double first = terms.indexBase;
    const double last = static_cast<double>(X.rows - 1 + terms.indexBase);
    // NaN, infinities and fractions all fail. With 10 points the range is 0..9 for index base 0
    // and 1..10 for index base 1.
    const auto isPoint = [&](double v) { return v >= first && v <= last && v == std::floor(v); };
    std::int64_t bad = -1;
    // Each kind of error is sought over all rows before the next kind. A bad index in a late row
    // is therefore reported ahead of a bad direction in an early one.
    for (std::int64_t row = 0; row < pairs.rows && bad < 0; ++row)
        if (!isPoint(pairs(row, 0)) || !isPoint(pairs(row, 1))) bad = row;
    if (bad >= 0)
        return Status::refuse(
            "kelvara:badPairs", "%s row %lld: i and j must be row numbers of X, %lld..%lld.",
            terms.pairs, hostNumber(bad, terms), static_cast<long long>(terms.indexBase),
            static_cast<long long>(X.rows - 1 + terms.indexBase));
    bad = firstBadRow(pairs, 2, [](double v) { return v == 1 || v == -1; });
    if (bad >= 0)
        return pairRowRefusal(bad, terms, "the direction must be 1 (similar) or -1 (dissimilar)");
    if (pairs.cols == 4) {
        bad = firstBadRow(pairs, 3, [](double v) { return v > 0 && std::isfinite(v); });
        if (bad >= 0) return pairRowRefusal(bad, terms, "the bound must be finite and positive");
    }
    for (std::int64_t row = 0; row < pairs.rows; ++row) {
        // The indices are known to be whole and in range by now, so the casts are exact. Three
        // numberings meet here: with index base 0, the host's point 3 is row 3 of X and is written
        // to the table as 4.
        const auto i = static_cast<std::int64_t>(pairs(row, 0)) - terms.indexBase;
        const auto j = static_cast<std::int64_t>(pairs(row, 1)) - terms.indexBase;
        // Also catches a pair given as i = j, since a row without NaN equals itself. The rows
        // before a refused one have already been written to the table.
        if (rowsEqual(X, i, j))
            return pointsRefusal(row, i, j, terms,
                                 "are the same point (identical rows of X): no metric can set "
                                 "them apart");
        table(row, 0) = static_cast<double>(i + 1);
        table(row, 1) = static_cast<double>(j + 1);
        table(row, 2) = pairs(row, 2);
        table(row, 3) = pairs.cols == 4 ? pairs(row, 3) : std::nan("");
    }
    return Status::done();
}

// Points that differ in X can still share a row of G, so this needs the finished factor and a
// table from checkOwnPairs. With given bounds fillBounds looks at no distances, so it would not
// notice such a pair.
Status checkOwnPairRows(MatrixView table, MatrixView G, const HostTerms& terms) {
    for (std::int64_t row = 0; row < table.rows; ++row) {
        const std::int64_t p = tablePoint(table, row, 0), q = tablePoint(table, row, 1);
        if (rowsEqual(G, p, q))
            return pointsRefusal(row, p, q, terms,
                                 "have the same row of the starting factor (the kernel cannot "
                                 "tell them apart)");
    }
    return Status::done();
}

}  // namespace kelvara::pipeline
