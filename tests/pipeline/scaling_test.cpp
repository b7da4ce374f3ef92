/*
 * Checks the pipeline's scaling steps, mostly bit for bit: the centre and scale of each feature,
 * their use on points, multiplication by a power of two, and the refusal of data out of range or
 * not finite. randomData draws seeded column-major matrices, so a failure can be repeated, and
 * centers turns one into its centre and scale. These are compared with plain formulas, std::ldexp
 * or runs at other thread counts. The last test has Octave write data and expected values to a
 * temporary file as hexadecimal bits and compares with those.
 */
#include "pipeline/scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pipeline/toolbox_octave.h"

namespace kelvara::pipeline {
namespace {

// view() points into values, so it must not outlive the Data or a resize of values. Feature j
// takes the entries from j * rows up to, not including, (j + 1) * rows.
struct Data {
    std::int64_t rows, cols;
    std::vector<double> values;  // column-major
    MatrixView view() const { return {values.data(), rows, cols}; }
};

// Feature j is drawn around j with deviation 10 * (j + 1), so column 2 has mean 2 and deviation
// 30. Features differ in both, which makes a mix-up of columns show.
Data randomData(std::int64_t rows, std::int64_t cols, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Data data{rows, cols, std::vector<double>(static_cast<std::size_t>(rows * cols))};
    for (std::int64_t j = 0; j < cols; ++j)
        for (std::int64_t i = 0; i < rows; ++i)
            data.values[i + j * rows] = (j + 1) * 10.0 * normal(generator) + j;
    return data;
}

// Both vectors are sized before the call because featureScaling gets bare pointers to them. A
// scale vector used again is reset to zeros first, so nothing of an earlier call can pass for a
// result.
std::vector<double> centers(const Data& data, bool standardize, std::vector<double>* scale) {
    std::vector<double> center(static_cast<std::size_t>(data.cols));
    scale->assign(static_cast<std::size_t>(data.cols), 0.0);
    featureScaling(data.view(), standardize, center.data(), scale->data());
    return center;
}

TEST(FeatureScaling, PowersOfTwoOfTheDataScaleTheResultExactly) {
    const Data data = randomData(57, 4, 5);
    std::vector<double> scale;
    const std::vector<double> center = centers(data, true, &scale);
    for (int e : {-1060, -1000, -300, 300, 900, 1000}) {
        Data scaled = data;
        // The squares of such data leave double: at 2^900 they are near 2^1800, over the limit of
        // 2^1024, and at 2^-1000 near 2^-2000, under the smallest subnormal 2^-1074. The scale
        // must still come out exact.
        for (double& v : scaled.values) v = std::ldexp(v, e);
        std::vector<double> scaledScale;
        const std::vector<double> scaledCenter = centers(scaled, true, &scaledScale);
        for (std::int64_t j = 0; j < data.cols; ++j) {
            // The centre is not compared at the two lowest powers. At 2^-1060 the data are
            // subnormal and ldexp has rounded them: 10 times 2^-1060 is 163840 steps of 2^-1074,
            // about 18 bits instead of 53.
            if (e > -1000) {
                EXPECT_EQ(scaledCenter[j], std::ldexp(center[j], e)) << e;
            }
            EXPECT_EQ(scaledScale[j], std::ldexp(scale[j], e)) << "2^" << e << " feature " << j;
        }
    }
}

TEST(FeatureScaling, MatchesThePlainMeanAndDeviationAndLeavesConstantsUnscaled) {
    Data data = randomData(40, 3, 9);
    // The third feature becomes constant, so its deviation is zero. The scale of 1 expected below
    // keeps a later division by it from giving NaN or infinity.
    for (std::int64_t i = 0; i < data.rows; ++i) data.values[i + 2 * data.rows] = 0.1;
    std::vector<double> scale;
    const std::vector<double> center = centers(data, true, &scale);
    for (std::int64_t j = 0; j < 2; ++j) {
        double sum = 0, squares = 0;
        for (std::int64_t i = 0; i < data.rows; ++i) sum += data.values[i + j * data.rows];
        const double mean = sum / data.rows;
        for (std::int64_t i = 0; i < data.rows; ++i)
            squares += std::pow(data.values[i + j * data.rows] - mean, 2);
        EXPECT_DOUBLE_EQ(center[j], mean);
        // The sample deviation divides by n - 1, here 39. EXPECT_DOUBLE_EQ leaves room for 4 units
        // in the last place, as these plain sums may round differently.
        EXPECT_DOUBLE_EQ(scale[j], std::sqrt(squares / (data.rows - 1)));
    }
    EXPECT_EQ(scale[2], 1.0);
    EXPECT_DOUBLE_EQ(center[2], 0.1);
    const std::vector<double> none = centers(data, false, &scale);
    for (std::int64_t j = 0; j < data.cols; ++j) EXPECT_TRUE(none[j] == 0.0 && scale[j] == 1.0);
}

TEST(StandardizePoints, TheSameBitsAtAnyThreadCount) {
    const Data data = randomData(1000, 7, 3);
    std::vector<double> scale;
    const std::vector<double> center = centers(data, true, &scale);
    std::vector<double> first;
    for (int threads : {1, 2, 4, threadCount(0)}) {
        std::vector<double> out(data.values.size());
        standardizePoints(data.view(), center.data(), scale.data(),
                          {out.data(), data.rows, data.cols}, threads, noInterruption());
        // The run on one thread comes first and becomes the reference for the others.
        if (first.empty()) first = out;
        EXPECT_EQ(0, std::memcmp(first.data(), out.data(), out.size() * sizeof(double))) << threads;
    }
    // Runs that agree could still be wrong alike, so row 5 of feature 3 is worked out directly. It
    // has to be a true division, since multiplying by 1 / scale can differ in the last bit.
    EXPECT_EQ(first[5 + 3 * data.rows], (data.values[5 + 3 * data.rows] - center[3]) / scale[3]);
}

TEST(FeatureScaling, TheSameBitsAtAnyThreadCount) {
    const Data data = randomData(1000, 7, 4);
    std::vector<double> center(7), scale(7);
    featureScaling(data.view(), true, center.data(), scale.data(), 1);
    for (int threads : {2, 4, threadCount(0)}) {
        std::vector<double> c(7), s(7);
        featureScaling(data.view(), true, c.data(), s.data(), threads);
        EXPECT_EQ(0, std::memcmp(c.data(), center.data(), 7 * sizeof(double))) << threads;
        EXPECT_EQ(0, std::memcmp(s.data(), scale.data(), 7 * sizeof(double))) << threads;
    }
}

TEST(ScaleByPowerOfTwo, GivesLdexpsBitsEverywhere) {
    // Results normal, subnormal, rounded below the normal range, vanishing,
    // overflowing; powers whose 2^e is a double and those beyond.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Some products fall on ties: -1.5 times 2^-1074 lies between one and two steps and goes to
    // the even one, -2^-1073, while 1.0 times 2^-1075 is half a step and goes to 0.
    const double values[] = {0.0,       -0.0, 1.0,     -1.5,     0x1.fffffffffffffp0,    3.0e-300,
                             -7.1e-310, tiny, 1.0e300, -1.7e308, 0x1.0000000000001p-1000};
    // At -2098, -1.7e308 becomes about 0.95 of the smallest subnormal and rounds to it, while
    // 1e300 vanishes. At 2000 the power itself overflows, yet tiny times 2^2000 is 2^926, an
    // ordinary double.
    for (int e : {-2098, -1100, -1075, -1074, -1060, -1023, -1022, -60, -1, 0, 1, 60, 1000, 1023,
                  1024, 2000}) {
        std::vector<double> in(std::begin(values), std::end(values)), out(in.size());
        scaleByPowerOfTwo(in.data(), out.data(), static_cast<std::int64_t>(in.size()), e);
        for (std::size_t k = 0; k < in.size(); ++k) {
            const double expected = std::ldexp(in[k], e);
            // Bytes are compared because 0.0 == -0.0 would hide a lost sign.
            EXPECT_EQ(0, std::memcmp(&expected, &out[k], sizeof expected))
                << in[k] << " times 2^" << e << ": " << out[k] << " against " << expected;
        }
        // Source and destination may be the same array. This overwrites the input, so it comes
        // after the loop that reads it.
        scaleByPowerOfTwo(in.data(), in.data(), static_cast<std::int64_t>(in.size()), e);
        EXPECT_EQ(0, std::memcmp(in.data(), out.data(), in.size() * sizeof(double))) << "in place";
    }
}

TEST(CheckScale, RefusesWhatNoKernelCanWorkWithAndNamesTheFeature) {
    const Data data = randomData(20, 3, 1);
    struct Case {
        const char* name;
        double factor;
        std::int64_t row;  // a row set apart, or -1
        const char* identifier;
        const char* toolboxText;
        const char* pythonText;
    } cases[] = {
        {"normal", 1.0, -1, "", "", ""},
        {"huge", 1e300, -1, "kelvara:badScale", "feature 3 of X", "feature 2 of X"},
        {"one far row", 1.0, 4, "kelvara:badScale", "feature 1 of X reaches 1e+300",
         "feature 0 of X reaches 1e+300"},
        {"tiny", 1e-170, -1, "kelvara:badScale", "'Standardize', true", "standardize=True"},
    };
    for (const Case& c : cases) {
        Data scaled = data;
        // At 1e-170 a value of 10 becomes 1e-169, whose square 1e-338 is 0 in double; the text
        // expected there points to standardising.
        for (double& v : scaled.values) v *= c.factor;
        // An index below rows lies in the first column, which is feature 1 for the toolbox and
        // feature 0 for Python.
        if (c.row >= 0) scaled.values[c.row] = 1e300;
        for (Host host : {Host::toolbox, Host::python}) {
            const Status status =
                checkScale(scaled.view(), host == Host::toolbox ? HostTerms() : pythonTerms());
            EXPECT_EQ(status.identifier(), c.identifier) << c.name;
            const char* text = host == Host::toolbox ? c.toolboxText : c.pythonText;
            // An empty text is found in any message, so for the normal case the identifier
            // decides.
            EXPECT_NE(status.message().find(text), std::string::npos)
                << c.name << ": " << status.message();
        }
    }
    Data withNaN = data;
    withNaN.values[7] = std::nan("");
    EXPECT_EQ(checkFinite(withNaN.view(), "XNEW").message(),
              "XNEW holds values that are not finite (Inf or NaN).");
    EXPECT_TRUE(checkFinite(data.view(), "X").ok());
}

// The Octave reference standardisation of the shipped Wine data: the bits
// the hosts have used until now.
TEST(FeatureScaling, TheToolboxsBitsOnTheShippedWineData) {
    const std::string octave = KELVARA_OCTAVE_CLI, source = KELVARA_SOURCE_DIR;
    if (octave.empty()) GTEST_SKIP() << "no Octave for this test";
    const std::string out = ::testing::TempDir() + "wine_scaling.txt";
    // num2hex keeps decimal rounding out of the comparison. The centres are read back first and
    // then the scales, which needs c and s to be row vectors: [c s]' is then one column in that
    // order.
    const std::string command =
        octave + " --no-gui --norc --path " + source + "/toolbox --path " + source +
        "/tests/octave/reference --eval \"D = kelvara_data('wine'); [c, s] = "
        "reference_scaling(D.X, true); "
        "f = fopen('" +
        out +
        "', 'w'); fprintf(f, '%d %d\\n', size(D.X)); fprintf(f, '%s ', "
        "cellstr(num2hex(D.X(:))){:}); fprintf(f, '\\n'); fprintf(f, '%s ', "
        "cellstr(num2hex([c s]')){:}); fclose(f);\" > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    Data data{};
    in >> data.rows >> data.cols;
    auto readHex = [&in](std::size_t count) {
        std::vector<double> values(count);
        for (double& v : values) {
            // A fresh string stays empty when the file ends early, and stoull then throws, so a
            // short file fails the test.
            std::string hex;
            in >> hex;
            const unsigned long long bits = std::stoull(hex, nullptr, 16);
            std::memcpy(&v, &bits, sizeof v);
        }
        return values;
    };
    data.values = readHex(static_cast<std::size_t>(data.rows * data.cols));
    const std::vector<double> expected = readHex(static_cast<std::size_t>(2 * data.cols));
    std::vector<double> scale;
    const std::vector<double> center = centers(data, true, &scale);
    for (std::int64_t j = 0; j < data.cols; ++j) {
        EXPECT_EQ(center[j], expected[j]) << j;
        EXPECT_EQ(scale[j], expected[data.cols + j]) << j;
    }
}

}  // namespace
}  // namespace kelvara::pipeline
