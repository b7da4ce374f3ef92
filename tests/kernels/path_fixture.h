// Runs a test once per kernel path, forcing that path for its duration, and
// random inputs with fixed seeds for comparing paths bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_dispatch.h"
#include "tests/support/test_support.h"

namespace kelvara {

// How GoogleTest shows a path in its messages: by name.
inline void PrintTo(KernelPath path, std::ostream* out) {
    *out << kernelPathName(path);
}

}  // namespace kelvara

namespace kelvara::testing {

inline const KernelPath kAllPaths[] = {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2,
                                       KernelPath::avx512};

// Forces a path while alive; restores the previous one afterwards.
class ForcedPath {
public:
    explicit ForcedPath(KernelPath path) : previous_(activeKernelPath()) {
        ok_ = selectKernelPath(path);
    }
    ~ForcedPath() { selectKernelPath(previous_); }
    bool ok() const { return ok_; }

private:
    KernelPath previous_;
    bool ok_;
};

class EveryPath : public ::testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        if (!kernelPathSupported(GetParam()))
            GTEST_SKIP() << kernelPathName(GetParam()) << " not supported by this processor";
        forced_ = std::make_unique<ForcedPath>(GetParam());
        ASSERT_TRUE(forced_->ok());
    }
    void TearDown() override { forced_.reset(); }

private:
    std::unique_ptr<ForcedPath> forced_;
};

inline std::string pathName(const ::testing::TestParamInfo<KernelPath>& info) {
    return kernelPathName(info.param);
}

using kelvara::testing::sameBits;

// Index of the first element whose bits differ, or -1.
inline std::int64_t firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return static_cast<std::int64_t>(k);
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(std::min(a.size(), b.size()));
}

// What, besides ordinary values in [-1, 1], an input holds.
enum class Fill { plain, zeros, nonFinite, subnormal };

inline const char* fillName(Fill f) {
    switch (f) {
        case Fill::plain:
            return "plain";
        case Fill::zeros:
            return "zeros";
        case Fill::nonFinite:
            return "nonFinite";
        case Fill::subnormal:
            return "subnormal";
    }
    return "?";
}

inline std::vector<double> randomInput(std::size_t count, std::uint64_t seed, Fill fill) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 15);
    const double specials[] = {
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> x(count);
    for (std::size_t k = 0; k < count; ++k) {
        x[k] = value(gen);
        const int p = pick(gen);
        switch (fill) {
            case Fill::plain:
                break;
            case Fill::zeros:
                if (p < 5) x[k] = (p & 1) ? -0.0 : 0.0;
                break;
            case Fill::nonFinite:
                if (p == 0 && gen() % 4 == 0) x[k] = specials[gen() % 4];
                break;
            case Fill::subnormal:
                if (p < 4) x[k] *= 1e-308;
                break;
        }
    }
    return x;
}

// A c-row constraint table over n points whose bounds are tight for an n×r
// factor of values in [-1, 1]: most constraints are violated, so B keeps
// changing. Pairs and directions from a generator with the given seed.
inline std::vector<double> tightConstraintTable(std::int32_t n, std::int32_t r, std::int32_t c,
                                                std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<int> point(1, n);
    std::vector<double> table(std::size_t(c) * 4);
    for (std::int32_t i = 0; i < c; ++i) {
        const int k1 = point(gen);
        int k2 = point(gen);
        if (k2 == k1) k2 = k1 % n + 1;
        const bool similar = gen() % 2 == 0;
        table[i] = k1;
        table[i + c] = k2;
        table[i + 2 * c] = similar ? 1.0 : -1.0;
        table[i + 3 * c] = similar ? 0.05 * r : 2.0 * r;
    }
    return table;
}

}  // namespace kelvara::testing
