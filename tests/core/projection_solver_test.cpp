/*
 * Exercises runProjections from the outside: small problems are built in memory, solved, and
 * judged by the matrix B, the adjusted bounds bhat, the texts sent to the sink and the returned
 * account. Many of the tests go through run(), which flattens the constraint rows, supplies a
 * recording sink and a counting storage, and returns copies of what came out. The expected counts
 * rest on two rules: a run ends on a whole sweep over the c constraints, and the iter in a
 * non-empty run's stop message is the number of projections minus one. A separate dense
 * computation on the full kernel checks the numbers themselves.
 */
#include "solver/projection_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "kernels/matrix_products.h"
#include "tests/support/test_support.h"

namespace kelvara {
namespace {

using testing::CapturingSink;
using testing::CountingStorage;
using testing::randomValues;
using testing::sameBits;

// A small problem: n points with r features, and a constraint table.
struct Problem {
    int n = 0, r = 0;
    std::vector<double> G;
    std::vector<std::vector<double>> rows;  // {point1, point2, direction, bound}, 1-based points

    // Flattens the rows column by column, the layout handed to ConstraintTable. With c = 4, the
    // bound (column 3) of row 1 lands at index 1 + 3·4 = 13. A row needs four entries, or the
    // inner loop reads past its end.
    std::vector<double> table() const {
        const int c = static_cast<int>(rows.size());
        std::vector<double> t(4 * c);
        for (int i = 0; i < c; ++i)
            for (int col = 0; col < 4; ++col) t[i + col * c] = rows[i][col];
        return t;
    }
    // Distance before anything is learnt, so tests can place a bound on either side of it. Callers
    // holding the 1-based points of a row must subtract 1 first.
    double distance(int a, int b) const {  // squared, 0-based rows, under K0 = G·Gᵀ
        double d = 0.0;
        for (int k = 0; k < r; ++k) d += std::pow(G[a + k * n] - G[b + k * n], 2);
        return d;
    }
};

// The events are in the order they were emitted, with the stop message last. liveArrays counts
// arrays obtained from the storage but not yet released when the solver returned, so a run that
// cleans up gives 0.
struct RunResult {
    std::vector<double> B, bhat;
    std::vector<std::string> events;
    int liveArrays = 0;
};

RunResult run(const Problem& problem, SolverParameters params) {
    const std::vector<double> table = problem.table();
    const int c = static_cast<int>(problem.rows.size());
    RunResult result;
    // NaN marks entries the solver fails to write: it is neither bit-equal to an expected value
    // nor within a tolerance of one, so a gap can't pass as a plausible zero.
    result.B.assign(problem.r * problem.r, std::numeric_limits<double>::quiet_NaN());
    result.bhat.assign(c, std::numeric_limits<double>::quiet_NaN());
    CapturingSink sink;
    CountingStorage storage;
    runProjections(ConstraintTable{table.data(), c}, problem.G.data(), problem.n, problem.r, params,
                   sink, result.B.data(), result.bhat.data(), storage);
    result.events = sink.events;
    result.liveArrays = static_cast<int>(storage.live.size());
    return result;
}

// Eight points in three dimensions; the constraints pull a far pair together,
// push a near pair apart and so on, so every one of them starts violated.
Problem violatedProblem() {
    Problem p;
    p.n = 8;
    p.r = 3;
    p.G = randomValues(p.n * p.r, 42);
    const double d01 = p.distance(0, 1), d23 = p.distance(2, 3), d45 = p.distance(4, 5),
                 d67 = p.distance(6, 7);
    // Direction 1 makes the bound an upper limit and -1 a lower one. Half the present distance is
    // thus too tight for the first pair, and twice the distance is too far for the second.
    p.rows = {
        {1, 2, 1, 0.5 * d01}, {3, 4, -1, 2.0 * d23}, {5, 6, 1, 0.3 * d45}, {7, 8, -1, 1.5 * d67}};
    return p;
}

// Same points as violatedProblem, since the seed is the same, but with the bounds moved to the
// other side: upper limits at twice the distance, lower limits at half of it.
Problem satisfiedProblem() {
    Problem p = violatedProblem();
    for (auto& row : p.rows) {
        const double d = p.distance(static_cast<int>(row[0]) - 1, static_cast<int>(row[1]) - 1);
        row[3] = row[2] > 0 ? 2.0 * d : 0.5 * d;
    }
    return p;
}

std::string stopMessage(double conv, long long iter) {
    char text[128];
    std::snprintf(text, sizeof text, "itml converged to tol: %f, iter: %lld\n", conv, iter);
    return text;
}

// Reads iter back from the last event, so events must not be empty. It uses EXPECT because the
// ASSERT macros need a function returning void; if the text doesn't parse, iter stays at -1 and
// the caller's comparison fails as well.
long long stoppedAtIter(const RunResult& result) {
    long long iter = -1;
    double conv = 0;
    EXPECT_EQ(std::sscanf(result.events.back().c_str(), "itml converged to tol: %lf, iter: %lld",
                          &conv, &iter),
              2)
        << result.events.back();
    return iter;
}

std::vector<double> identity(int r) {
    std::vector<double> I(r * r, 0.0);
    for (int k = 0; k < r; ++k) I[k + k * r] = 1.0;
    return I;
}

// A met constraint with a zero dual gets a step of zero, so one sweep of four projections changes
// nothing and ends with iter 3. The comparison with the identity is by bits, so even a -0.0 in B
// would fail it.
TEST(RunProjections, SatisfiedTableStopsAfterOneSweepWithBUnchanged) {
    const Problem problem = satisfiedProblem();
    const RunResult result = run(problem, {1e-3, 1.0, 1000});
    EXPECT_TRUE(sameBits(result.B, identity(problem.r)));
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0], "itml converged to tol: 0.000000, iter: 3\n");
    for (std::size_t i = 0; i < problem.rows.size(); ++i) {
        const double b = problem.rows[i][3];
        // The bound update written out for gamma = 1 and a zero step; it leaves b as it was, which
        // is why exact equality can be asked for.
        EXPECT_EQ(result.bhat[i], (b * 1.0) / ((0.0 * b) + 1.0));
    }
    EXPECT_EQ(result.liveArrays, 0);
}

// With c = 0 the message reports iter 0, not -1, so the rule of projections minus one doesn't
// extend to an empty table.
TEST(RunProjections, EmptyTableMakesNoProjection) {
    Problem problem = violatedProblem();
    problem.rows.clear();
    const RunResult result = run(problem, {1e-3, 1.0, 1000});
    EXPECT_TRUE(sameBits(result.B, identity(problem.r)));
    EXPECT_EQ(result.events, std::vector<std::string>{stopMessage(0.0, 0)});
    EXPECT_EQ(result.liveArrays, 0);
}

// With no convergence (thresh ≤ 0) the run ends at the first sweep end where the
// counter has reached maxIters: c·⌈(maxIters + 1)/c⌉ projections, one sweep if negative.
TEST(RunProjections, IterationLimitGivesTheExactNumberOfProjections) {
    struct Case {
        int c, maxIters;
        long long projections;
    };
    // For c = 4 and maxIters = 4 the first sweep ends at iter 3, still below 4, so a second one
    // runs to iter 7 and makes 8 projections. With maxIters = 3 the first sweep end already
    // reaches the limit.
    for (const Case& k : {Case{4, 0, 4}, Case{4, 3, 4}, Case{4, 4, 8}, Case{4, 9, 12},
                          Case{4, -7, 4}, Case{1, 0, 1}, Case{1, 6, 7}, Case{3, 100, 102}}) {
        Problem problem = violatedProblem();
        // Keeps the first c rows. A c above 4 would append empty rows, which table() can't read.
        problem.rows.resize(k.c);
        for (double thresh : {0.0, -1.0}) {
            const RunResult result = run(problem, {thresh, 1.0, k.maxIters});
            EXPECT_EQ(stoppedAtIter(result), k.projections - 1)
                << "c=" << k.c << " maxIters=" << k.maxIters << " thresh=" << thresh;
        }
    }
}

TEST(RunProjections, ThresholdStopsAtTheFirstSweepBelowIt) {
    const Problem problem = violatedProblem();
    const RunResult loose = run(problem, {1e-2, 1.0, 1000000});
    const RunResult tight = run(problem, {1e-6, 1.0, 1000000});
    const long long looseIter = stoppedAtIter(loose), tightIter = stoppedAtIter(tight);
    EXPECT_EQ((looseIter + 1) % 4, 0);
    EXPECT_LT(looseIter, tightIter);
    EXPECT_LT(tightIter, 1000000);
    // Starting at 1 makes a failed parse fail the check below. That check allows equality because
    // rounding can lift a value under the threshold onto it: 0.0099999 prints as 0.010000.
    double conv = 1;  // printed with six decimals
    std::sscanf(loose.events.back().c_str(), "itml converged to tol: %lf", &conv);
    EXPECT_LE(conv, 1e-2);
}

// Projections applied to the full n×n kernel, K ← K + coef·(K·z)(K·z)ᵀ, visiting
// constraints in the given order: an independent route to the same learnt kernel.
struct DenseResult {
    std::vector<double> K, bhat;
};

// Works on K directly, with no factor B, using z = e_a - e_b for the pair. Example with dist 4,
// bound 2, delta 1, gamma 1 and a zero dual: cand = (0.25 - 0.5)·0.5 = -0.125, so alpha and beta
// are -0.125, the bound becomes 2/0.75 = 2.667 and coef = -0.125/1.5 = -0.0833. The new distance
// is 4 - 0.0833·16 = 2.667, equal to the new bound.
DenseResult denseProjections(const Problem& p, double gamma, const std::vector<int>& order) {
    const int n = p.n;
    DenseResult d;
    d.K.assign(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < p.r; ++k) d.K[i + j * n] += p.G[i + k * n] * p.G[j + k * n];
    for (const auto& row : p.rows) d.bhat.push_back(row[3]);
    std::vector<double> lambda(p.rows.size(), 0.0), Kz(n);
    for (int i : order) {
        const int a = static_cast<int>(p.rows[i][0]) - 1, b = static_cast<int>(p.rows[i][1]) - 1;
        const double delta = p.rows[i][2];
        // Kz must be taken in full before K changes, because the update below overwrites columns a
        // and b too.
        for (int k = 0; k < n; ++k) Kz[k] = d.K[k + a * n] - d.K[k + b * n];
        const double dist = Kz[a] - Kz[b];
        const double cand = (1 / dist - 1 / d.bhat[i]) * delta * gamma / (gamma + 1);
        // Capping the step at lambda[i] keeps the dual from going below zero when alpha is
        // subtracted. A met constraint whose dual is 0 has a positive cand, so alpha is 0 and
        // nothing moves.
        const double alpha = std::min(lambda[i], cand);
        const double beta = delta * alpha;
        // cand was computed from the old bound, so this assignment has to come after it.
        d.bhat[i] = gamma * d.bhat[i] / (gamma + beta * d.bhat[i]);
        lambda[i] -= alpha;
        const double coef = beta / (1 - beta * dist);
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) d.K[k + j * n] += coef * Kz[k] * Kz[j];
    }
    return d;
}

// The two routes share no factor to compare, so the test compares kernels: (G·B)(G·B)ᵀ against the
// dense K. Rounding differs between them, hence a tolerance instead of bit equality.
TEST(RunProjections, MatchesDenseKernelProjectionsInTableOrder) {
    const Problem problem = violatedProblem();
    const int c = 4, maxIters = 9;  // 12 projections: three full sweeps
    for (double gamma : {0.5, 10.0}) {
        const RunResult result = run(problem, {-1.0, gamma, maxIters});
        ASSERT_EQ(stoppedAtIter(result), 11);
        std::vector<int> order;
        // Gives 0, 1, 2, 3 three times over, the table order that the solver is expected to
        // follow.
        for (int s = 0; s < 12; ++s) order.push_back(s % c);
        const DenseResult dense = denseProjections(problem, gamma, order);

        std::vector<double> GB(problem.n * problem.r);
        multiplyMatrices(problem.G.data(), result.B.data(), GB.data(), problem.n, problem.r,
                         problem.r);
        for (int i = 0; i < problem.n; ++i)
            for (int j = 0; j < problem.n; ++j) {
                double k = 0.0;
                for (int t = 0; t < problem.r; ++t)
                    k += GB[i + t * problem.n] * GB[j + t * problem.n];
                EXPECT_NEAR(k, dense.K[i + j * problem.n], 1e-10) << i << "," << j;
            }
        for (int i = 0; i < c; ++i) EXPECT_NEAR(result.bhat[i], dense.bhat[i], 1e-10);
    }
}

// One step turns 1/dist into 1/dist - beta and 1/bound into 1/bound + beta/gamma. The factor
// gamma/(gamma + 1) in the step makes the two meet, so the equality must hold for any positive
// gamma, not only large ones.
TEST(RunProjections, OneProjectionMovesThePairOntoItsNewBound) {
    const Problem base = violatedProblem();
    for (std::size_t which = 0; which < base.rows.size(); ++which) {
        for (double gamma : {1e-3, 0.1, 1.0, 10.0, 1e12}) {
            Problem problem = base;
            problem.rows = {base.rows[which]};
            const RunResult result = run(problem, {1e-3, gamma, 0});  // c = 1: one projection
            const int a = static_cast<int>(problem.rows[0][0]) - 1;
            const int b = static_cast<int>(problem.rows[0][1]) - 1;
            double dist = 0.0;
            for (int k = 0; k < problem.r; ++k) {
                double x = 0.0;  // k-th coordinate of (g_a − g_b)·B
                // Starts at t = k because B is taken as lower triangular; entries above the
                // diagonal are not looked at.
                for (int t = k; t < problem.r; ++t)
                    x += (problem.G[a + t * problem.n] - problem.G[b + t * problem.n]) *
                         result.B[t + k * problem.r];
                dist += x * x;
            }
            EXPECT_NEAR(dist, result.bhat[0], 1e-12 * result.bhat[0])
                << "constraint " << which << " gamma " << gamma;
            // With so large a gamma the bound hardly gives way, so the pair ends up practically on
            // the bound that was asked for.
            if (gamma == 1e12) {
                EXPECT_NEAR(result.bhat[0], problem.rows[0][3], 1e-9);
            }
        }
    }
}

TEST(RunProjections, ProgressEveryMaxOfCAnd25000Projections) {
    struct Case {
        int c, maxIters;
        std::vector<long long> progressAt;
    };
    // The stops fall after 80010, 90000 and 25000 projections. The last two are multiples of the
    // progress interval, yet no progress line is expected there: a run that ends at that point
    // prints just its stop message.
    for (const Case& k : {Case{10, 80000, {25000, 50000, 75000}},
                          Case{30000, 60000, {30000, 60000}}, Case{10, 24990, {}}}) {
        Problem problem;
        // Two points of its own for every constraint. Coordinates lie between -1 and 1, so a
        // squared distance in two dimensions is at most 8, far below the bound of 1e6.
        problem.n = 2 * k.c;
        problem.r = 2;
        problem.G = randomValues(problem.n * problem.r, 7);
        for (int i = 0; i < k.c; ++i)
            problem.rows.push_back({2.0 * i + 1, 2.0 * i + 2, 1, 1e6});  // all satisfied
        // Satisfied constraints would stop at the first sweep through N = 0; one
        // violated constraint keeps the run going to the iteration limit.
        problem.rows[0][3] = 1e-3 * problem.distance(0, 1);
        const RunResult result = run(problem, {-1.0, 1.0, k.maxIters});
        std::vector<std::string> expected;
        // Leaves out the final stop message. What remains should come in pairs, a progress text
        // followed by a refresh, which is why the size is twice the number of progress points.
        std::vector<std::string> progress(result.events.begin(), result.events.end() - 1);
        ASSERT_EQ(progress.size(), 2 * k.progressAt.size()) << "c=" << k.c;
        for (std::size_t e = 0; e < k.progressAt.size(); ++e) {
            long long iter = 0;
            int limit = 0;
            double conv = -1;
            ASSERT_EQ(std::sscanf(progress[2 * e].c_str(), "itml iter: %lld of %d, conv = %lf",
                                  &iter, &limit, &conv),
                      3)
                << progress[2 * e];
            EXPECT_EQ(iter, k.progressAt[e]);
            EXPECT_EQ(limit, k.maxIters);
            char text[128];
            // sscanf is lenient about spacing and digits, so the parsed values are printed again
            // and compared to pin the exact text, including the twelve decimals of conv.
            std::snprintf(text, sizeof text, "itml iter: %lld of %d, conv = %0.12f\n", iter, limit,
                          conv);
            EXPECT_EQ(progress[2 * e], text);
            EXPECT_EQ(progress[2 * e + 1], "<refresh>");
        }
    }
}

TEST(RunProjections, NonFiniteStateRunsToTheIterationLimit) {
    // A pair listed with the same point twice: p = 0, NaN enters lambda, and only
    // the iteration limit can stop the run.
    Problem problem = violatedProblem();
    problem.rows[1][1] = problem.rows[1][0];
    const RunResult result = run(problem, {1e-3, 1.0, 10});
    // With c = 4 the sweeps end at iter 3, 7 and 11, and 11 is the first to reach the limit of 10.
    EXPECT_EQ(stoppedAtIter(result), 11);
    EXPECT_EQ(result.liveArrays, 0);
}

TEST(RunProjections, RepeatsBitForBit) {
    const Problem problem = violatedProblem();
    const RunResult first = run(problem, {1e-9, 1.0, 5000});
    const RunResult second = run(problem, {1e-9, 1.0, 5000});
    EXPECT_TRUE(sameBits(first.B, second.B));
    EXPECT_TRUE(sameBits(first.bhat, second.bhat));
    EXPECT_EQ(first.events, second.events);
}

// The duals scale as 1/G², so data in extreme units give duals whose squares
// overflow or underflow. G·2^k is exact, and so is the whole run scaled by it
// (bounds by 4^k, duals by 4^-k): the run must stop where the run in normal
// units stops, with the same B and the bounds scaled, never at once as
// converged. k = ±166 keeps the duals' squares in range, the others do not.
TEST(RunProjections, UnitsOfTheDataDoNotDecideTheStop) {
    struct Outcome {
        std::vector<double> B, bhat;
        ProjectionResult result;
    };
    auto solve = [](const Problem& problem, int exponent) {
        Problem scaled = problem;
        for (double& g : scaled.G) g = std::ldexp(g, exponent);
        // Bounds are squared distances, so they scale by twice the exponent used for the
        // coordinates.
        for (auto& row : scaled.rows) row[3] = std::ldexp(row[3], 2 * exponent);
        const std::vector<double> table = scaled.table();
        const int c = static_cast<int>(scaled.rows.size());
        Outcome out{std::vector<double>(scaled.r * scaled.r), std::vector<double>(c), {}};
        CapturingSink sink;
        out.result =
            runProjections(ConstraintTable{table.data(), c}, scaled.G.data(), scaled.n, scaled.r,
                           {1e-9, 1.0, 100000}, sink, out.B.data(), out.bhat.data());
        // Undoes the scaling, so that bhat can be compared by bits with the run in normal units.
        for (double& b : out.bhat) b = std::ldexp(b, -2 * exponent);
        return out;
    };
    const Problem problem = violatedProblem();
    const Outcome normal = solve(problem, 0);
    ASSERT_EQ(normal.result.stoppedBy, StopReason::threshold);
    // Makes sure the reference run needs many sweeps; otherwise a scaled run that stopped at once
    // could look correct.
    ASSERT_GT(normal.result.sweeps, 10);
    // Duals scale by 2^(-2k) and their squares by 2^(-4k). At k = -332 that is 2^1328, beyond the
    // largest double, and at k = 332 it is 2^-1328, below the smallest; at ±166 it is 2^∓664,
    // which fits.
    for (int exponent : {-450, -332, -166, 166, 332, 450}) {
        const Outcome scaled = solve(problem, exponent);
        EXPECT_EQ(scaled.result.projections, normal.result.projections) << "2^" << exponent;
        EXPECT_EQ(scaled.result.stoppedBy, StopReason::threshold) << "2^" << exponent;
        EXPECT_TRUE(sameBits({scaled.result.conv}, {normal.result.conv})) << "2^" << exponent;
        EXPECT_TRUE(sameBits(scaled.B, normal.B)) << "2^" << exponent;
        EXPECT_TRUE(sameBits(scaled.bhat, normal.bhat)) << "2^" << exponent;
    }
}

// The run's account: which stop test fired, how many projections and sweeps were
// made (always whole sweeps, one more projection than the stop message's iter),
// and the last conv, absent when no sweep end computed one.
TEST(ProjectionResult, TellsWhichStopFiredAndHowFarTheRunWent) {
    const Problem violated = violatedProblem();
    Problem single = violatedProblem();
    single.rows.resize(1);
    const struct {
        const char* name;
        Problem problem;
        SolverParameters params;
        StopReason stoppedBy;
        std::int64_t projections;  // -1: not fixed in advance
        bool convComputed;
    } cases[] = {
        {"threshold", violated, {1e-3, 1.0, 1000000}, StopReason::threshold, -1, true},
        {"every pair met", satisfiedProblem(), {1e-3, 1.0, 1000}, StopReason::noChange, 4, false},
        {"limit 9, c = 4", violated, {-1.0, 1.0, 9}, StopReason::iterationLimit, 12, true},
        {"negative limit", violated, {-1.0, 1.0, -5}, StopReason::iterationLimit, 4, true},
        {"c = 1", single, {-1.0, 1.0, 6}, StopReason::iterationLimit, 7, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> table = k.problem.table();
        const int c = static_cast<int>(k.problem.rows.size());
        std::vector<double> B(k.problem.r * k.problem.r), bhat(c);
        CapturingSink sink;
        const ProjectionResult result =
            runProjections(ConstraintTable{table.data(), c}, k.problem.G.data(), k.problem.n,
                           k.problem.r, k.params, sink, B.data(), bhat.data());
        EXPECT_EQ(result.stoppedBy, k.stoppedBy);
        if (k.projections >= 0) {
            EXPECT_EQ(result.projections, k.projections);
        }
        EXPECT_EQ(result.sweeps * c, result.projections);
        EXPECT_EQ(result.convComputed, k.convComputed);
        // NaN in conv stands for "not computed" and must agree with the flag.
        EXPECT_EQ(std::isnan(result.conv), !k.convComputed);
        if (k.stoppedBy == StopReason::threshold) {
            EXPECT_LT(result.conv, k.params.thresh);
        }
        ASSERT_FALSE(sink.events.empty());
        const std::string& stop = sink.events.back();
        // The newline belongs to the search text: without it, "iter: 3" would also be found in
        // "iter: 30".
        EXPECT_NE(stop.find("iter: " + std::to_string(result.projections - 1) + "\n"),
                  std::string::npos)
            << stop;
        // Skipped when conv is NaN, since the message then shows 0.000000 and not the value in the
        // result.
        if (k.convComputed) {
            char shown[64];
            std::snprintf(shown, sizeof shown, "tol: %f,", result.conv);
            EXPECT_NE(stop.find(shown), std::string::npos) << stop;
        }
    }
}

// Progress lines go through writeProgress, the stop message through write, so a
// sink can show one without the other; the default sends both to write.
TEST(ProgressSink, ProgressLinesReachWriteProgress) {
    struct SplitSink final : ProgressSink {
        void write(const char* t) override { stops.emplace_back(t); }
        void writeProgress(const char* t) override { progress.emplace_back(t); }
        void refresh() override { ++refreshes; }
        std::vector<std::string> stops, progress;
        int refreshes = 0;
    } sink;
    Problem p = violatedProblem();
    p.rows.resize(2);
    const std::vector<double> table = p.table();
    std::vector<double> B(p.r * p.r), bhat(2);
    // With c = 2 and a limit of 60000, progress is due at 25000 and 50000, and the run ends after
    // 60002 projections. That gives two progress lines, a refresh for each, and one stop message.
    runProjections(ConstraintTable{table.data(), 2}, p.G.data(), p.n, p.r, {-1.0, 1.0, 60000}, sink,
                   B.data(), bhat.data());
    ASSERT_EQ(sink.progress.size(), 2u);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(sink.progress[0].rfind("itml iter: 25000 of 60000, conv = ", 0), 0u);
    EXPECT_EQ(sink.refreshes, 2);
    ASSERT_EQ(sink.stops.size(), 1u);
    EXPECT_EQ(sink.stops[0].rfind("itml converged to tol: ", 0), 0u);
}

}  // namespace
}  // namespace kelvara
