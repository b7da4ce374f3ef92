// The search gives what the Octave reference search (reference_nearest) gives on
// a few small cases, indices and distances to the bit, and refuses what it
// refuses with the same text; the distances between two sets are those of
// tests/support/pair_distances_reference.m, the toolbox's former distances.
// Skipped where Octave is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/neighbours.h"
#include "pipeline/pair_distances.h"
#include "tests/pipeline/neighbour_fixtures.h"
#include "tests/pipeline/toolbox_octave.h"

namespace kelvara::pipeline {
namespace {

using testing::Matrix;
using testing::SearchResult;

namespace fs = std::filesystem;

// Seventeen significant digits bring a double back exactly from text, so Octave works on the same
// bits. The longest such number, like -1.7976931348623157e+308, has 24 characters and fits the
// buffer with its space and terminator.
void writeMatrix(const fs::path& file, const Matrix& M) {
    std::ofstream out(file);
    for (std::int64_t i = 0; i < M.rows; ++i) {
        for (std::int64_t j = 0; j < M.cols; ++j) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g ", M(i, j));
            out << text;
        }
        out << "\n";
    }
}

// An Octave column of 1-based indices (0 for none), [] when empty.
std::string octaveIndices(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    // {4, -1} gives [5;0;], which Octave reads as a column of two.
    for (std::int64_t v : values) text += std::to_string(v + 1) + ";";
    return text + "]";
}

// One search: for each row of T, the k nearest rows of A. exclude has one entry per row of T, and
// where among is given that entry is a position in among, not a row number of A.
struct ToolboxCase {
    Matrix A;
    Matrix T;
    std::int64_t k;
    std::vector<std::int64_t> among;    // 0-based; empty for all rows
    std::vector<std::int64_t> exclude;  // 0-based, -1 for none; empty for no exclusion
};

// The digits run from the most significant, as num2hex writes them: 3ff0000000000000 gives 1.0. An
// empty string makes stoull throw, so output that ends early cannot pass for zeros.
double fromHex(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Runs `body` in Octave with the reference forms on the path, with A and T loaded
// and f open on the output file; the output's text after it (an error's
// message where the body failed).
std::string runOctave(const Matrix& A, const Matrix& T, const std::string& body,
                      const fs::path& dir) {
    writeMatrix(dir / "A.txt", A);
    writeMatrix(dir / "T.txt", T);
    const std::string load = "load('-ascii', '" + dir.string() + "/";
    // The try block turns an error in body into text in out.txt and lets Octave end normally.
    // fclose stands after it, so the file is complete on both paths before it is read below.
    const std::string script = "addpath('" KELVARA_REFERENCE_DIR
                               "');"
                               "addpath('" KELVARA_SOURCE_DIR "/tests/support');" +
                               ("A = " + load + "A.txt');") + ("T = " + load + "T.txt');") +
                               ("f = fopen('" + dir.string() + "/out.txt', 'w');") + "try;" + body +
                               "catch err;"
                               "  fprintf(f, '%s\\n', err.message);"
                               "end;"
                               "fclose(f);";
    const std::string command = std::string(KELVARA_OCTAVE_CLI) +
                                " --no-gui --norc --no-history --no-window-system --eval \"" +
                                script + "\" > " + (dir / "log.txt").string() + " 2>&1";
    // A refusal inside body does not lead here; a failed load of A or T, which stands before the
    // try block, does. What Octave printed went to log.txt and is shown with the failure.
    if (std::system(command.c_str()) != 0) {
        std::ifstream log(dir / "log.txt");
        std::stringstream text;
        text << log.rdbuf();
        ADD_FAILURE() << "Octave failed: " << text.str();
        return "";
    }
    std::ifstream in(dir / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// reference_nearest in Octave: the indices (0-based) and the distances' bits
// after a line "ok", or the error's message.
std::string runToolbox(const ToolboxCase& c, const fs::path& dir, SearchResult& out) {
    // The 'f' is the name that comes back in front of an error's text. Indices are printed less
    // one, to be 0-based, and distances as hexadecimal bits, so that no decimal rounding comes
    // between the two searches.
    const std::string body = "among = " + octaveIndices(c.among) + ";" +
                             ("exclude = " + octaveIndices(c.exclude) + ";") +
                             "[idx, d2] = reference_nearest('f', A, T, " + std::to_string(c.k) +
                             ", exclude, false, [], among);"
                             "fprintf(f, 'ok\\n');"
                             "for e = 1:numel(idx);"
                             "  fprintf(f, '%d %s\\n', idx(e) - 1, num2hex(d2(e)));"
                             "end;";
    std::istringstream in(runOctave(c.A, c.T, body, dir));
    std::string first;
    std::getline(in, first);
    if (first != "ok") return first;
    // The sizes the caller gave out decide how many pairs are read. They are stored in the order
    // Octave lists them, down the columns of idx.
    for (std::size_t e = 0; e < out.indices.size(); ++e) {
        std::string hex;
        in >> out.indices[e] >> hex;
        out.squared[e] = fromHex(hex);
    }
    return first;
}

Matrix integerPoints(std::int64_t rows, std::int64_t cols, double offset, double scale,
                     std::mt19937_64& gen) {
    Matrix M(rows, cols);
    // Each coordinate is offset - scale, offset or offset + scale. Three columns allow just 27
    // different points, so 200 rows must repeat and equal distances abound, which tests the order
    // of ties. The cast comes before the subtraction because 0 - 1 would wrap in unsigned
    // arithmetic.
    for (double& x : M.values) x = (static_cast<double>(gen() % 3) - 1.0) * scale + offset;
    return M;
}

class ToolboxSearch : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KELVARA_OCTAVE_CLI).empty() || !fs::exists(KELVARA_OCTAVE_CLI))
            GTEST_SKIP() << "octave-cli is not installed";
        // The random suffix keeps test processes running at the same time from sharing A.txt,
        // T.txt and out.txt.
        dir_ = fs::temp_directory_path() /
               ("kelvara_toolbox_search_" + std::to_string(std::random_device()()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp; dir_ is then still empty and there is nothing
        // to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(ToolboxSearch, TheSameIndicesAndDistancesToTheBit) {
    std::mt19937_64 gen(21);
    std::vector<ToolboxCase> cases;
    cases.push_back({integerPoints(200, 3, 0, 1, gen), integerPoints(30, 3, 0, 1, gen), 5, {}, {}});
    // At 1.6e9 a coordinate's square is 2.56e18, far above 2^53 (about 9.0e15), so distances built
    // from squared norms would lose the small differences. Subtracting the coordinates first is
    // exact.
    cases.push_back(
        {integerPoints(150, 2, 1.6e9, 1, gen), integerPoints(20, 2, 1.6e9, 1, gen), 3, {}, {}});
    Matrix normal(120, 6);
    std::normal_distribution<double> value;
    for (double& x : normal.values) x = value(gen) / 7.0;
    std::vector<std::int64_t> among, exclude(120, -1);
    for (std::int64_t j = 0; j < 120; ++j)
        if (j % 4 != 1) {
            // Keeps row j from finding itself. The position is taken before the push: row 0 gets
            // 0, row 1 is not in among and keeps -1, row 2 gets 1.
            exclude[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(among.size());
            among.push_back(j);
        }
    cases.push_back({normal, normal, 4, among, exclude});
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const ToolboxCase& tc = cases[c];
        SearchResult toolbox(tc.T.rows, tc.k);
        ASSERT_EQ(runToolbox(tc, dir_, toolbox), "ok") << "case " << c;
        NeighbourSearch options;
        options.k = tc.k;
        if (!tc.among.empty()) {
            options.among = tc.among.data();
            options.amongCount = static_cast<std::int64_t>(tc.among.size());
        }
        if (!tc.exclude.empty()) options.exclude = tc.exclude.data();
        SearchResult ours(tc.T.rows, tc.k);
        ASSERT_TRUE(findNearest(tc.A.view(), tc.T.view(), options, ours.indexView(),
                                ours.squaredView(), noInterruption())
                        .ok());
        EXPECT_EQ(ours, toolbox) << "case " << c;
    }
}

TEST_F(ToolboxSearch, TheSameRefusalOfCoordinatesBeyondTheRange) {
    // The square of 1e200 would be 1e400, beyond the largest double.
    const ToolboxCase c{Matrix{3, 2, {1e200, 0, 1, 0, 0, 0}}, Matrix{1, 2, {0, 0}}, 1, {}, {}};
    SearchResult toolbox(1, 1);
    const std::string message = runToolbox(c, dir_, toolbox);
    SearchResult ours(1, 1);
    NeighbourSearch options;
    const Status s = findNearest(c.A.view(), c.T.view(), options, ours.indexView(),
                                 ours.squaredView(), noInterruption());
    EXPECT_EQ(s.identifier(), "kelvara:badData");
    // The reference puts its caller's name, here f, before the text, while the Status message
    // comes without one.
    EXPECT_EQ("f: " + s.message(), message);
}

TEST_F(ToolboxSearch, TheSameDistancesBetweenTwoSetsAlsoWhereTheirSquaresLeaveDouble) {
    std::mt19937_64 gen(22);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    Matrix A(37, 5), B(23, 5);
    for (double& x : A.values) x = value(gen) * 1e3;
    for (double& x : B.values) x = value(gen);
    // At 2^600 the squares reach about 2^1200 and overflow, at 2^-600 they vanish, though the
    // distances themselves are ordinary doubles.
    for (int e : {0, -600, 600}) {
        Matrix As = A, Bs = B;
        for (double& x : As.values) x = std::ldexp(x, e);
        for (double& x : Bs.values) x = std::ldexp(x, e);
        const std::string text = runOctave(As, Bs,
                                           "D = pair_distances_reference(A, T, Inf);"
                                           "h = num2hex(D(:));"
                                           "for e = 1:rows(h); fprintf(f, '%s\\n', h(e, :)); end;",
                                           dir_);
        std::istringstream in(text);
        Matrix toolbox(A.rows, B.rows);
        // D(:) lists the distances column by column, and they fill the flat storage in that order,
        // the one in which ours is compared with it.
        for (double& x : toolbox.values) {
            std::string hex;
            in >> hex;
            x = fromHex(hex);
        }
        Matrix ours(A.rows, B.rows);
        ASSERT_TRUE(
            pairDistances(As.view(), Bs.view(), ours.mutableView(), 0, noInterruption()).ok());
        EXPECT_EQ(std::memcmp(ours.values.data(), toolbox.values.data(), ours.values.size() * 8), 0)
            << "scale 2^" << e;
    }
}

}  // namespace
}  // namespace kelvara::pipeline
