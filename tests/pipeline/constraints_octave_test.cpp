// The pipeline's constraints against kelvara_constraints and kelvara_fit's own
// pairs in Octave, which run them through kelvara_core, bit for bit: the same
// tables and bounds, or the same refusals with the toolbox's checks before
// them, on a table of cases (the shipped data sets, unlabelled points, copies
// of points, seeds of every kind, the toolbox's own factor). Skipped where
// octave-cli is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/constraints.h"
#include "tests/pipeline/toolbox_octave.h"

namespace kelvara::pipeline {
namespace {

namespace fs = std::filesystem;
// NaN plays two parts here: the label of an unlabelled point, and a bound that is not given.
const double kNaN = std::nan("");

// Column-major: entry (i, j) sits at data[i + j * rows]. The helpers build it with braces as
// {rows, cols, data}, so the order of the fields matters.
struct Matrix {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> data;

    // The views borrow data's buffer, so the Matrix has to outlive them.
    MatrixView view() const { return {data.data(), rows, cols}; }
    MutableMatrixView mutableView() { return {data.data(), rows, cols}; }
};

Matrix zeros(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, std::vector<double>(static_cast<std::size_t>(rows * cols), 0.0)};
}

// Takes values written row after row and stores them by columns: in a 2-by-3 matrix byRow[1], row
// 0 and column 1, lands in data[2].
Matrix fromRows(std::int64_t rows, std::int64_t cols, const std::vector<double>& byRow) {
    Matrix m = zeros(rows, cols);
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < cols; ++j) m.data[i + j * rows] = byRow[i * cols + j];
    return m;
}

Matrix column(const std::vector<double>& values) {
    return {static_cast<std::int64_t>(values.size()), 1, values};
}

// Binary doubles: [rows cols], then the values column by column.
void writeMatrix(const fs::path& file, const Matrix& m) {
    std::ofstream out(file, std::ios::binary);
    const double size[2] = {static_cast<double>(m.rows), static_cast<double>(m.cols)};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(m.data.data()),
              static_cast<std::streamsize>(m.data.size() * sizeof(double)));
}

Matrix readMatrix(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A failed read stores nothing, so a missing file comes back as a 0-by-0 matrix and not as an
    // error.
    double size[2] = {0, 0};
    in.read(reinterpret_cast<char*>(size), sizeof size);
    Matrix m = zeros(static_cast<std::int64_t>(size[0]), static_cast<std::int64_t>(size[1]));
    in.read(reinterpret_cast<char*>(m.data.data()),
            static_cast<std::streamsize>(m.data.size() * sizeof(double)));
    return m;
}

// The values go into setup.bin as numbers, so renumbering them changes the file's meaning for its
// reader.
enum class Kind { constraints = 1, fitWithPairs = 2 };
enum Dataset { files = 0, iris = 1, wine = 2, digits = 3 };
// Bits to be joined with |: a case that drops labels and appends copies carries 1 | 2 = 3.
enum Changes { unlabelSome = 1, appendCopies = 2 };

struct Case {
    std::string name;
    Kind kind = Kind::constraints;
    double count = 100, seed = 1;
    double percentiles[2] = {5, 95};
    // NaN in the first place means no bounds are given. The second is not looked at for this, so a
    // case sets both or neither.
    double bounds[2] = {kNaN, kNaN};
    bool usePoints = false;
    int dataset = files, rbf = 0, rank = 100, changes = 0;
    Matrix y, G, X, P;
};

Case named(const char* name) {
    Case c;
    c.name = name;
    return c;
}

// The toolbox's example of kelvara_constraints' tests.
Matrix exampleLabels() {
    return column({1, 1, 1, 2, 2, 2, 3, 3, kNaN, 3});
}
Matrix exampleFactor() {
    return fromRows(10, 2,
                    {0, 0, 0.2, 0, 0, 0.3, 2, 2, 2.1, 2, 2, 2.4, -2, 1, -2.2, 1.1, 9, 9, -2, 1.3});
}

Matrix scaled(Matrix m, double factor) {
    for (double& v : m.data) v *= factor;
    return m;
}

// Points 11..14 copy points 1..4; `nudge` moves each row of the copy a little.
Matrix withCopies(const Matrix& m, double nudge) {
    // The shift grows with the row, originals included. At a nudge of 1e-12 row 1 moves by 1e-12
    // and its copy, row 11, by 1.1e-11, so the two differ; at 0 they stay equal bit for bit.
    Matrix c = zeros(m.rows + 4, m.cols);
    for (std::int64_t i = 0; i < c.rows; ++i)
        for (std::int64_t j = 0; j < m.cols; ++j)
            c.data[i + j * c.rows] = m.data[(i < m.rows ? i : i - m.rows) + j * m.rows] +
                                     nudge * static_cast<double>(i + 1);
    return c;
}

// A case's position in this list names its folder, so writing and comparing must walk the same
// list in the same order.
std::vector<Case> cases() {
    std::vector<Case> all;
    const auto add = [&](Case c) { all.push_back(std::move(c)); };
    // Zero, negative, fractional, beyond 2^31 and beyond 2^53: seeds that take different ways
    // through the reduction to a generator state.
    for (double seed : {1.0, 0.0, -7.0, 2.5, 1099511627779.0, 1e20, 1e300})
        for (double count : {1.0, 8.0, 180.0}) {
            Case c = named("example");
            c.count = count;
            c.seed = seed;
            c.y = exampleLabels();
            c.G = exampleFactor();
            add(c);
        }
    const Matrix yCopies = column({1, 1, 1, 2, 2, 2, 3, 3, kNaN, 3, 1, 1, 1, 2});
    for (double seed : {1.0, 7.0, 1099511627776.0, -3.5})
        for (double count : {3.0, 200.0}) {
            Case c = named("copies in G");
            c.count = count;
            c.seed = seed;
            c.y = yCopies;
            c.G = withCopies(exampleFactor(), 0);
            add(c);
            // The same case again with the copies moved. X must take the exact copies before G is
            // overwritten with nudged ones; after that the points alone show that 1 and 11 are one
            // point.
            c.name = "copies in the points";
            c.X = c.G;
            c.G = withCopies(exampleFactor(), 1e-12);
            c.usePoints = true;
            add(c);
        }
    {
        Case c = named("given bounds");
        c.y = exampleLabels();
        c.G = exampleFactor();
        c.bounds[0] = 0.5;
        c.bounds[1] = 4;
        add(c);
    }
    // The shipped data sets and the toolbox's own factor of them.
    const struct {
        const char* name;
        // The third row below, for example, reads: iris, no changes, rbf on, rank 30, then 500
        // pairs from seed 3 with percentiles 10 and 90.
        int dataset, changes, rbf, rank;
        // low and high need not be in order: the wine row gives 95 and 5, and the last row gives
        // 50 twice.
        double count, seed, low, high;
        bool usePoints;
    } onData[] = {
        {"iris, unlabelled points and copies", iris, unlabelSome | appendCopies, 0, 100, 2000, 1, 5,
         95, true},
        {"iris, unlabelled points and copies", iris, unlabelSome | appendCopies, 0, 100, 2000,
         9007199254740994.0, 5, 95, false},
        {"iris, rbf", iris, 0, 1, 30, 500, 3, 10, 90, false},
        {"wine, batches of 2^20 tries", wine, 0, 0, 100, 1e6, 11, 95, 5, false},
        {"digits", digits, 0, 0, 100, 2000, -1, 0, 100, true},
        {"digits, rbf, unlabelled points", digits, unlabelSome, 1, 40, 2000, -1, 50, 50, false},
    };
    for (const auto& d : onData) {
        // y, G and X stay empty here; the matrices in use come back from the Octave run.
        Case c = named(d.name);
        c.dataset = d.dataset;
        c.changes = d.changes;
        c.rbf = d.rbf;
        c.rank = d.rank;
        c.count = d.count;
        c.seed = d.seed;
        c.percentiles[0] = d.low;
        c.percentiles[1] = d.high;
        c.usePoints = d.usePoints;
        add(c);
    }
    Matrix few = zeros(300, 2);
    for (double& v : few.data) v = 1;
    // Point 7 becomes (2, 2) among 299 copies of (1, 1), so a valid pair must contain it. That is
    // 598 of 90000 picks, about one in 150: 50 pairs take some 7500 tries, 50000 some 7.5 million.
    few.data[6] = few.data[6 + 300] = 2;
    for (double count : {50.0, 5e4}) {
        Case c = named("copies of two points");
        c.count = count;
        c.y = column(std::vector<double>(300, 1.0));
        c.G = few;
        add(c);
    }
    // Starts from the valid example and lets change spoil it, so the refusal can be traced to that
    // change.
    const auto refusal = [&](const char* name, auto change) {
        Case c = named(name);
        c.y = exampleLabels();
        c.G = exampleFactor();
        change(c);
        add(c);
    };
    // Coordinates near 2e200 square to about 4e400, beyond the largest double of about 1.8e308.
    refusal("overflow", [](Case& c) { c.G = scaled(c.G, 1e200); });
    // Differences near 1e-170 square to about 1e-340, below the smallest positive double, so rows
    // that differ get distance 0.
    refusal("underflow", [](Case& c) { c.G = scaled(c.G, 1e-170); });
    refusal("Count too large", [](Case& c) { c.count = 1e9; });
    refusal("Count fractional", [](Case& c) { c.count = 2.5; });
    refusal("Seed Inf", [](Case& c) { c.seed = INFINITY; });
    refusal("Percentiles", [](Case& c) { c.percentiles[1] = 101; });
    refusal("Bounds", [](Case& c) { c.bounds[0] = 0, c.bounds[1] = 1; });
    refusal("one point", [](Case& c) {
        c.y = column({1, 2});
        c.G = fromRows(2, 2, {1, 1, 1, 1});
    });

    // Own pairs through kelvara_fit: the linear factor of X, of rank 1 where
    // it gives points 3 and 4 one row.
    const auto own = [&](const char* name, Matrix P, auto change) {
        Case c = named(name);
        c.kind = Kind::fitWithPairs;
        c.X = exampleFactor();
        // No point has a label, which leaves P as the case's one statement about pairs.
        c.y = column(std::vector<double>(10, kNaN));
        c.rank = 2;
        c.P = std::move(P);
        change(c);
        add(c);
    };
    const auto none = [](Case&) {};
    own("own pairs", fromRows(3, 3, {1, 4, -1, 2, 3, 1, 10, 7, 1}), none);
    own("own pairs with bounds", fromRows(2, 4, {1, 4, -1, 2.5, 2, 3, 1, 0.1}), none);
    own("own pairs, given bounds", fromRows(2, 3, {1, 4, -1, 2, 3, 1}), [](Case& c) {
        c.bounds[0] = 0.5;
        c.bounds[1] = 4;
    });
    own("own pairs, two columns", fromRows(1, 2, {1, 2}), none);
    own("own pairs, a point beyond X", fromRows(2, 3, {1, 2, 1, 3, 11, 1}), none);
    own("own pairs, a fractional point", fromRows(2, 3, {1, 2, 1, 3, 1.5, 1}), none);
    own("own pairs, direction 0", fromRows(2, 3, {1, 2, 1, 1, 3, 0}), none);
    own("own pairs, a NaN bound", fromRows(2, 4, {1, 2, 1, 1, 1, 3, -1, kNaN}), none);
    // Entries 2 and 12 are the two coordinates of point 3 in a 10-row matrix. At (0, 0) it equals
    // point 1, its partner in the second pair.
    own("own pairs, copies of a point", fromRows(2, 3, {1, 2, 1, 3, 1, -1}),
        [](Case& c) { c.X.data[2] = 0, c.X.data[12] = 0; });
    // Points 3 and 4 are (0, 1) and (0, -1), so they pass the comparison of rows of X, and the
    // refusal is left to checkOwnPairRows.
    own("own pairs, one row of the factor", fromRows(2, 3, {1, 2, -1, 3, 4, -1}), [](Case& c) {
        c.X = fromRows(4, 2, {-2, 0, 2, 0, 0, 1, 0, -1});
        c.y = column(std::vector<double>(4, kNaN));
        c.rank = 1;
    });
    return all;
}

void writeCase(const fs::path& folder, const Case& c) {
    fs::create_directories(folder);
    // Twelve numbers known by position alone: the reader must take them in this same order.
    writeMatrix(folder / "setup.bin",
                column({static_cast<double>(c.kind), c.count, c.seed, c.percentiles[0],
                        c.percentiles[1], c.bounds[0], c.bounds[1], c.usePoints ? 1.0 : 0.0,
                        static_cast<double>(c.dataset), static_cast<double>(c.rbf),
                        static_cast<double>(c.rank), static_cast<double>(c.changes)}));
    // A data set is named by its number in setup.bin, so no matrices are written for it.
    if (c.dataset != files) return;
    writeMatrix(folder / "y.bin", c.y);
    if (c.G.rows > 0) writeMatrix(folder / "G.bin", c.G);
    if (c.X.rows > 0) writeMatrix(folder / "X.bin", c.X);
    if (c.P.rows > 0) writeMatrix(folder / "P.bin", c.P);
}

// The pipeline's outcome: the table and bounds, or the refusal.
struct Outcome {
    // C and bounds mean something only while status is ok; after a refusal they may be empty or
    // half filled.
    Status status = Status::done();
    Matrix C;
    double bounds[2] = {0, 0};
};

// Runs the checks in a fixed order and stops at the first refusal. The order matters, because a
// case with two faults must report the same one as the toolbox.
Outcome drawn(const Case& c, const Matrix& y, const Matrix& G, const Matrix& X) {
    Outcome o;
    const double* given = std::isnan(c.bounds[0]) ? nullptr : c.bounds;
    o.status = checkPercentiles(c.percentiles, 2);
    if (o.status.ok() && given) o.status = checkBounds(given, 2);
    if (o.status.ok()) o.status = checkCount(c.count, "Count");
    if (o.status.ok()) o.status = checkSeed(c.seed);
    // Leaves before the table is made: a Count of 1e9 would ask for 32 GB, and 2.5 would be cut to
    // 2 rows.
    if (!o.status.ok()) return o;
    o.C = zeros(static_cast<std::int64_t>(c.count), 4);
    // A view with 0 rows tells drawPairs that there are no points, so copies are judged by G
    // alone.
    const PairSource source{y.data.data(), G.view(),
                            c.usePoints ? X.view() : MatrixView{nullptr, 0, 0}};
    o.status = drawPairs(source, o.C.rows, c.seed, o.C.mutableView(), 0, noInterruption());
    if (o.status.ok())
        o.status = fillBounds(o.C.mutableView(), G.view(), c.percentiles, given, o.bounds, 0,
                              noInterruption());
    return o;
}

Outcome ownPairs(const Case& c, const Matrix& G, const Matrix& X) {
    Outcome o;
    const double* given = std::isnan(c.bounds[0]) ? nullptr : c.bounds;
    o.C = zeros(c.P.rows, 4);
    // Fills C from P while comparing points in X. It has to come first, as the two steps after it
    // read C.
    o.status = checkOwnPairs(c.P.view(), X.view(), o.C.mutableView());
    if (o.status.ok()) o.status = checkOwnPairRows(o.C.view(), G.view());
    if (o.status.ok())
        o.status = fillBounds(o.C.mutableView(), G.view(), c.percentiles, given, o.bounds, 0,
                              noInterruption());
    return o;
}

// Compares bytes, so equal NaNs match and 0 differs from -0. The shapes are compared first, which
// keeps memcmp within both buffers.
bool sameBits(const Matrix& a, const Matrix& b) {
    return a.rows == b.rows && a.cols == b.cols &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(double)) == 0;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Octave is started once for the whole suite, which then compares the folders it left behind.
class ConstraintsAgainstOctave : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The toolbox's functions run the pipeline through the Octave module,
        // which a sanitized build does not make.
        const std::string octave = KELVARA_OCTAVE_CLI;
        // Returning here leaves cases_ and folder_ empty; the test reads the first as a reason to
        // skip, the teardown the second as nothing to delete.
        if (octave.empty() || !fs::exists(octave) ||
            !fs::exists(fs::path(KELVARA_OCTAVE_DIR) / "kelvara_core.mex"))
            return;
        // The process id keeps test runs at the same time out of each other's folders.
        folder_ = fs::temp_directory_path() /
                  ("kelvara_constraints_" + std::to_string(static_cast<long long>(getpid())));
        fs::remove_all(folder_);
        cases_ = cases();
        for (std::size_t k = 0; k < cases_.size(); ++k) {
            char name[32];
            // The test builds this name again with the same format, so the two must change
            // together.
            std::snprintf(name, sizeof name, "case_%03zu", k);
            writeCase(folder_ / name, cases_[k]);
        }
        // The module's folder first, before the toolbox's help file of the same name.
        const std::string command =
            octave + " --no-gui --norc --no-history --no-window-system --path '" +
            KELVARA_OCTAVE_DIR + "' --path '" + KELVARA_SOURCE_DIR + "/toolbox' --path '" +
            KELVARA_SOURCE_DIR + "/tests/pipeline' --eval \"constraints_cases('" +
            folder_.string() + "')\" > '" + (folder_ / "octave.log").string() + "' 2>&1";
        // A nonzero exit leaves ran_ false, and the test then shows the log, which also holds the
        // error stream.
        ran_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    static inline fs::path folder_;
    static inline std::vector<Case> cases_;
    static inline bool ran_ = false;
};

TEST_F(ConstraintsAgainstOctave, TheSameTablesBoundsAndRefusals) {
    if (cases_.empty()) GTEST_SKIP() << "octave-cli or the Octave module is not here";
    ASSERT_TRUE(ran_) << readText(folder_ / "octave.log");
    int compared = 0;
    for (std::size_t k = 0; k < cases_.size(); ++k) {
        const Case& c = cases_[k];
        char name[32];
        std::snprintf(name, sizeof name, "case_%03zu", k);
        const fs::path d = folder_ / name;
        SCOPED_TRACE(c.name + " (" + name + ", seed " + std::to_string(c.seed) + ", count " +
                     std::to_string(c.count) + ")");
        // The inputs are read back from what Octave used and not rebuilt here, so a difference in
        // the result cannot come from another factor or data set.
        const Matrix y = readMatrix(d / "y_used.bin"), G = readMatrix(d / "G_used.bin"),
                     X = readMatrix(d / "X_used.bin");
        const bool fit = c.kind == Kind::fitWithPairs;
        const Outcome o = fit ? ownPairs(c, G, X) : drawn(c, y, G, X);
        // The presence of error.txt decides what is expected: the identifier, a line break, then
        // the function's name and the message.
        if (fs::exists(d / "error.txt")) {
            const std::string expected = readText(d / "error.txt");
            const std::string function = fit ? "kelvara_fit: " : "kelvara_constraints: ";
            EXPECT_EQ(o.status.identifier() + "\n" + function + o.status.message(), expected);
        } else {
            // An ASSERT, since without a table there is nothing to compare; it ends the test and
            // leaves the later cases unchecked.
            ASSERT_TRUE(o.status.ok()) << o.status.message();
            EXPECT_TRUE(sameBits(o.C, readMatrix(d / "C.bin")));
            // For own pairs the bounds are compared only through the fourth column of C.
            if (!fit) {
                // [l u], for a single pair too.
                const Matrix bounds = readMatrix(d / "bounds.bin");
                ASSERT_EQ(bounds.rows, 1);
                ASSERT_EQ(bounds.cols, 2);
                EXPECT_TRUE(sameBits(bounds, Matrix{1, 2, {o.bounds[0], o.bounds[1]}}));
            }
        }
        ++compared;
    }
    // The list holds 21 + 16 + 1 + 6 + 2 + 8 + 10 = 64 cases, so this fails if a good part of it
    // is lost.
    EXPECT_GE(compared, 60);
}

}  // namespace
}  // namespace kelvara::pipeline
