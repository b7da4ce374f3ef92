// The projection step and the dense kernels: the plain scalar form against every
// vectorised path the processor runs, on the same inputs in one run, single
// threaded. Prints the ratios, and writes them as a CSV (kernel_bench.csv) beside
// the executable unless --out=DIR says otherwise; bench/projection_step.gp plots
// the step's time per projection from it. Also measures the bounds no path can pass: the
// step's serial chain, and one read and write of the factor's working copy.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernels/exact_ops.h"
#include "kernels/kernel_dispatch.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "tests/support/column_major_oracle.h"

namespace {

using kelvara::KernelPath;

const int kRanks[] = {8, 16, 32, 64, 128, 256, 512};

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

// The same factor in the solver's working layout, placed as the solver places
// it: `storage` holds it, the return value points at it.
double* workingFactor(std::int32_t r, std::uint64_t seed, std::vector<double>& storage) {
    const std::vector<double> B = lowerFactor(r, seed);
    storage.assign(static_cast<std::size_t>(kelvara::projectionFactorSize(r) +
                                            kelvara::kProjectionFactorSlack),
                   0.0);
    double* F = kelvara::alignProjectionFactor(storage.data());
    kelvara::setProjectionFactorIdentity(F, r);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = j; i < r; ++i)
            F[kelvara::factorOffset(i, j, r)] = B[i + std::size_t(j) * r];
    return F;
}

double dot(const std::vector<double>& w) {
    double s = 0.0;
    for (double x : w) s = s + x * x;
    return s;
}

// "scalar" is the plain form: the column-major oracle called directly, as the
// literal loop makes it. The others force a path
// and run what the solver runs.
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

// One projection step, from the current w to the next one: p = w·w, the
// coefficient, B ← B·L and w = Bᵀ·v for the next constraint (the difference
// vector v itself is left out: it is the same O(r) work on every path).
void projectionStep(benchmark::State& state, Variant variant, std::int32_t r) {
    kelvara::selectKernelPath(variant.path);
    const std::vector<double> v = randomValues(r, 14);
    std::vector<double> w(r), wNext(r), a(r + 1), h(r);
    double sign = 1.0;
    if (variant.reference) {
        std::vector<double> B = lowerFactor(r, 13);
        for (auto _ : state) {
            kelvara::oracle::multiplyTransposed(B.data(), {r, r}, v.data(), {r, 1}, w.data());
            double p = 0.0;
            kelvara::oracle::multiplyTransposed(w.data(), {r, 1}, w.data(), {r, 1}, &p);
            const double beta = sign * 0.01 / p;
            const double coef = beta / (1.0 - beta * p);
            kelvara::oracle::choleskyRankOneMultiply(coef, w.data(), B.data(), r, a.data(),
                                                     h.data());
            sign = -sign;
            benchmark::DoNotOptimize(B.data());
            benchmark::ClobberMemory();
        }
        return;
    }
    std::vector<double> storage;
    double* F = workingFactor(r, 13, storage);
    kelvara::projectionFactorProduct(F, r, v.data(), w.data());
    for (auto _ : state) {
        const double p = kelvara::exact::dot(w.data(), w.data(), r);
        const double beta = sign * 0.01 / p;
        const double coef = beta / (1.0 - beta * p);
        kelvara::updateProjectionFactor(coef, w.data(), F, r, v.data(), wNext.data(), a.data(),
                                        h.data());
        std::swap(w, wNext);
        sign = -sign;
        benchmark::DoNotOptimize(F);
        benchmark::ClobberMemory();
    }
}

// The update alone (B ← B·L), without the next Bᵀ·v.
void rankOne(benchmark::State& state, Variant variant, std::int32_t r) {
    kelvara::selectKernelPath(variant.path);
    std::vector<double> B = lowerFactor(r, 7);
    std::vector<double> storage;
    double* F = workingFactor(r, 7, storage);
    const std::vector<double> w = randomValues(r, 8);
    std::vector<double> a(r + 1), h(r);
    // Alternating small updates keep B bounded however long the loop runs.
    const double c = 0.01 / dot(w);
    const double coefs[2] = {c, -c / (1.0 + c * dot(w))};
    int k = 0;
    for (auto _ : state) {
        if (variant.reference)
            kelvara::oracle::choleskyRankOneMultiply(coefs[k], w.data(), B.data(), r, a.data(),
                                                     h.data());
        else
            kelvara::updateProjectionFactor(coefs[k], w.data(), F, r, nullptr, nullptr, a.data(),
                                            h.data());
        k ^= 1;
        benchmark::DoNotOptimize(B.data());
        benchmark::DoNotOptimize(F);
        benchmark::ClobberMemory();
    }
}

// Bᵀ·v alone (the run's first w).
void lowerTransposed(benchmark::State& state, Variant variant, std::int32_t r) {
    kelvara::selectKernelPath(variant.path);
    const std::vector<double> B = lowerFactor(r, 9);
    std::vector<double> storage;
    const double* F = workingFactor(r, 9, storage);
    const std::vector<double> v = randomValues(r, 10);
    std::vector<double> w(r);
    for (auto _ : state) {
        if (variant.reference)
            kelvara::oracle::multiplyTransposed(B.data(), {r, r}, v.data(), {r, 1}, w.data());
        else
            kelvara::projectionFactorProduct(F, r, v.data(), w.data());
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

// The step's critical path, which no form that keeps the bits can shorten:
// p's serial sum, the coefficient, and the chain of coefficients (a division
// per row, each step waiting on the one before).
void criticalPath(benchmark::State& state, std::int32_t r) {
    const std::vector<double> w = randomValues(r, 8);
    std::vector<double> a(r + 1), h(r);
    double sign = 1.0;
    for (auto _ : state) {
        const double p = kelvara::exact::dot(w.data(), w.data(), r);
        const double beta = sign * 0.01 / p;
        a[0] = beta / (1.0 - beta * p);
        kelvara::reference::extendRankOneFactors(w.data(), a.data(), h.data(), 0, r);
        sign = -sign;
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

// One read and one write of every double of the working copy (memmove by one
// cache line within it): the data movement a single pass over B costs.
void factorPass(benchmark::State& state, std::int32_t r) {
    std::vector<double> F(static_cast<std::size_t>(kelvara::projectionFactorSize(r)) + 8, 1.0);
    const std::size_t count = F.size() - 8;
    bool up = true;
    for (auto _ : state) {
        if (up)
            std::memmove(F.data() + 8, F.data(), count * sizeof(double));
        else
            std::memmove(F.data(), F.data() + 8, count * sizeof(double));
        up = !up;
        benchmark::DoNotOptimize(F.data());
        benchmark::ClobberMemory();
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELVARA_BENCH_AVX2_FLOOR 1
// The arithmetic every form of the step must do, at the processor's peak rate:
// per element of the triangle the update's 3 multiplies and 2 adds and the next
// Bᵀ·v's multiply and add, as 4-wide AVX2 operations on independent registers
// (no loads, no shuffles, no dependences beyond one op per chain per round).
__attribute__((target("avx2"), noinline)) double arithmeticFloor(std::int64_t vectors) {
    // Named variables: an array of vectors would be kept in memory.
    __m256d m0 = _mm256_set1_pd(1.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0, m7 = m0;
    __m256d s0 = _mm256_set1_pd(0.5), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
#define KELVARA_MUL(x) __asm__ volatile("vmulpd %1, %0, %0" : "+x"(x) : "x"(one))
#define KELVARA_ADD(x) __asm__ volatile("vaddpd %1, %0, %0" : "+x"(x) : "x"(zero))
    // Each round stands for two vectors of elements: 8 multiplies and 6 adds.
    for (std::int64_t k = 0; k < vectors; k += 2) {
        KELVARA_MUL(m0);
        KELVARA_MUL(m1);
        KELVARA_MUL(m2);
        KELVARA_MUL(m3);
        KELVARA_MUL(m4);
        KELVARA_MUL(m5);
        KELVARA_MUL(m6);
        KELVARA_MUL(m7);
        KELVARA_ADD(s0);
        KELVARA_ADD(s1);
        KELVARA_ADD(s2);
        KELVARA_ADD(s3);
        KELVARA_ADD(s4);
        KELVARA_ADD(s5);
    }
#undef KELVARA_MUL
#undef KELVARA_ADD
    const __m256d total =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(m0, m1), _mm256_add_pd(m2, m3)),
                                    _mm256_add_pd(_mm256_add_pd(m4, m5), _mm256_add_pd(m6, m7))),
                      _mm256_add_pd(_mm256_add_pd(s0, s1),
                                    _mm256_add_pd(_mm256_add_pd(s2, s3), _mm256_add_pd(s4, s5))));
    double out[4];
    _mm256_storeu_pd(out, total);
    return out[0];
}

void arithmeticBound(benchmark::State& state, std::int32_t r) {
    const std::int64_t elements = std::int64_t(r) * (r + 1) / 2;
    for (auto _ : state) benchmark::DoNotOptimize(arithmeticFloor((elements + 3) / 4));
}
#endif

// Kernel "step", "G_B", … ; path; size label; r (0 for G·B).
struct Key {
    std::string kernel, path, size;
};

Key parse(const std::string& name) {
    const std::size_t a = name.find('/');
    const std::size_t b = name.find('/', a + 1);
    if (a == std::string::npos || b == std::string::npos) return {};
    return {name.substr(0, a), name.substr(a + 1, b - a - 1), name.substr(b + 1)};
}

// Collects each run's time per iteration, to print ratios once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median of the repetitions is kept: the
        // machines are shared, and a single run can be taken at a bad moment.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
            const Key key = parse(run.run_name.str());
            if (key.kernel.empty()) continue;
            if (!times_.count(key.kernel)) order_.push_back(key.kernel);
            auto& sizes = times_[key.kernel];
            if (!sizes.count(key.size)) sizeOrder_[key.kernel].push_back(key.size);
            sizes[key.size][key.path] = run.GetAdjustedRealTime();
        }
    }

    void printRatios(const std::vector<Variant>& paths) const {
        std::printf(
            "\nTime per call in us, and the ratio against the scalar form "
            "(same inputs, same run):\n");
        std::printf("%-22s %11s", "kernel size", "scalar");
        for (const Variant& v : paths)
            if (!v.reference) std::printf(" %11s %7s", v.name.c_str(), "ratio");
        std::printf("\n");
        for (const std::string& kernel : order_) {
            if (kernel == "bound") continue;
            for (const std::string& size : sizeOrder_.at(kernel)) {
                const auto& byPath = times_.at(kernel).at(size);
                const auto base = byPath.find("scalar");
                std::printf("%-22s %11.4g", (kernel + " " + size).c_str(),
                            base == byPath.end() ? 0.0 : base->second);
                for (const Variant& v : paths) {
                    if (v.reference) continue;
                    const auto it = byPath.find(v.name);
                    if (it == byPath.end() || base == byPath.end()) {
                        std::printf(" %11s %7s", "-", "-");
                        continue;
                    }
                    std::printf(" %11.4g %6.2fx", it->second, base->second / it->second);
                }
                std::printf("\n");
            }
        }
        if (times_.count("bound")) {
            std::printf(
                "\nBounds (us): chain = the step's serial chain (p's sum, coefficient, "
                "a division per row); pass = one read and write of the working copy of "
                "B; arith = the step's multiplies and adds at the peak AVX2 rate:\n");
            for (const std::string& size : sizeOrder_.at("bound")) {
                const auto& byKind = times_.at("bound").at(size);
                std::printf("%-10s", size.c_str());
                for (const auto& [kind, time] : byKind)
                    std::printf("  %s %.4g", kind.c_str(), time);
                std::printf("\n");
            }
        }
    }

    bool writeCsv(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        std::fprintf(f, "kernel,size,path,time_us,ratio_vs_scalar\n");
        for (const std::string& kernel : order_)
            for (const std::string& size : sizeOrder_.at(kernel)) {
                const auto& byPath = times_.at(kernel).at(size);
                const auto base = byPath.find("scalar");
                for (const auto& [path, time] : byPath) {
                    std::fprintf(f, "%s,%s,%s,%.6g,", kernel.c_str(), size.c_str(), path.c_str(),
                                 time);
                    if (kernel != "bound" && base != byPath.end())
                        std::fprintf(f, "%.4f", base->second / time);
                    std::fprintf(f, "\n");
                }
            }
        return std::fclose(f) == 0;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::string>> sizeOrder_;
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> times_;
};

void registerAll(const std::vector<Variant>& paths) {
    auto add = [](const std::string& name, auto&& fn, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMicrosecond);
    };
    for (int r : kRanks)
        for (const Variant& v : paths)
            add("step/" + v.name + "/r=" + std::to_string(r), projectionStep, v, r);
    for (int r : kRanks) {
        add("bound/chain/r=" + std::to_string(r), criticalPath, r);
        add("bound/pass/r=" + std::to_string(r), factorPass, r);
#if defined(KELVARA_BENCH_AVX2_FLOOR)
        if (__builtin_cpu_supports("avx2"))
            add("bound/arith/r=" + std::to_string(r), arithmeticBound, r);
#endif
    }
    for (const Variant& v : paths)
        add("G_B/" + v.name + "/n=200000,r=128", factorProduct, v, 200000, 128);
    for (const Variant& v : paths)
        add("G_B/" + v.name + "/n=200000,r=32", factorProduct, v, 200000, 32);
    for (int r : kRanks)
        for (const Variant& v : paths) {
            add("rank_one/" + v.name + "/r=" + std::to_string(r), rankOne, v, r);
            add("Bt_v/" + v.name + "/r=" + std::to_string(r), lowerTransposed, v, r);
        }
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = argv[0];
    const std::size_t slash = out.rfind('/');
    out = slash == std::string::npos ? std::string(".") : out.substr(0, slash);
    // --out=DIR is ours; the rest go to the benchmark library.
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--out=", 6) == 0)
            out = argv[k] + 6;
        else
            argv[kept++] = argv[k];
    }
    argc = kept;
    const std::vector<Variant> paths = variants();
    registerAll(paths);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("best kernel path on this processor: %s\n",
                kelvara::kernelPathName(kelvara::bestKernelPath()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(paths);
    const std::string csv = out + "/kernel_bench.csv";
    std::printf("\n%s %s\n", reporter.writeCsv(csv) ? "wrote" : "could not write", csv.c_str());
    benchmark::Shutdown();
    return 0;
}
