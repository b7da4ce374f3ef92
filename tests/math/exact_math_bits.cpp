// Prints a digest of math::exp, log and pow over a fixed table of arguments
// (tests/math/exact_math_arguments.h), one line per function:
//   NAME COUNT FNV-1a-64-OF-THE-RESULTS'-BITS
// Built by every compiler (tests/math/check_bits.sh); each must print
// tests/math/expected_bits.txt.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kernels/exact_math.h"
#include "tests/math/exact_math_arguments.h"

namespace {

using kelvara::math::testing::ArgumentKind;
using kelvara::math::testing::bitsArguments;
using kelvara::math::testing::bitsOf;

constexpr std::size_t kCount = 300000;

// The bytes of each result are taken lowest first by shifts and not from memory, so the digest
// doesn't depend on the platform's byte order. Each step builds on the hash so far, so the order
// of the results counts as well as their bits.
std::uint64_t digest(const std::vector<double>& values) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const double v : values) {
        const std::uint64_t b = bitsOf(v);
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (b >> (8 * byte)) & 0xff;
            hash *= 0x100000001b3;
        }
    }
    return hash;
}

void print(const char* name, const std::vector<double>& values) {
    std::printf("%s %zu %016" PRIx64 "\n", name, values.size(), digest(values));
}

}  // namespace

int main() {
    namespace math = kelvara::math;
    const std::vector<double> e = bitsArguments(ArgumentKind::exp, kCount);
    const std::vector<double> l = bitsArguments(ArgumentKind::log, kCount);
    const std::vector<double> y = bitsArguments(ArgumentKind::exponent, kCount);
    // Shared by all the printed lines: each loop or array call fills all kCount elements before
    // print reads them.
    std::vector<double> out(kCount);

    for (std::size_t i = 0; i < kCount; ++i) out[i] = math::exp(e[i]);
    print("exp", out);
    for (std::size_t i = 0; i < kCount; ++i) out[i] = math::log(l[i]);
    print("log", out);
    // Both tables cycle by i % 6, so a group of bases meets the same group of exponents each time:
    // at i = 4, a whole base from 1 to 100000 and an exponent of magnitude 2^-20 or more.
    for (std::size_t i = 0; i < kCount; ++i) out[i] = math::pow(l[i], y[i]);
    print("pow", out);
    // Negative bases with whole and fractional exponents.
    for (std::size_t i = 0; i < kCount; ++i) out[i] = math::pow(-l[i], y[i]);
    print("pow_negated_base", out);
    math::expArray(e.data(), out.data(), std::int64_t(kCount));
    print("expArray", out);
    math::powArray(l.data(), 3.0, out.data(), std::int64_t(kCount));
    print("powArray_cube", out);
    // Finite negative bases give NaN here, and the digest covers the NaNs' sign and payload too.
    math::powArray(e.data(), 2.5, out.data(), std::int64_t(kCount));
    print("powArray_two_and_a_half", out);
    return 0;
}
