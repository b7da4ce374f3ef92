// The pipeline's stages at one size, timed: a fit with its options given
// (standardisation, an RBF factor, pairs, bounds, the projections), the map of
// new points, the exact search of their nearest training points, and the
// options left to the data on a sample. Writes the points it made (binary
// doubles: n d m, X, y, the new points) for pipeline_octave.m to time today's
// toolbox on the same ones.
//   pipeline_bench N D RANK THREADS OUT_FILE
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "pipeline/auto_choices.h"
#include "pipeline/fit.h"
#include "pipeline/neighbours.h"
#include "pipeline/transform.h"

namespace {

using namespace kelvara::pipeline;
using WallClock = std::chrono::steady_clock;

double since(WallClock::time_point start) {
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

// Each stage of the fit as it ends, so that a change to one stage shows in its own figure.
class StagePrinter final : public FitStageObserver {
public:
    void stageDone(FitStage stage, double seconds, const FittedModel&) override {
        static const char* const names[] = {"scaling", "factor", "constraints", "projections",
                                            "map (G*B)"};
        std::printf("  %-12s %.2f s\n", names[static_cast<int>(stage)], seconds);
        std::fflush(stdout);
    }
};

// FNV-1a over the bytes of some doubles: a fingerprint of an output's bits, so
// that two builds' runs can be compared at sizes the tests do not reach.
template <class Values>
std::uint64_t fingerprint(const Values& values) {
    std::uint64_t hash = 1469598103934665603ull;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t k = 0; k < values.size() * sizeof(double); ++k)
        hash = (hash ^ bytes[k]) * 1099511628211ull;
    return hash;
}

// Five classes apart in 8 of the d features, the rest noise.
void makePoints(std::int64_t n, std::int64_t d, unsigned seed, std::vector<double>& X,
                std::vector<double>& y) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal;
    X.assign(static_cast<std::size_t>(n * d), 0.0);
    y.assign(static_cast<std::size_t>(n), 0.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const int c = static_cast<int>(i % 5);
        y[i] = c;
        for (std::int64_t j = 0; j < d; ++j)
            X[i + j * n] = normal(generator) + (j < 8 ? 1.5 * std::sin(1.0 + c * (j + 1)) : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: pipeline_bench N D RANK THREADS OUT_FILE\n");
        return 2;
    }
    const std::int64_t n = std::atoll(argv[1]), d = std::atoll(argv[2]), m = 10000;
    const double rank = std::atof(argv[3]);
    const int threads = std::atoi(argv[4]);
    std::vector<double> X, y, Xnew, ynew;
    makePoints(n, d, 1, X, y);
    makePoints(m, d, 2, Xnew, ynew);
    {
        std::ofstream out(argv[5], std::ios::binary);
        const double head[3] = {double(n), double(d), double(m)};
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        out.write(reinterpret_cast<const char*>(X.data()), X.size() * 8);
        out.write(reinterpret_cast<const char*>(y.data()), y.size() * 8);
        out.write(reinterpret_cast<const char*>(Xnew.data()), Xnew.size() * 8);
    }
    FitOptions options;
    options.gamma = 1;
    options.standardize = true;
    options.factor.kernel = KernelKind::rbf;
    options.factor.rank = rank;
    options.count = 1000;
    options.maxIters = 3e7;
    options.threads = threads;
    StagePrinter printer;
    options.stages = &printer;
    FittedModel model;
    WallClock::time_point start = WallClock::now();
    Status status =
        fitModel({{X.data(), n, d}, y.data()}, options, silentSink(), noInterruption(), {}, model);
    const double fitSeconds = since(start);
    if (!status.ok()) {
        std::fprintf(stderr, "fit: %s\n", status.message().c_str());
        return 1;
    }
    const std::int64_t r = model.factor.rank;
    std::printf("  bits: G %016llx B %016llx Z %016llx\n",
                static_cast<unsigned long long>(fingerprint(model.G)),
                static_cast<unsigned long long>(fingerprint(model.B)),
                static_cast<unsigned long long>(fingerprint(model.Z)));
    const PointMap map = model.pointMap();
    std::vector<double> Znew(static_cast<std::size_t>(m * r));
    MappedRows mapped{};
    start = WallClock::now();
    status = transformPoints(map, {Xnew.data(), m, d}, {Znew.data(), m, r}, {nullptr, 0, 0},
                             threads, noInterruption(), mapped);
    const double mapSeconds = since(start);
    std::vector<std::int64_t> near(static_cast<std::size_t>(m * 4));
    std::vector<double> squared(near.size());
    NeighbourSearch search;
    search.k = 4;
    search.threads = threads;
    start = WallClock::now();
    status = findNearest({model.Z.data(), n, r}, {Znew.data(), m, r}, search, {near.data(), m, 4},
                         {squared.data(), m, 4}, noInterruption());
    const double searchSeconds = since(start);
    // A default fit of the first few hundred points: every option left to the data.
    const std::int64_t small = std::min<std::int64_t>(n, 400);
    std::vector<double> Xs(static_cast<std::size_t>(small * d)), ys(y.begin(), y.begin() + small);
    for (std::int64_t j = 0; j < d; ++j)
        for (std::int64_t i = 0; i < small; ++i) Xs[i + j * small] = X[i + j * n];
    FitOptions defaults;
    defaults.threads = threads;
    LeftToData left;
    left.gamma = left.standardize = left.count = left.maxIters = true;
    start = WallClock::now();
    status = decideFromData({{Xs.data(), small, d}, ys.data()}, left, defaults, noInterruption());
    FittedModel smallModel;
    if (status.ok())
        status = fitModel({{Xs.data(), small, d}, ys.data()}, defaults, silentSink(),
                          noInterruption(), {}, smallModel);
    const double defaultSeconds = since(start);
    std::printf(
        "n %lld d %lld rank %lld threads %d: fit %.2f s (projections %lld), map of %lld "
        "points %.2f s, 4-NN search %.2f s, a default fit of %lld points %.2f s\n",
        static_cast<long long>(n), static_cast<long long>(d), static_cast<long long>(r), threads,
        fitSeconds, static_cast<long long>(model.run.projections), static_cast<long long>(m),
        mapSeconds, searchSeconds, static_cast<long long>(small), defaultSeconds);
    return status.ok() ? 0 : 1;
}
