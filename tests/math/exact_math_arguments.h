// Arguments for the tests of kernels/exact_math.h, the same on every platform
// and compiler: built from a 64-bit integer generator with integer operations
// and exact double operations only, so that a platform's results can be
// compared by their bits alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvara::math::testing {

inline std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// SplitMix64: small, and its sequence is fixed by its integer arithmetic.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // In [0, 1), on the grid 2^-53.
    double unit() { return double(next() >> 11) * 0x1p-53; }
    double uniform(double low, double high) { return low + (high - low) * unit(); }
    // ±2^e·(1 + a random fraction), e in [low, high].
    double inBinades(int low, int high) {
        const std::uint64_t r = next();
        const std::uint64_t e = std::uint64_t(low + 1023) + r % std::uint64_t(high - low + 1);
        return fromBits((r & (std::uint64_t(1) << 63)) | (e << 52) | (next() >> 12));
    }
    // x moved by up to `ulps` doubles either way (x finite and nonzero).
    double near(double x, std::uint64_t ulps) {
        const std::uint64_t r = next();
        const std::uint64_t step = r % (ulps + 1);
        return fromBits((r & 1) ? bitsOf(x) + step : bitsOf(x) - step);
    }

private:
    std::uint64_t state_;
};

enum class ArgumentKind {
    exp,       // exp's domain and beyond: thresholds, subnormal results, tiny |x|
    log,       // every binade, next to 1, integers
    exponent,  // pow's y: integers, halves, moderate, huge
};

// `count` arguments of a kind, a cycle of the kind's groups, every bit pattern
// (NaNs, infinities, subnormals, negatives) among them.
inline std::vector<double> bitsArguments(ArgumentKind kind, std::size_t count,
                                         std::uint64_t seed = 20270103) {
    Generator g(seed + std::uint64_t(kind));
    std::vector<double> out;
    out.reserve(count);
    const double expEdges[] = {709.782712893384, -708.3964185322641, -745.1332191019411, 709.79,
                               -745.14};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t group = i % 6;
        double x = fromBits(g.next());
        switch (kind) {
            case ArgumentKind::exp:
                if (group == 1) x = g.uniform(-746.0, 710.0);
                if (group == 2) x = g.uniform(-746.0, -708.0);
                if (group == 3) x = g.inBinades(-1074 + 1022, 9) * 0x1p-1022;
                if (group == 4) x = g.near(expEdges[g.next() % 5], 1000);
                if (group == 5) x = g.inBinades(-60, 9);
                break;
            case ArgumentKind::log:
                if (group == 1) x = fromBits(bitsOf(x) & ~(std::uint64_t(1) << 63));
                if (group == 2) x = g.near(1.0, 1u << 20);
                if (group == 3) x = 1.0 + g.inBinades(-60, -1);
                if (group == 4) x = double(g.next() % 100000 + 1);
                if (group == 5) x = g.inBinades(-1022, 1023) * 0x1p-52;
                break;
            case ArgumentKind::exponent:
                if (group == 1) x = double(std::int64_t(g.next() % 129) - 64);
                if (group == 2) x = double(std::int64_t(g.next() % 201) - 100) + 0.5;
                if (group == 3) x = g.uniform(-50.0, 50.0);
                if (group == 4) x = g.inBinades(-20, 80);
                if (group == 5) x = g.inBinades(-1, 4);
                break;
        }
        out.push_back(x);
    }
    return out;
}

}  // namespace kelvara::math::testing
