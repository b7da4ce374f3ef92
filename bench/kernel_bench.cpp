// Each dense kernel's scalar form against its vectorised forms, on the same
// inputs in one run, with the speed ratio printed at the end. Single-threaded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_dispatch.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"

namespace {

using kelvara::KernelPath;

std::vector<double> randomValues(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(count);
    for (double& v : x) v = dist(gen);
    return x;
}

// A well-conditioned lower-triangular factor, like the solver's after a few updates.
std::vector<double> lowerFactor(std::int32_t r, std::uint64_t seed) {
    std::vector<double> B = randomValues(std::size_t(r) * r, seed);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = 0; i < r; ++i) {
            double& e = B[i + std::size_t(j) * r];
            if (i < j) e = 0.0;
            if (i == j) e = 2.0 + e;
            if (i > j) e *= 0.1;
        }
    return B;
}

double dot(const std::vector<double>& w) {
    double s = 0.0;
    for (double x : w) s = s + x * x;
    return s;
}

// "reference" calls the scalar functions directly; the others force a path and
// call the public (dispatching) functions.
struct Variant {
    std::string name;
    bool reference;
    KernelPath path;
};

std::vector<Variant> variants() {
    std::vector<Variant> out{{"scalar", true, KernelPath::scalar}};
    for (KernelPath p : {KernelPath::sse2, KernelPath::avx2, KernelPath::avx512})
        if (kelvara::kernelPathSupported(p)) out.push_back({kelvara::kernelPathName(p), false, p});
    return out;
}

void rankOne(benchmark::State& state, Variant variant, std::int32_t r) {
    
    kelvara::selectKernelPath(variant.path);
    std::vector<double> B = lowerFactor(r, 7);
    const std::vector<double> w = randomValues(r, 8);
    std::vector<double> a(r + 1), h(r);
    // Alternating small updates keep B bounded however long the loop runs.
    const double c = 0.01 / dot(w);
    const double coefs[2] = {c, -c / (1.0 + c * dot(w))};
    int k = 0;
    for (auto _ : state) {
        if (variant.reference)
            kelvara::reference::choleskyRankOneMultiply(coefs[k], w.data(), B.data(), r, a.data(),
                                                        h.data());
        else
            kelvara::choleskyRankOneMultiplyScratch(coefs[k], w.data(), B.data(), r, a.data(),
                                                    h.data());
        k ^= 1;
        benchmark::DoNotOptimize(B.data());
        benchmark::ClobberMemory();
    }
}

// The rank-one multiply's serial chain of coefficients alone (a division per
// row): no form of the multiply that keeps the bits can be faster than this.
void factorChain(benchmark::State& state, std::int32_t r) {
    const std::vector<double> w = randomValues(r, 8);
    std::vector<double> a(r + 1), h(r);
    const double c = 0.01 / dot(w);
    a[0] = c;
    for (auto _ : state) {
        kelvara::reference::extendRankOneFactors(w.data(), a.data(), h.data(), 0, r);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

void lowerTransposed(benchmark::State& state, Variant variant, std::int32_t r) {
    
    kelvara::selectKernelPath(variant.path);
    const std::vector<double> B = lowerFactor(r, 9);
    const std::vector<double> v = randomValues(r, 10);
    std::vector<double> w(r);
    for (auto _ : state) {
        if (variant.reference)
            kelvara::reference::multiplyTransposed(B.data(), {r, r}, v.data(), {r, 1}, w.data());
        else
            kelvara::multiplyLowerTransposed(B.data(), v.data(), w.data(), r);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

void factorProduct(benchmark::State& state, Variant variant, std::int32_t n, std::int32_t r) {
        kelvara::selectKernelPath(variant.path);
    const std::vector<double> G = randomValues(std::size_t(n) * r, 11);
    const std::vector<double> B = lowerFactor(r, 12);
    std::vector<double> out(std::size_t(n) * r);
    for (auto _ : state) {
        if (variant.reference)
            kelvara::reference::multiplyMatrices(G.data(), B.data(), out.data(), n, r, r);
        else
            kelvara::multiplyMatrices(G.data(), B.data(), out.data(), n, r, r);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// One projection step as the solver makes it, from v to the updated B:
// w = Bᵀ·v, p = w·w, the coefficient, and the rank-one multiply.
void projectionStep(benchmark::State& state, Variant variant, std::int32_t r) {
    
    kelvara::selectKernelPath(variant.path);
    std::vector<double> B = lowerFactor(r, 13);
    const std::vector<double> v = randomValues(r, 14);
    std::vector<double> w(r), a(r + 1), h(r);
    double sign = 1.0;
    for (auto _ : state) {
        double p = 0.0;
        if (variant.reference) {
            kelvara::reference::multiplyTransposed(B.data(), {r, r}, v.data(), {r, 1}, w.data());
            kelvara::reference::multiplyTransposed(w.data(), {r, 1}, w.data(), {r, 1}, &p);
        } else {
            kelvara::multiplyLowerTransposed(B.data(), v.data(), w.data(), r);
            kelvara::multiplyTransposed(w.data(), {r, 1}, w.data(), {r, 1}, &p);
        }
        const double beta = sign * 0.01 / p;
        const double coef = beta / (1.0 - beta * p);
        if (variant.reference)
            kelvara::reference::choleskyRankOneMultiply(coef, w.data(), B.data(), r, a.data(),
                                                        h.data());
        else
            kelvara::choleskyRankOneMultiplyScratch(coef, w.data(), B.data(), r, a.data(),
                                                    h.data());
        sign = -sign;
        benchmark::DoNotOptimize(B.data());
        benchmark::ClobberMemory();
    }
}

// Collects each run's time per iteration, to print ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void printRatios() const {
        std::printf("\nSpeed-up over the scalar form (same inputs, same run):\n");
        std::printf("%-34s %12s %12s %9s\n", "kernel / size", "scalar", "vectorised", "ratio");
        for (const auto& [name, time] : times_) {
            const std::size_t slash = name.find('/');
            const std::size_t second = name.find('/', slash + 1);
            if (slash == std::string::npos || second == std::string::npos) continue;
            const std::string kernel = name.substr(0, slash);
            const std::string path = name.substr(slash + 1, second - slash - 1);
            const std::string size = name.substr(second + 1);
            if (path == "scalar") continue;
            const auto base = times_.find(kernel + "/scalar/" + size);
            if (base == times_.end()) continue;
            std::printf("%-34s %12.4g %12.4g %8.2fx  (%s, times in %s)\n",
                        (kernel + " " + size).c_str(), base->second, time,
                        base->second / time, path.c_str(), unitName());
        }
    }

private:
    const char* unitName() const { return "us"; }
    std::map<std::string, double> times_;
};

void registerAll() {
    for (const Variant& v : variants()) {
        for (int r : {8, 16, 32, 64, 128, 256, 512}) {
            benchmark::RegisterBenchmark(("rank_one/" + v.name + "/r=" + std::to_string(r)).c_str(),
                                         rankOne, v, r)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Bt_v/" + v.name + "/r=" + std::to_string(r)).c_str(),
                                         lowerTransposed, v, r)
                ->Unit(benchmark::kMicrosecond);
        }
        if (v.reference)
            for (int r : {8, 16, 32, 64, 128})
                benchmark::RegisterBenchmark(("rank_one_chain/" + v.name + "/r=" + std::to_string(r)).c_str(),
                                             factorChain, r)
                    ->Unit(benchmark::kMicrosecond);
        for (int r : {32, 128})
            benchmark::RegisterBenchmark(("G_B/" + v.name + "/n=200000,r=" + std::to_string(r)).c_str(),
                                         factorProduct, v, 200000, r)
                ->Unit(benchmark::kMicrosecond);
        for (int r : {8, 32, 64, 256})
            benchmark::RegisterBenchmark(("step/" + v.name + "/r=" + std::to_string(r)).c_str(),
                                         projectionStep, v, r)
                ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("best kernel path on this processor: %s\n",
                kelvara::kernelPathName(kelvara::bestKernelPath()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
