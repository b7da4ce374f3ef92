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

#include "tests/support/test_support.h"

namespace kelvara {
namespace {

std::string ours(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    formatLocaleIndependentList(text, sizeof text, format, args);
    va_end(args);
    return text;
}

template <typename T>
std::string libc(const char* format, T value) {
    char text[1024];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* const kFloatFormats[] = {
    "%f",  "%0.12f", "%.4lf",   "%g",   "%e",   "%E",   "%G",    "%F",     "%10.3f", "%-10.3f|",
    "%+f", "% f",    "%010.2f", "%.0f", "%.0e", "%.0g", "%.17g", "%.300f", "%20g",   "%-+12.5G|"};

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

TEST(TextFormat, NumbersAsTheCLibraryWritesThemInTheCLocale) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    for (const char* format : kFloatFormats)
        for (double v : floatValues()) ASSERT_EQ(ours(format, v), libc(format, v)) << format;
    for (const char* format : {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%.0d", "%x",
                               "%X", "%o", "%u", "%08.3x", "%c", "%3c|"})
        for (int v : {0, 1, -1, 42, -42, 255, 2147483647, -2147483647 - 1})
            ASSERT_EQ(ours(format, v), libc(format, v)) << format;
    for (long long v : {0LL, -1LL, 9223372036854775807LL, -9223372036854775807LL - 1})
        for (const char* format : {"%lld", "%20lld", "%llx"})
            ASSERT_EQ(ours(format, v), libc(format, v)) << format;
    for (std::size_t v : {std::size_t{0}, SIZE_MAX, std::size_t{2147483647}})
        ASSERT_EQ(ours("%zu|%10zu", v, v), libc("%zu|", v) + libc("%10zu", v));
    for (const char* s : {"", "abc", "hello world"})
        for (const char* format : {"%s", "%10s|", "%-10s|", "%.2s", "%%%s%%"})
            ASSERT_EQ(ours(format, s), libc(format, s)) << format;
}

TEST(TextFormat, TruncatesAndCountsAsSnprintf) {
    // Held in a string, so that the compiler does not warn of the truncation asked for.
    const std::string format = "conv = %0.12f";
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
        for (double v : floatValues()) expected.push_back(libc(format, v));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::size_t k = 0;
    for (const char* format : kFloatFormats)
        for (double v : floatValues()) ASSERT_EQ(ours(format, v), expected[k++]) << format;

    // The solver's messages go through it.
    testing::CapturingSink sink;
    sink.print("itml iter: %d of %d, conv = %0.12f\n", 25000, 60000, 0.5);
    EXPECT_EQ(sink.events.at(0), "itml iter: 25000 of 60000, conv = 0.500000000000\n");
}
#endif

}  // namespace
}  // namespace kelvara
