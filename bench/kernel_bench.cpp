// The projection step and the dense kernels: the plain scalar form against every
// vectorised path the processor runs, on the same inputs in one run, single
// threaded. Prints the ratios, and writes them as a CSV (kernel_bench.csv) beside
// the executable unless --out=DIR says otherwise; bench/projection_step.gp plots
// the step's time per projection from it. Also measures the bounds no path can pass: the
// step's serial chain, one read and write of the factor's working copy, and its
// arithmetic at the peak rate of each vector width. The peer is OpenBLAS, one
// thread, on the kernels it picks for this processor: the full form of the
// step (M = B·Bᵀ kept r×r, dsymv and dsyr per projection) and dtrmm for G·B.
#include <benchmark/benchmark.h>
#include <cblas.h>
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

// The peer's name in the tables: OpenBLAS, one thread.
constexpr const char* kPeer = "openblas";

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

// G·B on `threads` threads (0: the default limit, as the module runs it).
void factorProduct(benchmark::State& state, Variant variant, std::int32_t n, std::int32_t r,
                   int threads) {
    kelvara::selectKernelPath(variant.path);
    kelvara::setProductThreadLimit(threads);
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
    kelvara::setProductThreadLimit(0);
}

// The peer of the step: M = B·Bᵀ kept whole (r×r, both triangles stored, one
// used), per projection u = M·v (dsymv), p = v·u and M ← M + β·u·uᵀ (dsyr):
// the same O(r²) work a projection needs in the unfactored form.
void fullFormStep(benchmark::State& state, std::int32_t r) {
    const std::vector<double> B = lowerFactor(r, 13);
    std::vector<double> M(std::size_t(r) * r);
    for (std::int32_t i = 0; i < r; ++i)
        for (std::int32_t j = 0; j < r; ++j) {
            double sum = 0.0;
            for (std::int32_t t = 0; t <= std::min(i, j); ++t)
                sum = sum + B[i + std::size_t(t) * r] * B[j + std::size_t(t) * r];
            M[i + std::size_t(j) * r] = sum;
        }
    const std::vector<double> v = randomValues(r, 14);
    std::vector<double> u(r);
    double sign = 1.0;
    for (auto _ : state) {
        cblas_dsymv(CblasColMajor, CblasLower, r, 1.0, M.data(), r, v.data(), 1, 0.0, u.data(), 1);
        const double p = cblas_ddot(r, v.data(), 1, u.data(), 1);
        const double beta = sign * 0.01 / p;
        cblas_dsyr(CblasColMajor, CblasLower, r, beta, u.data(), 1, M.data(), r);
        sign = -sign;
        benchmark::DoNotOptimize(M.data());
        benchmark::ClobberMemory();
    }
}

// The peer of G·B: dtrmm with B's lower triangle, in place on a copy of G (the
// copy made outside the timed part).
void triangularProduct(benchmark::State& state, std::int32_t n, std::int32_t r) {
    const std::vector<double> G = randomValues(std::size_t(n) * r, 11);
    const std::vector<double> B = lowerFactor(r, 12);
    std::vector<double> out(G.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(out.data(), G.data(), G.size() * sizeof(double));
        state.ResumeTiming();
        cblas_dtrmm(CblasColMajor, CblasRight, CblasLower, CblasNoTrans, CblasNonUnit, n, r, 1.0,
                    B.data(), r, out.data(), n);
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
#define KELVARA_BENCH_ARITHMETIC_FLOOR 1
// The arithmetic every form of the step must do, at the processor's peak rate:
// per element of the triangle the update's 3 multiplies and 2 adds and the next
// Bᵀ·v's multiply and add, as W-wide operations on independent registers (no
// loads, no shuffles, no dependences beyond one op per chain per round). Each
// round stands for two vectors of elements: 8 multiplies and 6 adds.
#define KELVARA_FLOOR_ROUND(MUL, ADD) \
    MUL(m0);                          \
    MUL(m1);                          \
    MUL(m2);                          \
    MUL(m3);                          \
    MUL(m4);                          \
    MUL(m5);                          \
    MUL(m6);                          \
    MUL(m7);                          \
    ADD(s0);                          \
    ADD(s1);                          \
    ADD(s2);                          \
    ADD(s3);                          \
    ADD(s4);                          \
    ADD(s5)

// A floor function for one vector type: its instruction set, type and
// intrinsics' prefix (KELVARA_MUL and KELVARA_ADD give its asm). Named variables: an array of
// vectors would be kept in memory.
#define KELVARA_ARITHMETIC_FLOOR(NAME, ISA, TYPE, PREFIX)                                      \
    __attribute__((target(ISA), noinline)) double NAME(std::int64_t vectors) {                 \
        TYPE m0 = PREFIX##_set1_pd(1.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0, \
             m7 = m0;                                                                          \
        TYPE s0 = PREFIX##_set1_pd(0.5), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;          \
        const TYPE one = PREFIX##_set1_pd(1.0), zero = PREFIX##_setzero_pd();                  \
        for (std::int64_t k = 0; k < vectors; k += 2) {                                        \
            KELVARA_FLOOR_ROUND(KELVARA_MUL, KELVARA_ADD);                                     \
        }                                                                                      \
        double out[sizeof(TYPE) / sizeof(double)];                                             \
        PREFIX##_storeu_pd(out,                                                                \
                           PREFIX##_add_pd(PREFIX##_add_pd(m0, m7), PREFIX##_add_pd(s0, s5))); \
        return out[0];                                                                         \
    }

#define KELVARA_MUL(x) __asm__ volatile("vmulpd %1, %0, %0" : "+x"(x) : "x"(one))
#define KELVARA_ADD(x) __asm__ volatile("vaddpd %1, %0, %0" : "+x"(x) : "x"(zero))
KELVARA_ARITHMETIC_FLOOR(arithmeticFloor4, "avx2", __m256d, _mm256)
#undef KELVARA_MUL
#undef KELVARA_ADD
// 512-bit operands may live in any of the 32 registers ("v").
#define KELVARA_MUL(x) __asm__ volatile("vmulpd %1, %0, %0" : "+v"(x) : "v"(one))
#define KELVARA_ADD(x) __asm__ volatile("vaddpd %1, %0, %0" : "+v"(x) : "v"(zero))
KELVARA_ARITHMETIC_FLOOR(arithmeticFloor8, "avx512f", __m512d, _mm512)
#undef KELVARA_MUL
#undef KELVARA_ADD
#undef KELVARA_ARITHMETIC_FLOOR
#undef KELVARA_FLOOR_ROUND

void arithmeticBound(benchmark::State& state, std::int32_t r, int width) {
    const std::int64_t elements = std::int64_t(r) * (r + 1) / 2;
    const std::int64_t vectors = (elements + width - 1) / width;
    for (auto _ : state)
        benchmark::DoNotOptimize(width == 8 ? arithmeticFloor8(vectors)
                                            : arithmeticFloor4(vectors));
}
#endif

// Doubles per vector of a path.
int widthOf(const std::string& path) {
    if (path == "avx512") return 8;
    if (path == "avx2") return 4;
    return path == "sse2" ? 2 : 1;
}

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
                "B; arith4, arith8 = the step's multiplies and adds at the peak rate of 4- and "
                "8-wide vectors:\n");
            for (const std::string& size : sizeOrder_.at("bound")) {
                const auto& byKind = times_.at("bound").at(size);
                std::printf("%-10s", size.c_str());
                for (const auto& [kind, time] : byKind)
                    std::printf("  %s %.4g", kind.c_str(), time);
                std::printf("\n");
            }
        }
    }

    // The widest path against the peer and against the tightest bound, size by
    // size: what the targets are stated in.
    void printPeer(const std::vector<Variant>& paths) const {
        const std::string best = paths.back().name;
        std::printf(
            "\nThe %s path against OpenBLAS %s (one thread, core %s), and against the "
            "tightest bound (us):\n",
            best.c_str(), openblas_get_config(), openblas_get_corename());
        std::printf("%-22s %11s %11s %8s %11s %-7s %8s\n", "kernel size", best.c_str(), kPeer,
                    "ratio", "bound", "(kind)", "x bound");
        for (const std::string& kernel : {std::string("step"), std::string("G_B")}) {
            if (!times_.count(kernel)) continue;
            for (const std::string& size : sizeOrder_.at(kernel)) {
                const auto& byPath = times_.at(kernel).at(size);
                const auto ours = byPath.find(best);
                const auto peer = byPath.find(kPeer);
                if (ours == byPath.end() || peer == byPath.end()) continue;
                std::printf("%-22s %11.4g %11.4g %7.2fx", (kernel + " " + size).c_str(),
                            ours->second, peer->second, peer->second / ours->second);
                if (const auto* bounds = boundsAt(size)) {
                    // The arithmetic bound of the path's own width binds it,
                    // not a narrower one's.
                    const std::string arithmetic = "arith" + std::to_string(widthOf(best));
                    std::string kind;
                    double tightest = 0.0;
                    for (const auto& [k, time] : *bounds) {
                        const bool binds = k.rfind("arith", 0) != 0 || k == arithmetic;
                        if (binds && time > tightest) tightest = time, kind = k;
                    }
                    std::printf(" %11.4g %-7s %7.2fx", tightest, kind.c_str(),
                                ours->second / tightest);
                }
                std::printf("\n");
            }
        }
        if (times_.count("G_B") && times_.at("G_B").count("n=200000,r=128")) {
            const auto& byPath = times_.at("G_B").at("n=200000,r=128");
            const auto threads = byPath.find("threads");
            const auto peer = byPath.find(kPeer);
            if (threads != byPath.end() && peer != byPath.end())
                std::printf("%-22s %11.4g %11.4g %7.2fx  (%d threads)\n", "G_B threads",
                            threads->second, peer->second, peer->second / threads->second,
                            kelvara::productThreadLimit());
        }
    }

    // The bounds measured at a size, by kind; null if none.
    const std::map<std::string, double>* boundsAt(const std::string& size) const {
        const auto kinds = times_.find("bound");
        if (kinds == times_.end()) return nullptr;
        const auto at = kinds->second.find(size);
        return at == kinds->second.end() ? nullptr : &at->second;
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
    for (int r : kRanks) {
        for (const Variant& v : paths)
            add("step/" + v.name + "/r=" + std::to_string(r), projectionStep, v, r);
        add("step/" + std::string(kPeer) + "/r=" + std::to_string(r), fullFormStep, r);
    }
    for (int r : kRanks) {
        add("bound/chain/r=" + std::to_string(r), criticalPath, r);
        add("bound/pass/r=" + std::to_string(r), factorPass, r);
#if defined(KELVARA_BENCH_ARITHMETIC_FLOOR)
        if (__builtin_cpu_supports("avx2"))
            add("bound/arith4/r=" + std::to_string(r), arithmeticBound, r, 4);
        if (__builtin_cpu_supports("avx512f"))
            add("bound/arith8/r=" + std::to_string(r), arithmeticBound, r, 8);
#endif
    }
    // G·B on one thread against the peer's, and on the module's default threads.
    for (const Variant& v : paths)
        add("G_B/" + v.name + "/n=200000,r=128", factorProduct, v, 200000, 128, 1);
    add("G_B/" + std::string(kPeer) + "/n=200000,r=128", triangularProduct, 200000, 128);
    // G and the output in the second-level cache: the kernel without the memory.
    for (const Variant& v : paths)
        if (!v.reference) add("G_B/" + v.name + "/n=4000,r=128", factorProduct, v, 4000, 128, 1);
    add("G_B/" + std::string(kPeer) + "/n=4000,r=128", triangularProduct, 4000, 128);
    add("G_B/threads/n=200000,r=128", factorProduct, paths.back(), 200000, 128, 0);
    for (const Variant& v : paths)
        add("G_B/" + v.name + "/n=200000,r=32", factorProduct, v, 200000, 32, 1);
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
    openblas_set_num_threads(1);
    std::printf("best kernel path on this processor: %s; OpenBLAS %s, core %s, one thread\n",
                kelvara::kernelPathName(kelvara::bestKernelPath()), openblas_get_config(),
                openblas_get_corename());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(paths);
    reporter.printPeer(paths);
    const std::string csv = out + "/kernel_bench.csv";
    std::printf("\n%s %s\n", reporter.writeCsv(csv) ? "wrote" : "could not write", csv.c_str());
    benchmark::Shutdown();
    return 0;
}
