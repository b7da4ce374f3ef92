/*
 * Tests how pairs of points are drawn from labels, how their distance bounds are filled in and how
 * pairs supplied by the caller are checked. The steps share a four-column table: two 1-based point
 * numbers, a direction of 1 (similar) or -1 (dissimilar), and a bound that stays NaN until
 * fillBounds sets it. Expected values come from slow reference versions written here, from pinned
 * tables and from the standard library's generator, and they are compared exactly, without a
 * tolerance. The last part collects refusals in one list and compares identifiers and messages
 * word for word.
 */
#include "pipeline/constraints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelvara::pipeline {
namespace {

// Marks an unlabelled point in the labels and an open bound in the table's fourth column.
const double kNaN = std::nan("");

// A column-major matrix the test owns.
struct Matrix {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> data;

    Matrix() = default;
    // Fills every entry with one value, 0 unless told otherwise. The parentheses around data's
    // arguments matter: braces could be read as a list of values.
    Matrix(std::int64_t r, std::int64_t c, double fill = 0.0)
        : rows(r), cols(c), data(static_cast<std::size_t>(r * c), fill) {}
    // From rows written out as in the toolbox's tests.
    static Matrix fromRows(std::int64_t r, std::int64_t c, std::vector<double> byRow) {
        // byRow runs along the rows while data runs down the columns, so the copy goes through (i,
        // j): of a 2-by-3 matrix byRow[3] is (1, 0) and is stored in data[1].
        Matrix m(r, c);
        for (std::int64_t i = 0; i < r; ++i)
            for (std::int64_t j = 0; j < c; ++j) m(i, j) = byRow[i * c + j];
        return m;
    }
    double& operator()(std::int64_t i, std::int64_t j) { return data[i + j * rows]; }
    double operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
    // Both views point into data, so they hold only as long as this matrix lives and is not given
    // a new buffer.
    MatrixView view() const { return {data.data(), rows, cols}; }
    MutableMatrixView mutableView() { return {data.data(), rows, cols}; }
};

// Compares bytes because drawn tables hold NaN in the bound column, and == would call two such
// tables different. It also tells 0 from -0, so a match is exact to the last bit.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The toolbox's own example of kelvara_constraints' tests: three classes and an
// unlabelled point (9).
struct Example {
    std::vector<double> y{1, 1, 1, 2, 2, 2, 3, 3, kNaN, 3};
    Matrix G = Matrix::fromRows(
        10, 2, {0, 0, 0.2, 0, 0, 0.3, 2, 2, 2.1, 2, 2, 2.4, -2, 1, -2.2, 1.1, 9, 9, -2, 1.3});
    // The views point into this Example, which must therefore outlive the PairSource. The empty
    // third view means that there are no separate points and copies are recognized by their rows
    // of G.
    PairSource source() const { return {y.data(), G.view(), MatrixView{nullptr, 0, 0}}; }
};

Status draw(const PairSource& source, std::int64_t count, double seed, Matrix& table,
            int threads = 1) {
    // The new table starts at 0, so a NaN found later in the bound column was written by drawPairs
    // and is not left over from here.
    table = Matrix(count, 4);
    return drawPairs(source, count, seed, table.mutableView(), threads, noInterruption());
}

std::vector<int> threadCounts() {
    // One thread, two fixed numbers of threads, and whatever threadCount makes of 0 on this
    // machine. Results must agree across them all, so a repeated number does no harm.
    return {1, 2, 4, threadCount(0)};
}

TEST(Generator, StepsAreTheMinimalStandardGeneratorOfCpp) {
    // std::minstd_rand is x <- 48271 x mod (2^31 - 1), computed its own way.
    for (std::int64_t start : {std::int64_t{1}, std::int64_t{148176485}, kGeneratorModulus - 1}) {
        // A start from 1 to 2^31 - 2 becomes the reference's state unchanged, so both sequences
        // begin at the same place. The starts tried are the two ends of that range and the state
        // that belongs to seed 1.
        std::minstd_rand reference(static_cast<std::minstd_rand::result_type>(start));
        std::int64_t state = start;
        for (int k = 0; k < 100000; ++k) {
            // The reference steps before it returns a value, so the state is advanced before the
            // comparison as well: from 1 the first value on both sides is 48271.
            state = nextState(state);
            ASSERT_EQ(static_cast<std::uint64_t>(state), reference()) << start << " " << k;
        }
    }
}

TEST(Generator, SeedsGiveTheToolboxsStates) {
    // kelvara_seed's states, as Octave computes them: magnitudes rounded down,
    // beyond 2^53 reduced by the host's double modulo (1e20 is not reduced to
    // its exact remainder), and realmax, which overflows there, taken as 0.
    const struct {
        double seed;
        std::int64_t state;
    } cases[] = {{0, 642667228},
                 {1, 148176485},
                 {-1, 148176485},
                 {2.5, 1801169389},
                 {-3.5, 1306678646},
                 {1e-300, 642667228},
                 {1099511627779.0, 1754298506},  // 2^40 + 3
                 {9007199254740994.0, 729173078},
                 {1e17, 1974798171},
                 {1e20, 173486222},
                 {1e300, 642667228},
                 {std::ldexp(1.0, 1023), 642667228},
                 {2147483646, 642667228},
                 {2147483645, 1993246732},
                 {4294967291.0, 1993246732},
                 {1.7976931348623157e308, 642667228},
                 {-1.7976931348623157e308, 642667228}};
    // The rows show the rules at work: 1 and -1 share a state, as the sign is dropped, and 1e-300
    // rounds down to 0. Seeds a multiple of 2147483646 apart agree too: 2147483646 matches 0, and
    // 4294967291 = 2 x 2147483646 - 1 matches 2147483645.
    for (const auto& c : cases) EXPECT_EQ(seedState(c.seed), c.state) << c.seed;
}

TEST(DrawPairs, TheToolboxsPinnedTable) {
    // kelvara_constraints (y, G, 'Count', 8, 'Seed', 3): drawn before the
    // draws were batched, pinned in the toolbox's tests.
    const Example example;
    Matrix table;
    ASSERT_TRUE(draw(example.source(), 8, 3, table).ok());
    const double expected[8][3] = {{5, 4, 1},  {6, 8, -1}, {4, 1, -1}, {1, 10, -1},
                                   {6, 2, -1}, {8, 4, -1}, {1, 3, 1},  {10, 4, -1}};
    for (int row = 0; row < 8; ++row) {
        // The directions follow from the labels: points 5 and 4 are both in class 2, which gives
        // 1, while 6 and 8 are in classes 2 and 3, which gives -1.
        for (int col = 0; col < 3; ++col) EXPECT_EQ(table(row, col), expected[row][col]);
        EXPECT_TRUE(std::isnan(table(row, 3)));
    }
}

// The draw as the toolbox's help states it, one try at a time.
Matrix singleTries(const PairSource& source, std::int64_t count, double seed) {
    // Holds 0-based positions of the labelled points in rising order. In the example that is nine
    // entries, and the last, labelled[8], is position 9 (point 10), because point 9 is passed
    // over.
    std::vector<std::int64_t> labelled;
    for (std::int64_t i = 0; i < source.G.rows; ++i)
        if (!std::isnan(source.classIndex[i])) labelled.push_back(i);
    const auto m = static_cast<std::int64_t>(labelled.size());
    const auto sameRow = [](MatrixView A, std::int64_t p, std::int64_t q) {
        for (std::int64_t j = 0; j < A.cols; ++j)
            if (A(p, j) != A(q, j)) return false;
        return true;
    };
    Matrix table(count, 4, kNaN);
    std::int64_t state = seedState(seed);
    // There is no step in the loop's head: a rejected try must not use up a row, so made grows
    // only once a pair is stored.
    for (std::int64_t made = 0; made < count;) {
        state = nextState(state);
        // With seed 1 on the example the state goes from 148176485 to 1506562925, which leaves 5
        // modulo 9, so the first point picked is labelled[5], point 6.
        const std::int64_t p = labelled[state % m];
        // Both states are drawn before anything is rejected, so a try uses exactly two steps
        // whatever its outcome. Skipping the second step after a bad first pick would shift all
        // later pairs.
        state = nextState(state);
        const std::int64_t q = labelled[state % m];
        // Equal rows of G or of the points make two numbers one point. The points are asked only
        // if there are any, since the empty view has no rows to read.
        if (p == q || sameRow(source.G, p, q) ||
            (source.points.rows > 0 && sameRow(source.points, p, q)))
            continue;
        // Positions become 1-based here, and the order of the two picks is kept: (5, 4) and (4, 5)
        // are different rows.
        table(made, 0) = static_cast<double>(p + 1);
        table(made, 1) = static_cast<double>(q + 1);
        table(made, 2) = source.classIndex[p] == source.classIndex[q] ? 1 : -1;
        ++made;
    }
    return table;
}

TEST(DrawPairs, BatchesGiveTheTableOfSingleTriesAtAnyThreadCount) {
    // Points 11..14 copy points 1..4; in Gp their rows of G differ a little,
    // so only the points tell them apart.
    Example example;
    Matrix Gc(14, 2), Gp(14, 2);
    std::vector<double> yc = example.y;
    for (int i = 0; i < 14; ++i) {
        const int original = i < 10 ? i : i - 10;
        for (int j = 0; j < 2; ++j) {
            Gc(i, j) = example.G(original, j);
            // Row 1 moves by 1e-12 and its copy, row 11, by 1.1e-11, enough to make their rows of
            // Gp unequal.
            Gp(i, j) = Gc(i, j) + 1e-12 * (i + 1);
        }
        if (i >= 10) yc.push_back(example.y[original]);
    }
    // The first source has exact copies in G. The second has the nudged rows in G and the exact
    // copies as points, so a draw that ignored the points would accept pairs such as 1 and 11 and
    // miss the reference.
    const PairSource sources[] = {{yc.data(), Gc.view(), MatrixView{nullptr, 0, 0}},
                                  {yc.data(), Gp.view(), Gc.view()}};
    for (const PairSource& source : sources)
        for (double seed : {1.0, 7.0, 0.0, -3.5, 1099511627779.0, 1e300})
            for (std::int64_t count : {1, 3, 200, 300000}) {
                // Computed once for a source, seed and count, then held against the tables of all
                // thread counts, which also proves those equal to one another.
                const Matrix expected = singleTries(source, count, seed);
                for (int threads : threadCounts()) {
                    Matrix table;
                    ASSERT_TRUE(draw(source, count, seed, table, threads).ok());
                    EXPECT_TRUE(sameBits(table.data, expected.data))
                        << seed << " " << count << " " << threads;
                }
            }
}

TEST(DrawPairs, NeverPairsTheUnlabelledOrCopiesOfOnePoint) {
    Example example;
    example.G(1, 0) = example.G(0, 0);  // point 2 copies point 1 in G
    example.G(1, 1) = example.G(0, 1);
    Matrix table;
    ASSERT_TRUE(draw(example.source(), 2000, 5, table).ok());
    // Of the 81 ordered picks among nine labelled points 70 are allowed: nine pair a point with
    // itself and two join points 1 and 2. In 2000 rows each allowed pair comes up about 28 times,
    // so a forbidden one let through would hardly stay hidden.
    for (std::int64_t row = 0; row < 2000; ++row) {
        const double p = table(row, 0), q = table(row, 1);
        EXPECT_NE(p, q);
        EXPECT_NE(p, 9);
        EXPECT_NE(q, 9);
        EXPECT_FALSE(std::min(p, q) == 1 && std::max(p, q) == 2);
    }
}

// The reference for percentiles. The p-th percentile of m sorted values sits at position p / 100 *
// m + 0.5, counted from 1, with linear interpolation between neighbours. For m = 4 and p = 25 that
// is 1.5, halfway between the first two values. x must not be empty.
double referencePercentile(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    const double m = static_cast<double>(x.size());
    double pos = p / 100 * m + 0.5;
    // Keeps the ends inside the data: with four values p = 5 gives 0.7, raised to 1, and p = 95
    // gives 4.3, lowered to 4, so these are the smallest and the largest value.
    pos = std::min(std::max(pos, 1.0), m);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    // At the last position there is no upper neighbour; hi then equals lo and the interpolation
    // adds 0.
    const std::size_t hi = std::min(lo + 1, x.size());
    return x[lo - 1] + (pos - static_cast<double>(lo)) * (x[hi - 1] - x[lo - 1]);
}

TEST(Percentiles, AreTheSortedValuesInterpolatedAsTheToolboxDoes) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::size_t size : {1, 2, 3, 10, 999, 4096}) {
        for (bool ties : {false, true}) {
            std::vector<double> x(size);
            // With ties the values are whole numbers from 1 to 5, so the larger sizes hold long
            // runs of equal values, a hard case for selecting without a full sort.
            for (double& v : x) v = ties ? std::floor(uniform(random) * 5) + 1 : uniform(random);
            // Out of order on purpose of the check: both ends, a value that is no exact double,
            // and one so small that it falls on the first element at these sizes.
            std::vector<double> p = {0, 5, 50, 95, 100, 100.0 / 3, 0.01};
            for (int k = 0; k < 20; ++k) p.push_back(100 * uniform(random));
            std::vector<double> out(p.size());
            // percentiles works on a copy, so x stays as it was for the reference.
            std::vector<double> work = x;
            percentiles(work, p.data(), static_cast<std::int64_t>(p.size()), out.data());
            for (std::size_t k = 0; k < p.size(); ++k)
                EXPECT_EQ(out[k], referencePercentile(x, p[k])) << size << " " << p[k];
        }
    }
}

TEST(Bounds, PercentilesOfTheSquaredDistancesFillTheOpenRowsByDirection) {
    const Example example;
    Matrix table = Matrix::fromRows(4, 4,
                                    {1, 2, 1, kNaN,   //
                                     1, 4, -1, kNaN,  //
                                     4, 5, 1, 0.25,   // its own bound, kept
                                     7, 3, -1, kNaN});
    // The larger one comes first, yet bounds[0] must still be the 5th percentile and bounds[1] the
    // 95th.
    const double pct[2] = {95, 5};  // taken sorted
    double bounds[2];
    ASSERT_TRUE(
        fillBounds(table.mutableView(), example.G.view(), pct, nullptr, bounds, 1, noInterruption())
            .ok());
    // Squared distances from differences, summed over the columns in order.
    std::vector<double> d = {0.2 * 0.2, 2.0 * 2.0 + 2.0 * 2.0, (2 - 2.1) * (2 - 2.1),
                             (-2.0) * (-2.0) + (1 - 0.3) * (1 - 0.3)};
    // The distances are about 0.04, 8, 0.01 and 4.49. The third belongs to the row with its own
    // bound and still counts: at four values the 5th percentile is the smallest, 0.01, and the
    // 95th the largest, 8.
    EXPECT_EQ(bounds[0], referencePercentile(d, 5));
    EXPECT_EQ(bounds[1], referencePercentile(d, 95));
    EXPECT_EQ(table(0, 3), bounds[0]);
    EXPECT_EQ(table(1, 3), bounds[1]);
    EXPECT_EQ(table(2, 3), 0.25);
    EXPECT_EQ(table(3, 3), bounds[1]);

    // Given bounds take the place of the percentiles: similar pairs get the lower one, 0.5, and
    // dissimilar pairs the upper one, 4.
    const double given[2] = {0.5, 4};
    Matrix drawn;
    ASSERT_TRUE(draw(example.source(), 50, 1, drawn).ok());
    ASSERT_TRUE(
        fillBounds(drawn.mutableView(), example.G.view(), pct, given, bounds, 1, noInterruption())
            .ok());
    for (std::int64_t row = 0; row < 50; ++row)
        EXPECT_EQ(drawn(row, 3), drawn(row, 2) == 1 ? 0.5 : 4.0);
}

TEST(Bounds, DistancesAreTheSameAtAnyThreadCount) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> normal;
    Matrix G(500, 37);
    for (double& v : G.data) v = normal(random);
    std::vector<double> y(500);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 4);
    Matrix table;
    ASSERT_TRUE(draw({y.data(), G.view(), MatrixView{nullptr, 0, 0}}, 20000, 9, table).ok());
    std::vector<double> expected(20000);
    for (std::int64_t row = 0; row < 20000; ++row) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < G.cols; ++j) {
            const double v = G(static_cast<std::int64_t>(table(row, 0)) - 1, j) -
                             G(static_cast<std::int64_t>(table(row, 1)) - 1, j);
            // Adds the columns from first to last. Rounding depends on the order of a sum, so
            // another order here could differ in the last bits and fail the comparison below.
            sum += v * v;
        }
        expected[row] = sum;
    }
    for (int threads : threadCounts()) {
        std::vector<double> d(20000);
        ASSERT_TRUE(
            pairSquaredDistances(table.view(), G.view(), d.data(), threads, noInterruption()));
        EXPECT_TRUE(sameBits(d, expected)) << threads;
    }
}

TEST(OwnPairs, BecomeTheModulesTableFromEitherIndexBase) {
    const Example example;
    const Matrix oneBased = Matrix::fromRows(3, 3, {1, 4, -1, 2, 3, 1, 10, 7, 1});
    // The same pairs with both point numbers lowered by 1. Either form must end in the same
    // 1-based table, which is why the loop below compares both with oneBased.
    const Matrix zeroBased = Matrix::fromRows(3, 3, {0, 3, -1, 1, 2, 1, 9, 6, 1});
    for (const auto& [pairs, terms] :
         {std::pair{oneBased, HostTerms()}, std::pair{zeroBased, pythonTerms()}}) {
        Matrix table(3, 4);
        ASSERT_TRUE(checkOwnPairs(pairs.view(), example.G.view(), table.mutableView(), terms).ok());
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(table(row, 0), oneBased(row, 0));
            EXPECT_EQ(table(row, 1), oneBased(row, 1));
            EXPECT_EQ(table(row, 2), oneBased(row, 2));
            // Pairs of three columns bring no bound, so the fourth column is left open for
            // fillBounds.
            EXPECT_TRUE(std::isnan(table(row, 3)));
        }
        EXPECT_TRUE(checkOwnPairRows(table.view(), example.G.view(), terms).ok());
    }
}

class StopAtOnce final : public Interruption {
public:
    // Returning true asks the work to stop, so the draw is told so at its first poll.
    bool poll() override { return true; }
};

TEST(DrawPairs, AnInterruptStopsTheDraw) {
    const Example example;
    Matrix table(100, 4);
    StopAtOnce stop;
    const Status status =
        drawPairs(example.source(), 100, 1, table.mutableView(), 2, stop, HostTerms());
    EXPECT_EQ(status.identifier(), "kelvara:interrupted");
}

// ---- Refusals: each with its identifier and the toolbox's text ----

struct Refusal {
    const char* what;
    // Holds a finished result: the call that is refused runs while the list is being built, and
    // the test only compares.
    Status status;
    const char* identifier;
    const char* message;
};

// Takes the labels and matrices by value, so the buffers behind the views live until the call
// returns. Without points the default 0-by-0 matrix gives a view with no rows.
Status drawOf(std::vector<double> y, Matrix G, std::int64_t count, Matrix points = Matrix()) {
    Matrix table(count, 4);
    return drawPairs({y.data(), G.view(), points.view()}, count, 1, table.mutableView(), 1,
                     noInterruption());
}

// The table is a copy because fillBounds writes into it, so one table can serve several refusals.
Status boundsOf(Matrix G, Matrix table, const HostTerms& terms = HostTerms()) {
    const double pct[2] = {5, 95};
    double bounds[2];
    return fillBounds(table.mutableView(), G.view(), pct, nullptr, bounds, 1, noInterruption(),
                      terms);
}

Status ownPairsOf(Matrix pairs, const HostTerms& terms = HostTerms()) {
    const Example example;
    // One row for each pair and always four columns, even where the pairs have two. The points are
    // the example's ten, hence the limits 1..10 and 0..9 in the messages.
    Matrix table(pairs.rows, 4);
    return checkOwnPairs(pairs.view(), example.G.view(), table.mutableView(), terms);
}

Matrix scaled(Matrix G, double factor) {
    for (double& v : G.data) v *= factor;
    return G;
}

std::vector<Refusal> refusals() {
    const Example e;
    Matrix copies = Matrix(300, 2, 1.0);  // point 7 the only other point
    // A valid pair must contain point 7: 598 of 90000 picks. In 5900000 tries that makes about
    // 39200 pairs, in line with the 39256 in the message and short of the 50000 asked for.
    copies(6, 0) = copies(6, 1) = 2;
    // inf holds a single valid number, so its refusal rests on the length alone; some has the
    // right length but a bound of 0, which is not positive.
    const double pct[2] = {5, 101}, some[2] = {0, 1}, inf[1] = {1};
    const Matrix table = Matrix::fromRows(2, 4, {1, 5, 1, kNaN, 4, 2, -1, kNaN});
    Matrix sameFactor = e.G;
    // Point 2 moves to (0, 0), the row of point 1, so the second row of ownTable joins two points
    // the factor cannot tell apart.
    sameFactor(1, 0) = 0;
    sameFactor(1, 1) = 0;
    const Matrix ownTable = Matrix::fromRows(2, 4, {1, 4, -1, 1, 1, 2, 1, 1});
    // The sizes in the messages can be worked out: 1e9 constraints at 48 bytes are 4.8e10 bytes,
    // or 44.7 GiB, and 2 GiB divided by 48 gives 44739242 whole constraints. The default of 20 x
    // 1500 x 1500 = 45000000 is just beyond that, at 2.01 GiB. In Python's terms points and rows
    // are counted from 0, so the same fault in row 2 is reported as row 1.
    return {
        {"tooLarge", checkCount(1e9, "Count"), "kelvara:tooLarge",
         "Count 1000000000 asks for 44.7 GiB (48 bytes a constraint: the table, and the "
         "module's bounds and duals); the limit is 2 GiB, 44739242 constraints."},
        {"tooLarge, by default",
         checkCount(20.0 * 1500 * 1500, "Count (by default 20*k^2, k = 1500 classes)"),
         "kelvara:tooLarge",
         "Count (by default 20*k^2, k = 1500 classes) 45000000 asks for 2.01 GiB (48 bytes a "
         "constraint: the table, and the module's bounds and duals); the limit is 2 GiB, "
         "44739242 constraints."},
        {"tooLarge, huge", checkCount(1e300, "count"), "kelvara:tooLarge",
         "count 1e+300 asks for 4.47e+292 GiB (48 bytes a constraint: the table, and the "
         "module's bounds and duals); the limit is 2 GiB, 44739242 constraints."},
        {"Count fractional", checkCount(2.5, "Count"), "kelvara:badOption",
         "Count must be a positive whole number, not 2.5."},
        {"Count zero", checkCount(0, "Count"), "kelvara:badOption",
         "Count must be a positive whole number, not 0."},
        {"Count Inf", checkCount(INFINITY, "Count"), "kelvara:badOption",
         "Count must be a positive whole number, not Inf."},
        {"Seed Inf", checkSeed(INFINITY), "kelvara:badOption",
         "Seed must be a finite number, not Inf."},
        {"Seed NaN, in Python's terms", checkSeed(NAN, pythonTerms()), "kelvara:badOption",
         "random_state must be a finite number, not nan."},
        {"Percentiles beyond 100", checkPercentiles(pct, 2), "kelvara:badOption",
         "Percentiles must be two numbers in 0..100."},
        {"Percentiles, one", checkPercentiles(pct, 1, pythonTerms()), "kelvara:badOption",
         "percentiles must be two numbers in 0..100."},
        {"Bounds zero", checkBounds(some, 2), "kelvara:badOption",
         "Bounds must be two finite positive numbers [l u]."},
        {"Bounds, one", checkBounds(inf, 1, pythonTerms()), "kelvara:badOption",
         "bounds must be two finite positive numbers (l, u)."},
        {"every labelled point one point", drawOf({1, 2}, Matrix(2, 2, 1.0), 5),
         "kelvara:noValidPairs",
         "the labels allow no valid pair: every labelled point is the same point (at least "
         "two labelled points that differ are needed)."},
        {"one labelled point",
         drawOf({1, kNaN, kNaN}, Matrix::fromRows(3, 2, {0, 0, 1, 0, 0, 1}), 5),
         "kelvara:noValidPairs",
         "the labels allow no valid pair: every labelled point is the same point (at least "
         "two labelled points that differ are needed)."},
        {"too rare", drawOf(std::vector<double>(300, 1.0), copies, 50000), "kelvara:noValidPairs",
         "only 39256 of the 50000 pairs asked for were found in 5900000 draws: the labelled "
         "points are mostly copies of a few points; ask for fewer (Count) or label more "
         "distinct points."},
        {"overflow", boundsOf(scaled(e.G, 1e200), table), "kelvara:badScale",
         "the squared distance of points 1 and 5 (pair 1) overflows double: the points are too "
         "far apart in the starting kernel's space; rescale the points (for instance "
         "'Standardize', true) or choose another kernel width."},
        {"underflow, in Python's terms", boundsOf(scaled(e.G, 1e-170), table, pythonTerms()),
         "kelvara:badScale",
         "the squared distance of points 0 and 4 (pair 0) underflows to 0 in double: the points "
         "are too close in the starting kernel's space; rescale the points (for instance "
         "standardize=True) or choose another kernel width."},
        {"pairs of two columns", ownPairsOf(Matrix(2, 2, 1.0)), "kelvara:badPairs",
         "Pairs must be a c-by-3 matrix [i j direction] or c-by-4 [i j direction bound], one "
         "row a pair."},
        {"no pairs, in Python's terms", ownPairsOf(Matrix(0, 3), pythonTerms()), "kelvara:badPairs",
         "pairs must be a (c, 3) array [i, j, direction] or (c, 4) [i, j, direction, bound], "
         "one row a pair."},
        {"a point beyond X", ownPairsOf(Matrix::fromRows(2, 3, {1, 2, 1, 3, 11, 1})),
         "kelvara:badPairs", "Pairs row 2: i and j must be row numbers of X, 1..10."},
        {"a point beyond X, 0-based",
         ownPairsOf(Matrix::fromRows(2, 3, {0, 1, 1, 2, 10, 1}), pythonTerms()), "kelvara:badPairs",
         "pairs row 1: i and j must be row numbers of X, 0..9."},
        {"a fractional point", ownPairsOf(Matrix::fromRows(1, 3, {1.5, 2, 1})), "kelvara:badPairs",
         "Pairs row 1: i and j must be row numbers of X, 1..10."},
        {"a point before the base", ownPairsOf(Matrix::fromRows(1, 3, {0, 2, 1})),
         "kelvara:badPairs", "Pairs row 1: i and j must be row numbers of X, 1..10."},
        {"a direction of 0", ownPairsOf(Matrix::fromRows(2, 3, {1, 2, 1, 1, 3, 0})),
         "kelvara:badPairs", "Pairs row 2: the direction must be 1 (similar) or -1 (dissimilar)."},
        {"a NaN bound", ownPairsOf(Matrix::fromRows(2, 4, {1, 2, 1, 1, 1, 3, -1, kNaN})),
         "kelvara:badPairs", "Pairs row 2: the bound must be finite and positive."},
        {"a point with itself", ownPairsOf(Matrix::fromRows(2, 3, {1, 2, 1, 4, 4, -1})),
         "kelvara:badPairs",
         "Pairs row 2: points 4 and 4 are the same point (identical rows of X): no metric can "
         "set them apart."},
        {"copies of a point, 0-based",
         ownPairsOf(Matrix::fromRows(2, 3, {0, 3, 1, 4, 4, -1}), pythonTerms()), "kelvara:badPairs",
         "pairs row 1: points 4 and 4 are the same point (identical rows of X): no metric can "
         "set them apart."},
        {"the same row of the factor", checkOwnPairRows(ownTable.view(), sameFactor.view()),
         "kelvara:badPairs",
         "Pairs row 2: points 1 and 2 have the same row of the starting factor (the kernel "
         "cannot tell them apart)."},
        {"the same row of the factor, 0-based",
         checkOwnPairRows(ownTable.view(), sameFactor.view(), pythonTerms()), "kelvara:badPairs",
         "pairs row 1: points 0 and 1 have the same row of the starting factor (the kernel "
         "cannot tell them apart)."},
    };
}

TEST(Refusals, EachWithItsIdentifierAndText) {
    for (const Refusal& r : refusals()) {
        // The text is compared in full, so any change of wording, number format or index base in a
        // message has to be made in the list too.
        EXPECT_EQ(r.status.identifier(), r.identifier) << r.what;
        EXPECT_EQ(r.status.message(), r.message) << r.what;
    }
}

}  // namespace
}  // namespace kelvara::pipeline
