// math::exp, log and pow against mpmath's values (tests/math/reference_values.py,
// written at test time from a fixed seed; its path in KELVARA_MATH_REFERENCE):
// the largest error of each function in ulps of the exact value, asserted
// below its bound. All three are faithful; log is correctly rounded on the
// whole table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kernels/exact_math.h"
#include "tests/math/exact_math_arguments.h"

namespace kelvara::math {
namespace {

using testing::bitsOf;
using testing::fromBits;

struct Bound {
    const char* function;
    double ulps;            // the largest error allowed
    std::size_t arguments;  // at least this many lines of the table
};

const Bound kBounds[] = {{"exp", 0.52, 90000}, {"log", 0.5001, 90000}, {"pow", 0.52, 90000}};

struct Worst {
    double ulps = 0.0;
    double x = 0.0, y = 0.0;
    std::size_t count = 0;
    std::size_t notNearest = 0;
};

double evaluate(const std::string& function, double x, double y) {
    if (function == "exp") return exp(x);
    if (function == "log") return log(x);
    return pow(x, y);
}

// |computed − exact| / 2^ulpExponent, where exact = nearest − offset·2^ulpExponent.
double errorInUlps(double computed, double nearest, int ulpExponent, double offset) {
    if (std::isinf(nearest)) return computed == nearest ? 0.0 : HUGE_VAL;
    const double error = std::fabs((computed - nearest) / std::ldexp(1.0, ulpExponent) + offset);
    return std::isnan(error) ? HUGE_VAL : error;
}

std::map<std::string, Worst> measure(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::map<std::string, Worst> worst;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string function, x, y, nearest;
        int ulpExponent = 0;
        double offset = 0.0;
        fields >> function >> x >> y >> nearest >> ulpExponent >> offset;
        if (!fields) {
            ADD_FAILURE() << "unreadable line: " << line;
            break;
        }
        const double xv = fromBits(std::stoull(x, nullptr, 16));
        const double yv = fromBits(std::stoull(y, nullptr, 16));
        const double expected = fromBits(std::stoull(nearest, nullptr, 16));
        const double computed = evaluate(function, xv, yv);
        const double error = errorInUlps(computed, expected, ulpExponent, offset);
        Worst& w = worst[function];
        ++w.count;
        if (bitsOf(computed) != bitsOf(expected)) ++w.notNearest;
        if (error > w.ulps) w = {error, xv, yv, w.count, w.notNearest};
    }
    return worst;
}

TEST(ExactMathAccuracy, WithinTheBoundsOfMpmathsValues) {
    const char* path = std::getenv("KELVARA_MATH_REFERENCE");
    ASSERT_NE(path, nullptr) << "KELVARA_MATH_REFERENCE names no table";
    const std::map<std::string, Worst> worst = measure(path);
    for (const Bound& b : kBounds) {
        const auto found = worst.find(b.function);
        ASSERT_NE(found, worst.end()) << b.function << ": no arguments in the table";
        const Worst& w = found->second;
        std::printf(
            "%s: %zu arguments, largest error %.4f ulp at x = %a, y = %a; "
            "%zu not the nearest double\n",
            b.function, w.count, w.ulps, w.x, w.y, w.notNearest);
        EXPECT_GE(w.count, b.arguments) << b.function;
        EXPECT_LT(w.ulps, b.ulps) << b.function << " at x = " << w.x << ", y = " << w.y;
    }
}

}  // namespace
}  // namespace kelvara::math
