// The module's own printf: the text of the C library's printf in the "C" locale,
// whatever numeric locale the process has set.
#include "solver/text_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "solver/progress_text.h"
#include "tests/support/test_support.h"

namespace kelvara {
namespace {

// The list form, with a format the compiler does not check: the refused ones too.
int formatWithList(char* text, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatLocaleIndependentList(text, size, format, args);
    va_end(args);
    return length;
}

template <typename... T>
std::string ours(const char* format, T... values) {
    char text[1024];
    formatWithList(text, sizeof text, format, values...);
    return text;
}

template <typename... T>
std::string libc(const char* format, T... values) {
    char text[1024];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Each takes one or two doubles; the tests pass two.
const char* const kFloatFormats[] = {"%f",    "%.12f", "%.4f", "%g",    "%.0f",
                                     "%.17f", "%.0g",  "%.3g", "%.15g", "x=%f|%g."};

std::vector<double> floatValues() {
    std::vector<double> values = {
        0.0,      -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""), 1.7976931348623157e308,
        4.9e-324, 0.5,  2.5,      0.125,     1e-5,         999999.5,      9.9999995,
        1e22,     0.1};
    // Random bit patterns: every exponent, subnormals and NaN payloads included.
    std::mt19937_64 rng(20240611);
    for (int k = 0; k < 2000; ++k) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(
            std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(k % 90) - 70));
    }
    return values;
}

// Each conversion of the set, against the C library's printf in the "C" locale.
TEST(TextFormat, EachConversionAsTheCLibraryWritesItInTheCLocale) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    for (const char* format : kFloatFormats)
        for (double v : floatValues()) ASSERT_EQ(ours(format, v, v), libc(format, v, v)) << format;
    for (int v : {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1})
        ASSERT_EQ(ours("%d|", v), libc("%d|", v));
    for (long long v : {0LL, -1LL, 9223372036854775807LL, -9223372036854775807LL - 1})
        ASSERT_EQ(ours("%lld", v), libc("%lld", v));
    for (unsigned long long v : {0ULL, 1ULL, 18446744073709551615ULL})
        ASSERT_EQ(ours("%llu", v), libc("%llu", v));
    for (std::size_t v : {std::size_t{0}, SIZE_MAX, std::size_t{2147483647}})
        ASSERT_EQ(ours("%zu", v), libc("%zu", v));
    for (const char* s : {"", "abc", "hello world"}) ASSERT_EQ(ours("<%s>", s), libc("<%s>", s));
    EXPECT_EQ(ours("%s", static_cast<const char*>(nullptr)), "(null)");
    // Arguments of every kind in one format are taken in order.
    EXPECT_EQ(ours("%d %lld %llu %zu %s %g %.3f", -7, -8LL, 9ULL, std::size_t{10}, "eleven", 0.5,
                   2.0 / 3.0),
              "-7 -8 9 10 eleven 0.5 0.667");
}

// Any other directive is refused: the format's own text, no argument read, -1.
TEST(TextFormat, DirectivesOutsideTheSetAreRefused) {
    // Through the list form, so that the compiler's own format check stays out.
    const char* const refused[] = {
        "%x",    "%X",  "%o",     "%c",     "%u",    "%i",  "%e",    "%E",        "%G",   "%F",
        "%a",    "%p",  "%n",     "%%",     "%ld",   "%lf", "%hhd",  "%hd",       "%jd",  "%td",
        "%Lf",   "%5d", "%-d",    "%+d",    "% d",   "%0d", "%#g",   "%*d",       "%.3d", "%.2s",
        "%.18f", "%.f", "%10.3f", "%0.12f", "%.4lf", "%",   "end %", "%d and %q", "%.18g"};
    for (const char* format : refused) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(isSupportedFormat(format));
        char text[64];
        EXPECT_EQ(formatWithList(text, sizeof text, format, 1, 2.0, "three"), -1);
        EXPECT_STREQ(text, format);
    }
    for (const char* format : {"", "plain", "%d", "%lld", "%llu", "%zu", "%s", "%g", "%f", "%.0f",
                               "%.17f", "a %s b %d c"})
        EXPECT_TRUE(isSupportedFormat(format)) << format;
}

TEST(TextFormat, TruncatesAndCountsAsSnprintf) {
    // Held in a string, so that the compiler does not warn of the truncation asked for.
    const std::string format = "conv = %.12f";
    char mine[5], theirs[5];
    const int length = formatLocaleIndependent(mine, sizeof mine, format.c_str(), 3.25);
    EXPECT_EQ(length, std::snprintf(theirs, sizeof theirs, format.c_str(), 3.25));
    EXPECT_STREQ(mine, theirs);
    EXPECT_EQ(formatLocaleIndependent(nullptr, 0, "%d of %d", 12, 345), 9);
}

#if !defined(_WIN32)
// A German numeric locale; made with localedef in a folder of this process's
// own where the system has none installed.
class GermanNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return;
        char folder[] = "/tmp/kelvara-locale-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        made_ = folder;
        const std::string command =
            "localedef -c -i de_DE -f UTF-8 '" + made_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        setenv("LOCPATH", made_.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
            << "no German locale, and localedef could not make one";
    }
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        if (!made_.empty()) {
            unsetenv("LOCPATH");
            std::filesystem::remove_all(made_);
        }
    }
    std::string made_;
};

TEST_F(GermanNumbers, TextIsTheCLocales) {
    // The locale is in force: the C library writes a decimal comma.
    ASSERT_EQ(libc("%.1f", 0.5), "0,5");
    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::string> expected;
    for (const char* format : kFloatFormats)
        for (double v : floatValues()) expected.push_back(libc(format, v, v));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::size_t k = 0;
    for (const char* format : kFloatFormats)
        for (double v : floatValues()) ASSERT_EQ(ours(format, v, v), expected[k++]) << format;

    // The solver's messages go through it.
    testing::CapturingSink sink;
    printProgressLine(sink, 25000, 60000, 0.5);
    printStopMessage(sink, 0.25, 7);
    printTimingMessage(sink, 1.5);
    EXPECT_EQ(sink.text(),
              "itml iter: 25000 of 60000, conv = 0.500000000000\n"
              "itml converged to tol: 0.250000, iter: 7\n"
              "total time taken in C++ =  1.5000\n");
}
#endif

}  // namespace
}  // namespace kelvara
