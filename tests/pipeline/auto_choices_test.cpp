#include "pipeline/auto_choices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::pipeline {
namespace {

// A shipped data set (data/*.csv): the features column-major, the classes.
struct Shipped {
    std::int64_t n = 0, d = 0;
    std::vector<double> X, y;
};

Shipped shipped(const std::string& name) {
    std::ifstream in(std::string(KELVARA_SOURCE_DIR) + "/data/" + name);
    std::string line;
    std::vector<std::vector<double>> rows;
    if (name != "digits.csv") std::getline(in, line);  // n, d and the class names
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) row.push_back(std::strtod(field.c_str(), nullptr));
        if (!row.empty()) rows.push_back(row);
    }
    Shipped data;
    data.n = static_cast<std::int64_t>(rows.size());
    data.d = static_cast<std::int64_t>(rows[0].size()) - 1;
    data.X.resize(static_cast<std::size_t>(data.n * data.d));
    for (std::int64_t i = 0; i < data.n; ++i) {
        for (std::int64_t j = 0; j < data.d; ++j) data.X[i + j * data.n] = rows[i][j];
        data.y.push_back(rows[i][data.d]);
    }
    return data;
}

Shipped twice(const Shipped& data) {
    Shipped both{2 * data.n, data.d, {}, data.y};
    both.y.insert(both.y.end(), data.y.begin(), data.y.end());
    for (std::int64_t j = 0; j < data.d; ++j)
        for (int copy = 0; copy < 2; ++copy)
            both.X.insert(both.X.end(), data.X.begin() + j * data.n,
                          data.X.begin() + (j + 1) * data.n);
    return both;
}

// The choices tests/toolbox/default_choices.m and tests/python/test_defaults.py
// pin for both hosts: the core makes the same ones, at any thread count.
TEST(DecideFromData, TheChoicesBothHostsMake) {
    const Shipped iris = shipped("iris.csv"), wine = shipped("wine_data.csv"),
                  digits = shipped("digits.csv");
    FitOptions rbf;
    rbf.bounds = std::vector<double>{0.5, 4};
    rbf.factor.sigma = 1.5;
    rbf.factor.kernel = KernelKind::rbf;
    rbf.factor.rank = 15;
    const struct {
        const char* name;
        const Shipped* data;
        FitOptions options;
        bool kernelLeft;
        double gamma;
        bool standardize;
        bool learn;
        bool discriminant;
        KernelKind kernel;
    } cases[] = {
        {"iris", &iris, {}, false, 1, false, true, false, KernelKind::linear},
        {"wine", &wine, {}, false, 0.1, true, false, true, KernelKind::linear},
        {"digits", &digits, {}, false, 0.1, false, false, false, KernelKind::linear},
        {"iris rbf", &iris, rbf, false, 0.1, false, false, false, KernelKind::rbf},
        {"wine, kernel left", &wine, {}, true, 0.1, true, false, true, KernelKind::linear},
    };
    const Shipped irisTwice = twice(iris);
    for (const auto& c : cases) {
        for (int threads : {1, 4, threadCount(0)}) {
            FitOptions options = c.options;
            options.threads = threads;
            LeftToData left;
            left.gamma = left.standardize = left.count = left.maxIters = true;
            left.kernel = c.kernelLeft;
            DataChoice choice;
            const Status status =
                decideFromData({{c.data->X.data(), c.data->n, c.data->d}, c.data->y.data()}, left,
                               options, noInterruption(), &choice);
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(options.gamma, c.gamma) << c.name << ", " << threads << " threads";
            EXPECT_EQ(options.standardize, c.standardize) << c.name;
            EXPECT_EQ(options.learn, c.learn) << c.name;
            EXPECT_EQ(choice.learnt, c.learn) << c.name;
            EXPECT_EQ(options.factor.kernel, c.kernel) << c.name;
            EXPECT_EQ(options.discriminant, c.discriminant) << c.name;
            const char* kept = c.learn          ? "learnt: "
                               : c.discriminant ? "kept the within-class discriminant metric"
                                                : "kept the starting metric";
            EXPECT_EQ(choice.reason.rfind(kept, 0), 0u) << choice.reason;
            EXPECT_EQ(options.count, 1000.0 * (c.data == &digits ? 2 : 1)) << c.name;
        }
    }
    FitOptions options;
    LeftToData left;
    left.gamma = left.standardize = left.count = left.maxIters = true;
    ASSERT_TRUE(decideFromData({{irisTwice.X.data(), irisTwice.n, irisTwice.d}, irisTwice.y.data()},
                               left, options, noInterruption())
                    .ok());
    EXPECT_EQ(options.gamma, 10);
    EXPECT_FALSE(options.standardize);
    EXPECT_EQ(options.maxIters, 3e7);
}

// The caller's own pairs are learnt from: keeping the starting metric is no
// choice then, whatever the labels' inner validation says.
TEST(DecideFromData, OwnPairsAreAlwaysLearntFrom) {
    const Shipped digits = shipped("digits.csv");
    // Rows [i j direction], 1-based, column-major.
    const std::vector<double> pairs{1, 1, 11, 11, 2, 3, 12, 13, 1, -1, 1, -1};
    FitOptions options;
    options.pairs = {pairs.data(), 4, 3};
    LeftToData left;
    left.gamma = true;
    DataChoice choice;
    ASSERT_TRUE(decideFromData({{digits.X.data(), digits.n, digits.d}, digits.y.data()}, left,
                               options, noInterruption(), &choice)
                    .ok());
    EXPECT_TRUE(options.learn && choice.learnt) << choice.reason;
    // Left to the data with drawn pairs, Digits keeps its starting metric.
    options.pairs = {nullptr, 0, 0};
    ASSERT_TRUE(decideFromData({{digits.X.data(), digits.n, digits.d}, digits.y.data()}, left,
                               options, noInterruption(), &choice)
                    .ok());
    EXPECT_FALSE(options.learn || choice.learnt) << choice.reason;
}

// Three classes apart in two features, beside eight features of noise three
// times as wide: the starting metric is far behind any learnt one.
Shipped noiseFeatures() {
    Shipped data;
    data.n = 240;
    data.d = 10;
    data.X.resize(static_cast<std::size_t>(data.n * data.d));
    std::uint64_t state = 12345;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (std::int64_t i = 0; i < data.n; ++i) {
        const int c = static_cast<int>(i % 3);
        data.y.push_back(c + 1);
        for (std::int64_t j = 0; j < data.d; ++j) {
            const double normal =
                std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform());
            data.X[i + j * data.n] =
                j < 2 ? (j == c % 2 ? 2.0 * (c > 0) : 0.0) + normal : 3 * normal;
        }
    }
    return data;
}

// A candidate the first split shows far behind is fitted no further, and the
// model says so; which fits are skipped depends on the threads' timing, the
// choice does not.
TEST(DecideFromData, HopelessCandidatesStopAfterTheFirstSplit) {
    const Shipped data = noiseFeatures();
    std::string first;
    for (int threads : {1, 4, threadCount(0)}) {
        FitOptions options;
        options.threads = threads;
        LeftToData left;
        left.gamma = left.count = left.maxIters = true;
        DataChoice choice;
        ASSERT_TRUE(decideFromData({{data.X.data(), data.n, data.d}, data.y.data()}, left, options,
                                   noInterruption(), &choice)
                        .ok());
        EXPECT_NE(choice.reason.find("without learning on the first split"), std::string::npos)
            << choice.reason;
        EXPECT_NE(choice.reason.find("left after the first split, far behind: the starting metric"),
                  std::string::npos)
            << choice.reason;
        if (first.empty()) first = choice.reason;
        EXPECT_EQ(choice.reason, first) << threads << " threads";
    }
}

// Fires at its `firesAt`-th poll (never when 0), counting them all.
class CountedInterruption final : public Interruption {
public:
    explicit CountedInterruption(long firesAt) : firesAt_(firesAt) {}
    bool poll() override { return ++polls == firesAt_; }
    long polls = 0;

private:
    long firesAt_;
};

// The inner fits poll the host from within their projections, not only
// between fits: an interrupt ends a long search, at any thread count.
TEST(DecideFromData, AnInterruptEndsTheInnerFits) {
    const Shipped wine = shipped("wine_data.csv");
    const FitInput input{{wine.X.data(), wine.n, wine.d}, wine.y.data()};
    LeftToData left;
    left.gamma = true;
    FitOptions options;
    options.standardize = true;
    options.threads = 1;
    CountedInterruption counted(0);
    ASSERT_TRUE(decideFromData(input, left, options, counted).ok());
    // Thirty-six fits, polled between them and many times within each.
    EXPECT_GT(counted.polls, 100);
    for (int threads : {1, 4}) {
        options.threads = threads;
        CountedInterruption firing(20);
        const Status status = decideFromData(input, left, options, firing);
        EXPECT_EQ(status.identifier(), "kelvara:interrupted") << threads;
        // No fit starts after it: at most the between-fits polls follow.
        EXPECT_LE(firing.polls, 20 + 36) << threads;
    }
}

}  // namespace
}  // namespace kelvara::pipeline
