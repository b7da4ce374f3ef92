/*
 * Checks how new points are mapped through a fitted model, using coordinates the toolbox wrote to
 * binary files, one-point maps that can be worked out by hand, and models fitted here on synthetic
 * data. A PointMap only views its arrays, so ToolboxModel and FittedMap own the storage and must
 * outlive the maps they hand out. The tests on fitted models cover the refusal of altered ones, a
 * host's own kernel, which must give the named kernel's bits, and the progress lines, whose times
 * come from a clock moved by its readings.
 */
#include "pipeline/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/fit.h"
#include "tests/pipeline/stepping_clock.h"
#include "tests/pipeline/toolbox_octave.h"

namespace kelvara::pipeline {
namespace {

// A model of today's toolbox and what its kelvara_transform made of new points.
struct ToolboxModel {
    // m counts the new points, d the features and r the coordinates of a mapped point, so X is m
    // by d and Z is m by r, both column-major.
    std::int64_t m = 0, d = 0, r = 0;
    NamedKernel kernel;
    std::vector<double> center, scale, kernelCenter, points, pivotRows, B, X, Z;

    // The map points into this object's vectors, so it holds only while they are neither resized
    // nor destroyed.
    PointMap map() const {
        return {center.data(),       scale.data(),          kernel,
                kernelCenter.data(), {points.data(), r, d}, {pivotRows.data(), r, r},
                {B.data(), r, r}};
    }
};

bool readModel(const std::string& path, ToolboxModel& model) {
    std::ifstream in(path, std::ios::binary);
    // The file is a plain run of 8-byte doubles in the machine's own byte order, with no marks
    // between its parts. The calls below must therefore keep the order in which it was written.
    auto read = [&in](std::size_t count) {
        std::vector<double> values(count);
        in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * 8));
        return values;
    };
    // The counts come first because the length of each later part follows from them: with d = 3
    // and r = 12, points takes 36 numbers and pivotRows 144.
    const std::vector<double> head = read(7);
    model.m = static_cast<std::int64_t>(head[0]);
    model.d = static_cast<std::int64_t>(head[1]);
    model.r = static_cast<std::int64_t>(head[2]);
    const KernelKind kinds[] = {KernelKind::linear, KernelKind::rbf, KernelKind::poly};
    // The file numbers the kernels from 1, so 1 is linear, 2 is rbf and 3 is poly.
    model.kernel = {kinds[static_cast<int>(head[3]) - 1], head[4], head[5], head[6]};
    const auto d = static_cast<std::size_t>(model.d), r = static_cast<std::size_t>(model.r),
               m = static_cast<std::size_t>(model.m);
    model.center = read(d);
    model.scale = read(d);
    model.kernelCenter = read(d);
    model.points = read(r * d);
    model.pivotRows = read(r * r);
    model.B = read(r * r);
    model.X = read(m * d);
    model.Z = read(m * r);
    // A read that comes up short leaves the stream failed, and later reads do not clear that, so
    // one test at the end covers all the vectors above.
    return static_cast<bool>(in);
}

struct Transformed {
    std::vector<double> Z, G0;
    MappedRows mapped{};
    Status status = Status::done();
};

// m is given apart from model.m so that the same model can also map a single row. Both outputs are
// sized here because transformPoints gets views of them.
Transformed transformed(const ToolboxModel& model, const std::vector<double>& X, std::int64_t m,
                        int threads) {
    Transformed out;
    out.Z.assign(static_cast<std::size_t>(m * model.r), 0.0);
    out.G0.assign(out.Z.size(), 0.0);
    out.status =
        transformPoints(model.map(), {X.data(), m, model.d}, {out.Z.data(), m, model.r},
                        {out.G0.data(), m, model.r}, threads, noInterruption(), out.mapped);
    return out;
}

TEST(TransformPoints, TheToolboxsCoordinatesOfNewPoints) {
    if (!octaveInstalled()) GTEST_SKIP() << "octave-cli is not installed: nothing to compare with";
    if (!octaveModuleBuilt())
        GTEST_SKIP() << "the Octave module is not built here: nothing to fit with";
    const std::string folder = KELVARA_TEST_OUTPUT_DIR;
    const std::string command = toolboxCommand("toolbox_transforms('" + folder + "')");
    // The loop below reads the files this command writes, so the test stops here if it fails.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        ToolboxModel model;
        ASSERT_TRUE(readModel(folder + "/transform_case_" + std::to_string(k) + ".bin", model));
        const Transformed out = transformed(model, model.X, model.m, 1);
        ASSERT_TRUE(out.status.ok()) << out.status.message();
        EXPECT_EQ(out.mapped.nonFinite, 0);
        double largest = 0, error = 0;
        for (std::size_t i = 0; i < out.Z.size(); ++i) {
            largest = std::fmax(largest, std::fabs(model.Z[i]));
            error = std::fmax(error, std::fabs(out.Z[i] - model.Z[i]));
        }
        // The tolerance is relative to the largest coordinate of the whole case, not to each
        // entry: with a largest of 2, an entry near zero may also be off by 2e-12.
        EXPECT_LE(error, 1e-12 * largest);
        // Each row alone, and at any thread count, the same bits.
        for (int threads : {2, 4, threadCount(0)}) {
            const Transformed again = transformed(model, model.X, model.m, threads);
            EXPECT_EQ(0, std::memcmp(again.Z.data(), out.Z.data(), out.Z.size() * 8));
        }
        const std::vector<double> row(model.X.begin(), model.X.end());
        std::vector<double> one(static_cast<std::size_t>(model.d));
        // A row's entries lie m apart in column-major storage, so row 7 is gathered one feature at
        // a time. Mapped by itself it must equal row 7 of the full run exactly, which shows that a
        // row's result does not depend on the rows mapped with it.
        for (std::int64_t j = 0; j < model.d; ++j) one[j] = model.X[7 + j * model.m];
        const Transformed alone = transformed(model, one, 1, 1);
        for (std::int64_t j = 0; j < model.r; ++j) EXPECT_EQ(alone.Z[j], out.Z[7 + j * model.m]);
    }
}

TEST(TransformPoints, ComplexKernelValuesAreABadModel) {
    // A polynomial of a fractional degree on a negative base.
    const std::vector<double> center = {0.0}, scale = {1.0}, points = {1.0}, L = {1.0}, B = {1.0};
    // With centre 0, scale 1 and one-by-one factors of 1, the map comes down to the kernel with
    // the single point 1, that is x^0.5.
    const PointMap map{center.data(),   scale.data(),          {KernelKind::poly, 1, 0.5, 0},
                       nullptr,         {points.data(), 1, 1}, {L.data(), 1, 1},
                       {B.data(), 1, 1}};
    // The first row would need the square root of -3, the second that of 4.
    const std::vector<double> X = {-3.0, 4.0};
    std::vector<double> Z(2);
    MappedRows mapped{};
    const Status status = transformPoints(map, {X.data(), 2, 1}, {Z.data(), 2, 1}, {nullptr, 0, 0},
                                          1, noInterruption(), mapped);
    EXPECT_EQ(status.identifier(), "kelvara:badModel");
    // The refusal does not hold back the other row: the root of 4 is still written.
    EXPECT_EQ(Z[1], 2.0);
}

TEST(TransformPoints, AUserKernelsModelIsNotMappedThroughANamedKernel) {
    // Only transformPointsWith, given that kernel, maps such a model.
    const std::vector<double> center = {0.0}, scale = {1.0}, points = {1.0}, L = {1.0}, B = {1.0};
    const PointMap map{center.data(),   scale.data(),          {KernelKind::user, 1, 2, 1},
                       nullptr,         {points.data(), 1, 1}, {L.data(), 1, 1},
                       {B.data(), 1, 1}};
    const std::vector<double> X = {1.0};
    // No result of this map would be -7, so finding it afterwards shows that the refusal came
    // before any output.
    std::vector<double> Z(1, -7.0);
    MappedRows mapped{};
    const Status status = transformPoints(map, {X.data(), 1, 1}, {Z.data(), 1, 1}, {nullptr, 0, 0},
                                          1, noInterruption(), mapped);
    EXPECT_EQ(status.identifier(), "kelvara:badModel");
    EXPECT_EQ(checkPointMap(map).identifier(), "kelvara:badModel");
    EXPECT_EQ(Z[0], -7.0);
}

}  // namespace
}  // namespace kelvara::pipeline

namespace kelvara::pipeline {
namespace {

// A fitted model's map, and the storage its views read.
struct FittedMap {
    // The centre is kept as a copy outside the model, so that a test can shift it and leave
    // model.factor.center alone.
    FittedModel model;
    std::vector<double> kernelCenter;
    PointMap map() const {
        // The pointer is set at each call, so after a FittedMap is copied or moved its map reads
        // its own centre and not the source's.
        PointMap map = model.pointMap();
        map.kernelCenter = kernelCenter.data();
        return map;
    }
};

// Fits a small model without random numbers, so that repeated calls for one kernel start from the
// same data and can stand in for copies.
FittedMap fittedMap(KernelKind kernel) {
    const std::int64_t n = 80, d = 3;
    std::vector<double> X(n * d), y(n);
    for (std::int64_t i = 0; i < n; ++i) {
        // The labels alternate 0 and 1, and the first feature is raised by the label, which gives
        // the fit something to separate. The term 2 * j moves the features apart, so centring
        // matters.
        y[i] = static_cast<double>(i % 2);
        for (std::int64_t j = 0; j < d; ++j)
            X[i + j * n] = std::sin(1.3 * i + j) + (j == 0 ? y[i] : 0.0) + 2.0 * j;
    }
    FitOptions options;
    options.gamma = 1;
    options.count = 100;
    options.standardize = true;
    options.factor.kernel = kernel;
    // This is the rank asked for. A linear kernel on three features has a Gram matrix of rank 3 at
    // most, so the tests take r from model.factor.rank and do not assume 12.
    options.factor.rank = 12;
    FittedMap fitted;
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(fitModel({{X.data(), n, d}, y.data()}, options, silentSink(), noInterruption(), {},
                         fitted.model)
                    .ok());
    fitted.kernelCenter = fitted.model.factor.center;
    return fitted;
}

TEST(CheckPointMap, AFittedModelPassesATamperedOneIsABadModel) {
    for (KernelKind kernel : {KernelKind::linear, KernelKind::rbf, KernelKind::poly}) {
        FittedMap fitted = fittedMap(kernel);
        EXPECT_TRUE(checkPointMap(fitted.map()).ok());
        const struct {
            const char* name;
            std::function<void(PointMap&, FittedMap&)> tamper;
        } cases[] = {
            {"another kernel",
             [](PointMap& m, FittedMap&) {
                 // The RBF kernel becomes linear and the other two become RBF, so the kind changes
                 // in each case.
                 m.kernel.kind =
                     m.kernel.kind == KernelKind::rbf ? KernelKind::linear : KernelKind::rbf;
             }},
            {"another width or degree",
             [](PointMap& m, FittedMap&) {
                 // Both are changed at once, so one case serves the RBF kernel, through its width,
                 // and the polynomial one, through its degree.
                 m.kernel.sigma *= 2;
                 m.kernel.degree += 1;
             }},
            {"the centre removed",
             [](PointMap& m, FittedMap& f) {
                 for (double& c : f.kernelCenter) c += 0.5;
                 m.kernelCenter = f.kernelCenter.data();
             }},
            {"other points", [](PointMap&, FittedMap& f) { f.model.points[0] += 0.25; }},
            {"B not lower-triangular",
             [](PointMap&, FittedMap& f) { f.model.B[f.model.factor.rank] = 0.1; }},
        };
        for (const auto& c : cases) {
            // Tampering writes into the model's own storage, so each case starts from a new fit.
            FittedMap copy = fittedMap(kernel);
            // The map is taken before the tampering. Changes to the model still reach it, because
            // they alter elements in place and the map points at them.
            PointMap map = copy.map();
            c.tamper(map, copy);
            // The linear kernel has neither width nor degree; the RBF kernel's
            // values do not depend on the centre, the polynomial one takes none.
            const std::string name = c.name;
            if ((kernel == KernelKind::linear && name == "another width or degree") ||
                (kernel != KernelKind::linear && name == "the centre removed"))
                continue;
            EXPECT_EQ(checkPointMap(map).identifier(), "kelvara:badModel") << c.name;
        }
    }
}

// The host's kernel, here the named one: what a user's function would give.
class NamedAsHost final : public PointKernel {
public:
    explicit NamedAsHost(NamedKernel kernel) : kernel_(kernel) {}
    Status evaluate(MatrixView A, MatrixView B, MutableMatrixView out) override {
        ++calls;
        // No centre is passed on, so any centring must happen outside this call for the bits to
        // match those of transformPoints.
        namedKernelBlock(kernel_, A, B, nullptr, out);
        return Status::done();
    }
    int calls = 0;

private:
    NamedKernel kernel_;
};

// A sink that keeps what it is given, and a clock that moves 4 s a reading.
class KeptLines final : public ProgressSink {
public:
    // Text is appended, so a line that arrives in several pieces can still be found whole.
    void write(const char* text) override { text_ += text; }
    void refresh() override {}
    std::string text_;
};

TEST(TransformPointsWith, TheHostsKernelGivesTheNamedKernelsBitsAtAnyThreadCount) {
    for (KernelKind kernel : {KernelKind::linear, KernelKind::rbf, KernelKind::poly}) {
        const FittedMap fitted = fittedMap(kernel);
        const PointMap map = fitted.map();
        const std::int64_t m = 700, d = 3, r = fitted.model.factor.rank;
        std::vector<double> X(m * d);
        for (std::int64_t e = 0; e < m * d; ++e) X[e] = std::sin(0.7 * e) * 3;
        std::vector<double> Z(m * r), G0(m * r);
        MappedRows mapped{};
        // The named kernel on one thread gives the reference for both outputs; each run with the
        // host's kernel below is held against it.
        ASSERT_TRUE(transformPoints(map, {X.data(), m, d}, {Z.data(), m, r}, {G0.data(), m, r}, 1,
                                    noInterruption(), mapped)
                        .ok());
        for (int threads : {1, 4, 0}) {
            NamedAsHost host(map.kernel);
            // New zeroed outputs for each thread count, so that a row left unwritten cannot match
            // by way of an earlier run.
            std::vector<double> Zh(m * r), Gh(m * r);
            ASSERT_TRUE(transformPointsWith(map, host, {X.data(), m, d}, {Zh.data(), m, r},
                                            {Gh.data(), m, r}, threads, noInterruption(), mapped)
                            .ok());
            EXPECT_EQ(std::memcmp(Zh.data(), Z.data(), Z.size() * 8), 0) << threads;
            EXPECT_EQ(std::memcmp(Gh.data(), G0.data(), G0.size() * 8), 0) << threads;
            EXPECT_TRUE(mapped.completed && mapped.nonFinite == 0);
        }
    }
}

TEST(TransformPointsWith, TheHostsRefusalEndsTheMapAndTheChecksStandWithoutTheKernel) {
    const FittedMap fitted = fittedMap(KernelKind::rbf);
    PointMap map = fitted.map();
    // Refuses at its first call, with an identifier of its own that must reach the caller
    // unchanged.
    class Failing final : public PointKernel {
    public:
        Status evaluate(MatrixView, MatrixView, MutableMatrixView) override {
            return Status::refuse("kelvara:badKernel", "the kernel failed.");
        }
    } failing;
    const std::int64_t r = fitted.model.factor.rank;
    std::vector<double> X(3, 0.5), Z(r);
    MappedRows mapped{};
    EXPECT_EQ(transformPointsWith(map, failing, {X.data(), 1, 3}, {Z.data(), 1, r}, {nullptr, 0, 0},
                                  0, noInterruption(), mapped)
                  .identifier(),
              "kelvara:badKernel");
    // checkPointMapParts is given no kernel to call, so the map still passes after the kernel has
    // refused.
    EXPECT_TRUE(checkPointMapParts(map).ok());
    // A copy, as fitted is const. In column-major storage entry r is row 0 of column 1, the first
    // one above the diagonal.
    std::vector<double> B = fitted.model.B;
    B[r] = 0.1;  // above the diagonal
    // The map now views the local copy, which must live until the check is done.
    map.B = {B.data(), r, r};
    EXPECT_EQ(checkPointMapParts(map).identifier(), "kelvara:badModel");
}

TEST(TransformPoints, ALongMapPrintsItsProgressLinesAndItsTime) {
    const FittedMap fitted = fittedMap(KernelKind::linear);
    const std::int64_t m = 3000, d = 3, r = fitted.model.factor.rank;
    // The points are all alike because only the printed text is checked here, not the coordinates.
    std::vector<double> X(m * d, 0.25), Z(m * r);
    KeptLines sink;
    // Time moves 4 s at each reading, so the elapsed times below count readings: 12 s is three
    // steps and 56 s fourteen. Reading the clock once more or less during the map changes the
    // expected lines.
    SteppingClock clock(4);
    MappedRows mapped{};
    ASSERT_TRUE(transformPoints(fitted.map(), {X.data(), m, d}, {Z.data(), m, r}, {nullptr, 0, 0},
                                1, noInterruption(), mapped, {&sink, "kelvara_transform", &clock})
                    .ok());
    // The time left follows from the rate so far: 512 points took 12 s, so the other 2488 need
    // 2488 * 12 / 512 = 58.3 s, printed as 58.
    EXPECT_NE(
        sink.text_.find("kelvara_transform: 512 of 3000 points after 12 s, about 58 s left\n"),
        std::string::npos)
        << sink.text_;
    EXPECT_NE(sink.text_.find("kelvara_transform: 3000 points in 56 s\n"), std::string::npos)
        << sink.text_;
}

}  // namespace
}  // namespace kelvara::pipeline
