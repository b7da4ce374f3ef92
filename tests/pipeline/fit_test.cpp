/*
 * Exercises fitModel end to end. The toolbox test lets Octave write its fits to binary files,
 * reads them back and compares them with the pipeline's own. The other tests fit a small synthetic
 * set once plainly, then again with something changed: the units of X, an observer, a progress
 * sink, an interruption, a host's storage or a user's kernel. Results are compared bit for bit
 * except for the user's kernel, whose arithmetic rounds differently. The helper classes implement
 * the pipeline's interfaces and record what the fit calls them with, so a test reads its evidence
 * from them once fitModel has returned.
 */
#include "pipeline/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/auto_choices.h"
#include "tests/pipeline/stepping_clock.h"
#include "tests/pipeline/toolbox_octave.h"
#include "tests/support/test_support.h"

namespace kelvara::pipeline {
namespace {

// What kelvara_fit learnt on a case (tests/pipeline/toolbox_fits.m).
struct ToolboxFit {
    // The counts are stored in the file as doubles too. X is n×d, B r×r, Z n×r and the table c×4;
    // center and scale have d entries, classIndex n and bhat c.
    std::int64_t n = 0, d = 0, r = 0, c = 0, projections = 0;
    bool converged = false;
    std::vector<double> X, classIndex, center, scale, table, bhat, B, Z;
};

// Reads raw doubles in the machine's byte order: a head of six values, then the arrays, whose
// lengths follow from that head. The order of the reads is the file's format, so it must change
// together with the writer. A file that can't be opened yields zero counts, empty arrays and
// false.
bool readFit(const std::string& path, ToolboxFit& fit) {
    std::ifstream in(path, std::ios::binary);
    // The vector starts at zero, so a failed read of the head gives lengths of 0 instead of
    // arbitrary ones for the arrays that follow.
    auto read = [&in](std::int64_t count) {
        std::vector<double> values(static_cast<std::size_t>(count));
        in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * 8));
        return values;
    };
    const std::vector<double> head = read(6);
    fit.n = static_cast<std::int64_t>(head[0]);
    fit.d = static_cast<std::int64_t>(head[1]);
    fit.r = static_cast<std::int64_t>(head[2]);
    fit.c = static_cast<std::int64_t>(head[3]);
    fit.projections = static_cast<std::int64_t>(head[4]);
    fit.converged = head[5] != 0;
    fit.X = read(fit.n * fit.d);
    fit.classIndex = read(fit.n);
    fit.center = read(fit.d);
    fit.scale = read(fit.d);
    fit.table = read(fit.c * 4);
    fit.bhat = read(fit.c);
    fit.B = read(fit.r * fit.r);
    fit.Z = read(fit.n * fit.r);
    // A stream that has failed stays failed, so this one test covers all the reads above; a file
    // that is too short ends here as false.
    return static_cast<bool>(in);
}

// The cases of toolbox_fits.m, in its order, with the iteration limits the
// toolbox's defaults take (30,000 sweeps).
std::vector<FitOptions> toolboxCases() {
    std::vector<FitOptions> cases(4);
    // An iteration limit is sweeps times constraints, here for 1000 of them. Only the second case,
    // which sets no count, keeps this value; the others overwrite it below.
    for (FitOptions& c : cases) c.maxIters = 3e4 * 1000;
    cases[0].gamma = 1;
    cases[0].count = 300;
    cases[0].maxIters = 3e4 * 300;
    cases[1].gamma = 0.1;
    cases[1].standardize = true;
    cases[1].factor.kernel = KernelKind::rbf;
    cases[1].factor.rank = 20;
    cases[1].seed = 7;
    cases[2].gamma = 10;
    cases[2].standardize = true;
    cases[2].factor.kernel = KernelKind::poly;
    cases[2].factor.degree = 3;
    cases[2].factor.offset = 2;
    cases[2].factor.rank = 15;
    cases[2].count = 500;
    cases[2].maxIters = 3e4 * 500;
    cases[3].gamma = 1;
    cases[3].standardize = true;
    cases[3].bounds = std::vector<double>{0.5, 4};
    cases[3].count = 200;
    // 5000 iterations are 25 sweeps over the 200 constraints, far below the 6,000,000 that 30,000
    // sweeps would allow.
    cases[3].maxIters = 5000;
    return cases;
}

// The largest absolute difference over the largest absolute expected value, so small entries are
// judged on the scale of the whole array. Expected {2, -4} and actual {2, -3} give 1/4 = 0.25. The
// loop runs over expected, so actual must be at least as long, and expected needs a nonzero entry
// to divide by.
double relativeError(const std::vector<double>& actual, const std::vector<double>& expected) {
    double largest = 0, error = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        largest = std::fmax(largest, std::fabs(expected[k]));
        error = std::fmax(error, std::fabs(actual[k] - expected[k]));
    }
    return error / largest;
}

// Fits the toolbox's own data, which the views only borrow from `fit`. The options come by value,
// so setting the threads here leaves the caller's case unchanged for the next thread count.
FittedModel fitted(const ToolboxFit& fit, FitOptions options, int threads, Status* status) {
    options.threads = threads;
    FittedModel model;
    ProgressSink& sink = silentSink();
    *status = fitModel({{fit.X.data(), fit.n, fit.d}, fit.classIndex.data()}, options, sink,
                       noInterruption(), {}, model);
    return model;
}

// kelvara_fit runs this very fit through kelvara_core: its model is the
// pipeline's, bit for bit, at any thread count.
TEST(FitModel, KelvaraFitsModelIsThePipelines) {
    // A machine without Octave or without the module has no reference to compare with, so the test
    // is skipped instead of failing.
    if (!octaveInstalled()) GTEST_SKIP() << "octave-cli is not installed: nothing to compare with";
    if (!octaveModuleBuilt())
        GTEST_SKIP() << "the Octave module is not built here: nothing to fit with";
    const std::string folder = KELVARA_TEST_OUTPUT_DIR;
    const std::string command = toolboxCommand("toolbox_fits('" + folder + "')");
    // Octave must have finished before the first file is read; a nonzero exit stops the test here,
    // so that files left by an earlier run aren't taken for this one's.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<FitOptions> cases = toolboxCases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k + 1);
        ToolboxFit expected;
        // The files are numbered from 1 and the cases from 0, so cases[0] belongs to
        // fit_case_1.bin.
        ASSERT_TRUE(readFit(folder + "/fit_case_" + std::to_string(k + 1) + ".bin", expected));
        for (int threads : {1, 4, threadCount(0)}) {
            Status status = Status::done();
            const FittedModel model = fitted(expected, cases[k], threads, &status);
            ASSERT_TRUE(status.ok()) << status.message();
            // The rank sets the sizes of B and Z, so with a different rank the comparisons below
            // would mean nothing; hence an assertion that ends the test.
            ASSERT_EQ(model.factor.rank, expected.r);
            EXPECT_TRUE(testing::sameBits(model.center, expected.center)) << threads;
            EXPECT_TRUE(testing::sameBits(model.scale, expected.scale)) << threads;
            EXPECT_TRUE(testing::sameBits(model.table, expected.table)) << threads;
            EXPECT_TRUE(testing::sameBits(model.bhat, expected.bhat)) << threads;
            EXPECT_TRUE(testing::sameBits(model.B, expected.B)) << threads;
            EXPECT_TRUE(testing::sameBits(model.Z.values(), expected.Z)) << threads;
            EXPECT_EQ(model.run.projections, expected.projections);
            EXPECT_EQ(model.converged, expected.converged);
        }
    }
}

// A fit whose data are in units where the duals' squares leave double: X
// times a power of two gives B's very bits.
TEST(FitModel, TheUnitsOfXDoNotDecideTheModel) {
    // Column-major, 60 points by 2 features: entry i is point i's first feature and entry i + 60
    // its second.
    std::vector<double> X(60 * 2), classIndex(60);
    for (int i = 0; i < 60; ++i) {
        classIndex[i] = i % 2;
        // The first feature separates the classes by 1 with at most 0.05 of wobble, while the
        // second is ten times larger and unrelated to the class. Sines and cosines stand in for
        // noise, so every run sees the same data.
        X[i] = (i % 2) + 0.05 * std::sin(i + 1.0);
        X[i + 60] = 10 * std::cos(3 * (i + 1.0));
    }
    FitOptions options;
    options.gamma = 1;
    options.count = 200;
    ProgressSink& sink = silentSink();
    FittedModel reference;
    ASSERT_TRUE(fitModel({{X.data(), 60, 2}, classIndex.data()}, options, sink, noInterruption(),
                         {}, reference)
                    .ok());
    // With entries scaled by 2^±498, a product of two scales by 2^±996, which double still holds,
    // but the square of that product scales by 2^±1992, which it doesn't.
    for (int e : {-498, 498}) {
        std::vector<double> scaled(X);
        // ldexp changes only the exponent, so the scaled data carry the same significant digits as
        // X and any differing bit in B comes from the fit.
        for (double& x : scaled) x = std::ldexp(x, e);
        FittedModel model;
        const Status status = fitModel({{scaled.data(), 60, 2}, classIndex.data()}, options, sink,
                                       noInterruption(), {}, model);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_TRUE(testing::sameBits(model.B, reference.B)) << e;
        // An equal count shows that the projections also stopped at the same point, not merely at
        // the same B.
        EXPECT_EQ(model.run.projections, reference.run.projections);
    }
}

// What an observer was told: each stage, and the model's state then.
class StageLog final : public FitStageObserver {
public:
    std::vector<FitStage> stages;
    // Parallel to `stages`: entry k of each vector was taken at the k-th call.
    std::vector<std::int64_t> rankThen, tableThen, projectionsThen;

    // The fit goes on changing the model after this call, so the numbers are copied now; keeping
    // the reference would show only the final state.
    void stageDone(FitStage stage, double seconds, const FittedModel& model) override {
        EXPECT_GE(seconds, 0.0);
        stages.push_back(stage);
        rankThen.push_back(model.factor.rank);
        // The table has four values for each constraint, so a quarter of its size is the number of
        // constraints.
        tableThen.push_back(static_cast<std::int64_t>(model.table.size() / 4));
        projectionsThen.push_back(model.run.projections);
    }
};

// Collects both kinds of output in one list, in the order they arrive. Each text is copied into a
// string, so the caller may reuse its buffer afterwards.
class ProgressLines final : public ProgressSink {
public:
    void write(const char* text) override { lines.push_back(text); }
    void writeProgress(const char* text) override { lines.push_back(text); }
    void refresh() override {}
    // Matches a part of a line, because the lines also hold times and counts that a test can't fix
    // in advance. With no lines at all the answer is false.
    bool anyWith(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    std::vector<std::string> lines;
};

// Enough points for several chunks of each stage, standardised, on one
// thread, at a small RBF rank: every stage polls and prints between chunks.
struct ChunkedFit {
    static constexpr std::int64_t n = 5000;
    std::vector<double> X = std::vector<double>(n * 3), classIndex = std::vector<double>(n);
    FitOptions options;
    // The class, i % 3, is added to the first feature only, through the factor (j == 0); the sines
    // fill all three columns with values that are the same on every run.
    ChunkedFit() {
        for (std::int64_t i = 0; i < n; ++i) {
            classIndex[i] = static_cast<double>(i % 3);
            for (int j = 0; j < 3; ++j)
                X[i + j * n] = (i % 3) * (j == 0) + std::sin(1.0 + i * (j + 2));
        }
        options.gamma = 1;
        options.count = 100;
        options.standardize = true;
        // One thread keeps the sequence of polls the same from fit to fit, which the interruption
        // test needs: it counts them in one fit and aims at them by number in others.
        options.threads = 1;
        options.factor.kernel = KernelKind::rbf;
        options.factor.sigma = 1;
        options.factor.rank = 6;
    }
};

TEST(FitModel, EachLongStageSaysHowFarItIsAndChangesNoBit) {
    // Enough points for several chunks of the map, a clock that passes 11 s at
    // every reading: every stage that polls between chunks has a line to print.
    const ChunkedFit fixture;
    const std::int64_t n = ChunkedFit::n;
    const std::vector<double>& X = fixture.X;
    const std::vector<double>& classIndex = fixture.classIndex;
    FitOptions options = fixture.options;
    FittedModel quiet, told;
    ASSERT_TRUE(fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(),
                         noInterruption(), {}, quiet)
                    .ok());
    // The clock moves 11 s at each reading, so a time of 22 s in a line means two readings after
    // the starting one, whatever the machine's speed.
    SteppingClock clock(11);
    ProgressLines sink;
    // The progress lines go to the sink in the progress argument, while the fit's ordinary sink
    // stays silent; `sink` therefore holds nothing but the stage reports.
    ASSERT_TRUE(fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(),
                         noInterruption(), {&sink, "kelvara_fit", &clock}, told)
                    .ok());
    // Only the first part fixes both a count and a time. The others leave out the numbers that
    // depend on how the work is cut into chunks or on how often the clock is read.
    for (const char* part :
         {"kelvara_fit: 1 of 3 features standardised after 22 s",
          "kelvara_fit: 3 features standardised in ", " of 6 pivots after ",
          " of 5000 points mapped after ", "kelvara_fit: 5000 points mapped in "})
        EXPECT_TRUE(sink.anyWith(part)) << part << " in:\n" << ::testing::PrintToString(sink.lines);
    EXPECT_TRUE(testing::sameBits(told.Z.values(), quiet.Z.values()));
    EXPECT_TRUE(testing::sameBits(told.G.values(), quiet.G.values()));
}

// Counts the polls and fires from the `at`-th on (0: never).
class InterruptAt final : public Interruption {
public:
    explicit InterruptAt(int at) : at_(at) {}
    // The increment stands first, so polls are counted even when at_ is 0 and nothing fires. With
    // at_ = 2 the first poll answers false and the second and all later ones true.
    bool poll() override { return ++polls >= at_ && at_ > 0; }
    int polls = 0;

private:
    int at_;
};

TEST(FitModel, AnInterruptInAnyStageStopsTheFitAndLeavesGWhole) {
    const ChunkedFit fixture;
    const std::int64_t n = ChunkedFit::n;
    const std::vector<double>& X = fixture.X;
    const std::vector<double>& classIndex = fixture.classIndex;
    FitOptions options = fixture.options;
    // This run is never interrupted. It supplies both the total number of polls, from which the
    // stopping points below are taken, and the G to compare with.
    InterruptAt counting(0);
    FittedModel whole;
    ASSERT_TRUE(
        fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(), counting, {}, whole)
            .ok());
    // The first poll (standardising), one in the factor, and the last few: Z's
    // allocation and the chunks of G·B, where G has been scaled for the
    // projections and must be back to its bits.
    for (int at : {1, counting.polls / 2, counting.polls - 4, counting.polls - 3,
                   counting.polls - 2, counting.polls - 1, counting.polls}) {
        SCOPED_TRACE(at);
        InterruptAt interruption(at);
        FittedModel model;
        const Status status = fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(),
                                       interruption, {}, model);
        EXPECT_EQ(status.identifier(), "kelvara:interrupted");
        // At the two earlier stops G may not be complete yet, so only the last five are held to
        // the full fit's G.
        if (at > counting.polls / 2) {
            EXPECT_TRUE(testing::sameBits(model.G.values(), whole.G.values()));
        }
    }
}

TEST(FitModel, AnObserverIsToldOfEachStageInOrderAndChangesNoBit) {
    std::vector<double> X(40 * 2), classIndex(40);
    for (int i = 0; i < 40; ++i) {
        classIndex[i] = i % 2;
        X[i] = (i % 2) + 0.1 * std::sin(i + 1.0);
        X[i + 40] = std::cos(3 * (i + 1.0));
    }
    FitOptions options;
    options.gamma = 1;
    options.count = 100;
    FittedModel quiet, told;
    ASSERT_TRUE(fitModel({{X.data(), 40, 2}, classIndex.data()}, options, silentSink(),
                         noInterruption(), {}, quiet)
                    .ok());
    StageLog log;
    // The options hold a bare pointer, so the log has to outlive the fit. It is set only after the
    // quiet fit, which must run without an observer.
    options.stages = &log;
    ASSERT_TRUE(fitModel({{X.data(), 40, 2}, classIndex.data()}, options, silentSink(),
                         noInterruption(), {}, told)
                    .ok());
    EXPECT_TRUE(testing::sameBits(told.B, quiet.B));
    const std::vector<FitStage> order = {FitStage::scaling, FitStage::factor, FitStage::constraints,
                                         FitStage::projections, FitStage::map};
    // An assertion, because the lines below index the log by stage: five entries in this order
    // make index 1 the factor, 2 the constraints and 3 the projections.
    ASSERT_EQ(log.stages, order);
    // Each stage is told once its part of the model is there, not before.
    EXPECT_EQ(log.rankThen[0], 0);
    EXPECT_EQ(log.rankThen[1], told.factor.rank);
    EXPECT_EQ(log.tableThen[1], 0);
    // 100 is options.count: the table gets all its rows in the constraints stage, while the
    // projection count is still 0.
    EXPECT_EQ(log.tableThen[2], 100);
    EXPECT_EQ(log.projectionsThen[2], 0);
    EXPECT_EQ(log.projectionsThen[3], told.run.projections);

    // A refused fit tells of no stage after the refusal.
    const std::vector<double> zeros(40 * 2, 0.0);
    // A fresh log, since the first one still holds the five stages of the fit that succeeded.
    StageLog refused;
    options.stages = &refused;
    FittedModel none;
    EXPECT_FALSE(fitModel({{zeros.data(), 40, 2}, classIndex.data()}, options, silentSink(),
                          noInterruption(), {}, none)
                     .ok());
    // Points that are all zero pass the scaling stage and are refused after it, so that one stage
    // is all the observer hears of.
    EXPECT_EQ(refused.stages, std::vector<FitStage>{FitStage::scaling});
}

// A host's storage for G and Z, as a gateway gives it: what it handed out, how
// far each result was cut, and whether it has room at all.
class CountingStorage final : public ResultStorage {
public:
    bool room = true;
    // In each pair, index 0 belongs to G and index 1 to Z.
    std::vector<double> arrays[2];
    std::int64_t rows[2] = {0, 0}, columns[2] = {0, 0};

    // Without room it returns null before touching the arrays. Otherwise it hands out a pointer
    // into its own vector, which stays valid until the same result is provided again, because
    // assign may then move the values.
    double* provide(ResultName name, std::int64_t r, std::int64_t c) override {
        const int k = name == ResultName::G ? 0 : 1;
        if (!room) return nullptr;
        arrays[k].assign(static_cast<std::size_t>(r * c), 0.0);
        rows[k] = r;
        columns[k] = c;
        return arrays[k].data();
    }
    // Only notes the new width. The values are column-major, so dropping trailing columns leaves
    // the kept ones where they are, at the front of the array.
    void shrink(ResultName name, std::int64_t c) override {
        columns[name == ResultName::G ? 0 : 1] = c;
    }
    // Copies the part that remains after the cut: a 3×2 array shrunk to one column gives its first
    // 3 values.
    std::vector<double> leading(int k) const {
        return {arrays[k].begin(), arrays[k].begin() + rows[k] * columns[k]};
    }
};

// G and Z go where the host says, cut to the rank, with the bits of a fit
// that keeps its own; a host without room is refused as out of memory.
TEST(FitModel, GAndZAreWrittenIntoTheHostsStorageWithTheSameBits) {
    const std::int64_t n = 60;
    std::vector<double> X(n * 3), classIndex(n);
    for (std::int64_t i = 0; i < n; ++i) {
        classIndex[i] = static_cast<double>(i % 3);
        for (std::int64_t j = 0; j < 3; ++j)
            X[i + j * n] = std::sin(1.0 + i * (j + 1.5)) + (j == 0 ? classIndex[i] : 0);
    }
    for (const KernelKind kernel : {KernelKind::linear, KernelKind::rbf}) {
        FitOptions options;
        options.gamma = 1;
        options.count = 200;
        options.factor.kernel = kernel;
        FittedModel own, hosted;
        ASSERT_TRUE(fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(),
                             noInterruption(), {}, own)
                        .ok());
        CountingStorage storage;
        // Set after `own` has been fitted, so that the reference keeps its results in its own
        // memory.
        options.storage = &storage;
        ASSERT_TRUE(fitModel({{X.data(), n, 3}, classIndex.data()}, options, silentSink(),
                             noInterruption(), {}, hosted)
                        .ok());
        const std::int64_t r = own.factor.rank;
        EXPECT_EQ(storage.rows[0], n);
        EXPECT_EQ(storage.columns[0], r);
        // Equal pointers show that the model reads the host's memory directly; equal values alone
        // would also fit a copy.
        EXPECT_EQ(hosted.G.data(), storage.arrays[0].data());
        EXPECT_EQ(hosted.Z.data(), storage.arrays[1].data());
        // Only the columns up to the rank are compared, since the host may have been asked for
        // more than the fit kept.
        EXPECT_TRUE(testing::sameBits(storage.leading(0), own.G.values()));
        EXPECT_TRUE(testing::sameBits(storage.leading(1), own.Z.values()));
        EXPECT_TRUE(testing::sameBits(hosted.B, own.B));

        CountingStorage full;
        full.room = false;
        // The same options are used again, so the pointer must be moved from the first storage,
        // which does have room.
        options.storage = &full;
        FittedModel none;
        const Status refused = fitModel({{X.data(), n, 3}, classIndex.data()}, options,
                                        silentSink(), noInterruption(), {}, none);
        EXPECT_EQ(refused.identifier(), "kelvara:outOfMemory");
        EXPECT_NE(refused.message().find("the host has no room"), std::string::npos);
    }
}

// A copy of a model keeps its own G, whatever storage the fit wrote into.
TEST(ResultArray, ACopyOwnsItsValuesAndAMoveKeepsTheHostsStorage) {
    CountingStorage storage;
    ResultArray hosted;
    ASSERT_TRUE(hosted.allocate(storage, ResultName::Z, 3, 2));
    // Fills the 3×2 array with 1 to 6 in column order, so that each value tells its position after
    // the cut below.
    for (std::size_t k = 0; k < hosted.size(); ++k) hosted[k] = static_cast<double>(k + 1);
    const ResultArray copy = hosted;
    EXPECT_NE(copy.data(), hosted.data());
    EXPECT_EQ(copy.values(), hosted.values());
    ResultArray moved = std::move(hosted);
    // The move takes over the host's pointer instead of copying. From here on only `moved` is
    // used.
    EXPECT_EQ(moved.data(), storage.arrays[1].data());
    // Keeping one column of three rows leaves 1, 2, 3 and passes the cut on to the host, which
    // notes a width of 1.
    moved.keepColumns(3, 1);
    EXPECT_EQ(storage.columns[1], 1);
    EXPECT_EQ(moved.values(), (std::vector<double>{1, 2, 3}));
}

// A user's kernel, here (x·y + 1)², bound by each fit to the points its factor
// reads: the standardised points, and each inner fit's own subset.
class BoundPolynomial final : public FitKernel {
public:
    std::vector<std::int64_t> boundRows;

    // Keeps the view and not the values, so the points must stay alive until the last evaluate
    // that follows. Each binding replaces the one before, and its row count is logged in call
    // order.
    Status bindPoints(MatrixView points) override {
        points_ = points;
        boundRows.push_back(points.rows);
        return Status::done();
    }
    // The row sets index the points bound last, and out(a, b) receives the kernel of the a-th and
    // b-th of them. A dot product of 2 gives (2 + 1)² = 9.
    Status evaluate(const RowSet& rows, const RowSet& others, MutableMatrixView out) override {
        for (std::int64_t b = 0; b < others.count; ++b)
            for (std::int64_t a = 0; a < rows.count; ++a) {
                double dot = 0;
                for (std::int64_t j = 0; j < points_.cols; ++j)
                    dot += points_(rows[a], j) * points_(others[b], j);
                out(a, b) = (dot + 1) * (dot + 1);
            }
        return Status::done();
    }

private:
    // Empty until the first binding; with no columns the dot product is 0, so evaluate would write
    // 1 everywhere.
    MatrixView points_{nullptr, 0, 0};
};

TEST(FitModel, AUsersKernelSeesEachFitsOwnPoints) {
    const std::int64_t n = 80, d = 3;
    std::vector<double> X(n * d), classIndex(n);
    for (std::int64_t i = 0; i < n; ++i) {
        classIndex[i] = static_cast<double>(i % 2);
        // The features lie near 100, 200 and 300, so kernel values of the raw points would be far
        // from those of the standardised ones, and a kernel bound to the wrong points would show
        // in the results.
        for (std::int64_t j = 0; j < d; ++j)
            X[i + j * n] = (j + 1) * 100.0 + (i % 2) + std::sin(1.0 + i + 7.0 * j);
    }
    FitOptions named;
    named.standardize = true;
    named.count = 200;
    // Degree and offset keep their defaults, which have to describe the same (x·y + 1)² that
    // BoundPolynomial computes for the two fits to be comparable.
    named.factor.kernel = KernelKind::poly;
    named.factor.rank = 8;
    FitOptions user = named;
    user.factor.kernel = KernelKind::user;
    BoundPolynomial kernel;
    user.fitKernel = &kernel;
    const FitInput input{{X.data(), n, d}, classIndex.data()};
    const LeftToData gamma{true, false, false, false};
    // decideFromData writes its choice into the options, so both sets need their own call before
    // they are compared and fitted.
    for (FitOptions* options : {&named, &user})
        ASSERT_TRUE(decideFromData(input, gamma, *options, noInterruption()).ok());
    EXPECT_EQ(user.gamma, named.gamma);
    EXPECT_EQ(user.learn, named.learn);
    // The inner fits' factors (the starting metric, the discriminant metric
    // and four gammas, on three splits of two folds), each of its fold's
    // training half (and their maps of that half and of the held-out one,
    // beside the pivots).
    EXPECT_EQ(std::count(kernel.boundRows.begin(), kernel.boundRows.end(), n / 2), 6 * 6);
    FittedModel want, got;
    ProgressSink& sink = silentSink();
    ASSERT_TRUE(fitModel(input, named, sink, noInterruption(), {}, want).ok());
    const Status status = fitModel(input, user, sink, noInterruption(), {}, got);
    ASSERT_TRUE(status.ok()) << status.message();
    // The last binding comes from the final fit, which sees all 80 points and no longer a fold.
    EXPECT_EQ(kernel.boundRows.back(), n);
    EXPECT_EQ(got.factor.pivots, want.factor.pivots);
    // The pivots must agree exactly, but the two kernels may add up their products differently, so
    // the values agree only to rounding. B has the wider limit because it comes out of a long run
    // of projections, where such differences can grow.
    EXPECT_LE(relativeError(got.table, want.table), 1e-12);
    EXPECT_LE(relativeError(got.B, want.B), 1e-9);
}

}  // namespace
}  // namespace kelvara::pipeline
