// The special values of math::exp, log and pow, bit for bit as C's functions
// give them (signed zeros, infinities, thresholds, exact powers, NaNs and their
// payloads), and the array forms against the scalar ones.
#include "kernels/exact_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/math/exact_math_arguments.h"

namespace kelvara::math {
namespace {

using testing::bitsOf;
using testing::fromBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest normal double, 2^-1022; the smallest subnormal, kTrueMin, is 2^-1074.
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kTrueMin = std::numeric_limits<double>::denorm_min();
// A quiet NaN with a clear sign and no payload. The cases compare bits, so an invalid argument
// such as log(-1) has to give exactly this one; the NaN that x86's own invalid operations produce
// has its sign bit set and would fail.
const double kDefaultNaN = fromBits(0x7ff8000000000000);

enum class Function { exp, log, pow };

// One call and its exact result. For exp and log, y is a filler 0 that evaluate never reads.
struct Case {
    const char* name;
    Function function;
    double x;
    double y;  // pow's exponent
    double expected;
};

// The unqualified calls find kelvara::math's functions before the C library's, because lookup
// stops at the enclosing namespace that declares them. The enum is scoped, so its enumerators of
// the same names don't hide them. The pow case leaves the switch for the last return, so every
// path returns a value.
double evaluate(const Case& c) {
    switch (c.function) {
        case Function::exp:
            return exp(c.x);
        case Function::log:
            return log(c.x);
        case Function::pow:
            break;
    }
    return pow(c.x, c.y);
}

constexpr Function E = Function::exp;
constexpr Function L = Function::log;
constexpr Function P = Function::pow;

// Many cases sit on either side of a rounding threshold. Half of kTrueMin is 2^-1075, about
// exp(-745.1332): exp(-745.13) lies just above it and rounds up to kTrueMin, while exp(-745.134)
// lies below and gives 0. 2^-1075 itself is a tie, which goes to the even neighbour, 0. A huge
// exponent such as 2^70 is an even integer, so a negative base gives a positive result. The table
// uses kDefaultNaN, which has to be defined above it in case both are initialised at run time, in
// order of definition.
const Case kCases[] = {
    {"exp_plus_zero", E, 0.0, 0, 1.0},
    {"exp_minus_zero", E, -0.0, 0, 1.0},
    {"exp_plus_inf", E, kInf, 0, kInf},
    {"exp_minus_inf", E, -kInf, 0, 0.0},
    {"exp_largest", E, kMax, 0, kInf},
    {"exp_most_negative", E, -kMax, 0, 0.0},
    {"exp_just_over_overflow", E, 709.7827128933841, 0, kInf},
    {"exp_just_under_overflow", E, 709.78, 0, fromBits(0x7fefe9ce5c4c52b4)},
    {"exp_over_the_code_bound", E, 710.0, 0, kInf},
    {"exp_deep_subnormal", E, -740.0, 0, fromBits(0x0000000000000055)},
    {"exp_to_true_min", E, -745.13, 0, kTrueMin},
    {"exp_to_zero", E, -745.134, 0, 0.0},
    {"exp_below_the_code_bound", E, -746.0, 0, 0.0},
    {"exp_true_min", E, kTrueMin, 0, 1.0},
    {"exp_tiny_negative", E, -1e-300, 0, 1.0},
    {"exp_one", E, 1.0, 0, fromBits(0x4005bf0a8b145769)},
    {"exp_minus_one", E, -1.0, 0, fromBits(0x3fd78b56362cef38)},

    {"log_plus_zero", L, 0.0, 0, -kInf},
    {"log_minus_zero", L, -0.0, 0, -kInf},
    {"log_minus_one", L, -1.0, 0, kDefaultNaN},
    {"log_minus_true_min", L, -kTrueMin, 0, kDefaultNaN},
    {"log_minus_inf", L, -kInf, 0, kDefaultNaN},
    {"log_plus_inf", L, kInf, 0, kInf},
    {"log_one", L, 1.0, 0, 0.0},
    {"log_two", L, 2.0, 0, fromBits(0x3fe62e42fefa39ef)},
    {"log_ten", L, 10.0, 0, fromBits(0x40026bb1bbb55516)},
    {"log_true_min", L, kTrueMin, 0, fromBits(0xc0874385446d71c3)},
    {"log_largest", L, kMax, 0, fromBits(0x40862e42fefa39ef)},

    // pow(x, ±0) = 1 and pow(1, y) = 1 for every x and y, NaN included.
    {"pow_nan_to_zero", P, kDefaultNaN, 0.0, 1.0},
    {"pow_inf_to_minus_zero", P, kInf, -0.0, 1.0},
    {"pow_minus_zero_to_zero", P, -0.0, 0.0, 1.0},
    {"pow_one_to_nan", P, 1.0, kDefaultNaN, 1.0},
    {"pow_one_to_minus_inf", P, 1.0, -kInf, 1.0},
    {"pow_one_to_largest", P, 1.0, kMax, 1.0},
    // Infinite exponents.
    {"pow_minus_one_to_inf", P, -1.0, kInf, 1.0},
    {"pow_minus_one_to_minus_inf", P, -1.0, -kInf, 1.0},
    {"pow_half_to_minus_inf", P, 0.5, -kInf, kInf},
    {"pow_half_to_inf", P, 0.5, kInf, 0.0},
    {"pow_minus_half_to_inf", P, -0.5, kInf, 0.0},
    {"pow_two_to_minus_inf", P, 2.0, -kInf, 0.0},
    {"pow_minus_two_to_inf", P, -2.0, kInf, kInf},
    {"pow_zero_to_inf", P, 0.0, kInf, 0.0},
    {"pow_minus_zero_to_minus_inf", P, -0.0, -kInf, kInf},
    // Zeros: the sign stays for odd integers.
    {"pow_zero_to_minus_three", P, 0.0, -3.0, kInf},
    {"pow_minus_zero_to_minus_three", P, -0.0, -3.0, -kInf},
    {"pow_minus_zero_to_minus_two", P, -0.0, -2.0, kInf},
    {"pow_minus_zero_to_minus_half", P, -0.0, -0.5, kInf},
    {"pow_minus_zero_to_three", P, -0.0, 3.0, -0.0},
    {"pow_minus_zero_to_one", P, -0.0, 1.0, -0.0},
    {"pow_minus_zero_to_two", P, -0.0, 2.0, 0.0},
    {"pow_minus_zero_to_two_and_a_half", P, -0.0, 2.5, 0.0},
    // Infinities.
    {"pow_minus_inf_to_minus_three", P, -kInf, -3.0, -0.0},
    {"pow_minus_inf_to_minus_two", P, -kInf, -2.0, 0.0},
    {"pow_minus_inf_to_three", P, -kInf, 3.0, -kInf},
    {"pow_minus_inf_to_two_and_a_half", P, -kInf, 2.5, kInf},
    {"pow_inf_to_minus_one_and_a_half", P, kInf, -1.5, 0.0},
    {"pow_inf_to_half", P, kInf, 0.5, kInf},
    // Negative bases.
    {"pow_minus_two_to_half", P, -2.0, 0.5, kDefaultNaN},
    {"pow_minus_one_to_three_and_a_half", P, -1.0, 3.5, kDefaultNaN},
    {"pow_minus_two_to_three", P, -2.0, 3.0, -8.0},
    {"pow_minus_two_to_four", P, -2.0, 4.0, 16.0},
    {"pow_minus_two_to_minus_three", P, -2.0, -3.0, -0.125},
    {"pow_minus_one_to_three", P, -1.0, 3.0, -1.0},
    {"pow_minus_one_to_even_huge", P, -1.0, 1e300, 1.0},
    {"pow_minus_two_to_odd_overflow", P, -2.0, 1025.0, -kInf},
    {"pow_minus_two_to_odd_underflow", P, -2.0, -1075.0, -0.0},
    {"pow_minus_large_to_even_huge", P, -1.5, 0x1p70, kInf},
    // Overflow, underflow, huge exponents.
    {"pow_two_to_1023", P, 2.0, 1023.0, 0x1p1023},
    {"pow_two_to_1024", P, 2.0, 1024.0, kInf},
    {"pow_two_to_minus_1074", P, 2.0, -1074.0, kTrueMin},
    {"pow_two_to_minus_1075_ties_to_zero", P, 2.0, -1075.0, 0.0},
    {"pow_two_to_minus_1022", P, 2.0, -1022.0, kMin},
    {"pow_half_to_huge", P, 0.5, 0x1p70, 0.0},
    {"pow_two_to_huge", P, 2.0, 0x1p70, kInf},
    {"pow_two_to_minus_huge", P, 2.0, -0x1p70, 0.0},
    {"pow_next_to_one_to_huge", P, 1.0 + 0x1p-52, 0x1p70, kInf},
    {"pow_true_min_to_minus_half", P, kTrueMin, -0.5, fromBits(0x6180000000000000)},
    // Exact results come out exact.
    {"pow_ten_to_22", P, 10.0, 22.0, 1e22},
    {"pow_three_to_five", P, 3.0, 5.0, 243.0},
    {"pow_four_to_half", P, 4.0, 0.5, 2.0},
    {"pow_two_to_half", P, 2.0, 0.5, fromBits(0x3ff6a09e667f3bcd)},
    {"pow_general", P, 2.5, 3.7, fromBits(0x403dac93f32d18dd)},
    // y = 1 and y = 2 are x and x·x.
    {"pow_to_one", P, -3.25, 1.0, -3.25},
    {"pow_square", P, 3.0, 2.0, 9.0},
    {"pow_square_overflows", P, 1e200, 2.0, kInf},
    {"pow_square_underflows", P, -1e-200, 2.0, 0.0},
};

class SpecialValues : public ::testing::TestWithParam<Case> {};

// Bits are compared because == would take 0.0 for -0.0 and would reject even the right NaN. With
// pow(-0.0, 3.0), for example, a result of +0.0 has to fail.
TEST_P(SpecialValues, BitForBitAsC) {
    const Case& c = GetParam();
    EXPECT_EQ(bitsOf(evaluate(c)), bitsOf(c.expected)) << c.name;
}

// The case's name becomes part of the test's name, so names in the table must be unique and made
// of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(ExactMath, SpecialValues, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A NaN argument comes back quieted with its payload and sign; of two, pow
// returns the first one's (x86's rule, pinned by exact::add).
TEST(ExactMathNaN, PayloadsKeptAndQuieted) {
    const double quietA = fromBits(0x7ff8000000000123);
    // The sign bit is set here, so a function that returned a NaN with its sign cleared would be
    // caught.
    const double quietB = fromBits(0xfff8000000000456);
    // The top fraction bit, 0x0008000000000000, marks a NaN as quiet. It is clear here, and the
    // nonzero payload 0x789 is what keeps the pattern from being infinity. Setting that bit gives
    // the value of quieted below.
    const double signalling = fromBits(0x7ff0000000000789);
    const std::uint64_t quieted = 0x7ff8000000000789;
    // The calls run while the array is initialised. The two pow cases with both NaNs swap the
    // arguments, which shows that position decides and not the sign or payload. An exponent of 1
    // has to quiet the NaN as well, so handing x back untouched would fail. A negative base with a
    // NaN exponent has to return that NaN, not the default one given for a fractional exponent.
    // The other operand is 3.0 and not 1.0, since pow(1, NaN) is 1.
    struct {
        const char* name;
        double result;
        std::uint64_t expected;
    } const cases[] = {
        {"exp quiet", exp(quietA), bitsOf(quietA)},
        {"exp signalling", exp(signalling), quieted},
        {"log negative NaN", log(quietB), bitsOf(quietB)},
        {"log signalling", log(signalling), quieted},
        {"pow both, first", pow(quietA, quietB), bitsOf(quietA)},
        {"pow both, swapped", pow(quietB, quietA), bitsOf(quietB)},
        {"pow x", pow(quietA, 3.0), bitsOf(quietA)},
        {"pow y", pow(3.0, quietB), bitsOf(quietB)},
        {"pow signalling to one", pow(signalling, 1.0), quieted},
        {"pow signalling to two", pow(signalling, 2.0), quieted},
        {"pow negative to signalling", pow(-2.0, signalling), quieted},
    };
    for (const auto& c : cases) EXPECT_EQ(bitsOf(c.result), c.expected) << c.name;
}

TEST(ExactMathArrays, SameBitsAsTheScalarForms) {
    const std::vector<double> x = testing::bitsArguments(testing::ArgumentKind::exp, 4000);
    // Also receives the powArray results below, so there must be no more bases than exp arguments;
    // both counts are 4000.
    std::vector<double> out(x.size());
    expArray(x.data(), out.data(), std::int64_t(x.size()));
    // ASSERT stops at the first difference, so a broken array form reports one index and not
    // thousands.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bitsOf(out[i]), bitsOf(exp(x[i]))) << i;

    const std::vector<double> bases = testing::bitsArguments(testing::ArgumentKind::log, 4000);
    // One exponent serves a whole array. The whole ones, 3, 2 and 1, give negative bases real
    // results, with the sign kept for 3 and 1; the fractional ones turn finite negative bases into
    // NaNs, whose bits must match too.
    for (const double y : {3.0, 2.0, 1.0, 0.5, -2.5, 7.25}) {
        powArray(bases.data(), y, out.data(), std::int64_t(bases.size()));
        for (std::size_t i = 0; i < bases.size(); ++i)
            ASSERT_EQ(bitsOf(out[i]), bitsOf(pow(bases[i], y))) << y << " " << i;
    }
}

// Input and output are the same array, so an element's result may be stored only once its argument
// has been read. The expected values come from a copy, since the call overwrites the arguments.
TEST(ExactMathArrays, InPlace) {
    std::vector<double> x = testing::bitsArguments(testing::ArgumentKind::exp, 500);
    const std::vector<double> original = x;
    expArray(x.data(), x.data(), std::int64_t(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bitsOf(x[i]), bitsOf(exp(original[i])));
    // Brings back the arguments that expArray replaced; otherwise powArray would cube the
    // exponentials while the check below cubes the original values.
    x = original;
    powArray(x.data(), 3.0, x.data(), std::int64_t(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(bitsOf(x[i]), bitsOf(pow(original[i], 3.0)));
}

}  // namespace
}  // namespace kelvara::math
