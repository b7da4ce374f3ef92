// The core against the golden problems that the independent oracle
// (itml_oracle.py) computed: every output bit and every console line, on each
// kernel path this processor runs.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kernels/kernel_dispatch.h"
#include "kernels/matrix_products.h"
#include "solver/projection_solver.h"

namespace kelvara {
namespace {

// Values are stored by column: element (i, j) is values[i + j * rows], since readGolden appends
// one column after another.
struct Array {
    std::int32_t rows = 0, cols = 0;
    std::vector<double> values;
};

struct Golden {
    std::map<std::string, Array> arrays;
    std::vector<std::string> events;  // messages, and "<refresh>" for each refresh
};

// Takes the bit pattern, not a decimal number: "3ff0000000000000" gives 1.0. Copying the bits
// keeps the sign of zero and the payload of a NaN.
double fromBits(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The reverse of fromBits, for failure messages: 16 zero-padded hex digits, and the 17th char
// holds the terminator.
std::string bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

// The format is described at the top of itml_oracle.py.
Golden readGolden(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    Golden golden;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "refresh") {
            // The same marker that RecordingSink::refresh stores, so refreshes and messages can be
            // compared in one ordered list.
            golden.events.emplace_back("<refresh>");
            continue;
        }
        if (line.compare(0, 5, "text ") == 0) {
            // getline has dropped the newline, so it is put back to match text written with its
            // line end.
            golden.events.push_back(line.substr(5) + "\n");
            continue;
        }
        // Whatever is left must be an array header, followed by one line per column. "X 3 2" is
        // followed by two lines of three hex values each.
        std::istringstream header(line);
        std::string name;
        Array array;
        if (!(header >> name >> array.rows >> array.cols))
            throw std::runtime_error(path + ": bad line: " + line);
        for (std::int32_t j = 0; j < array.cols; ++j) {
            if (!std::getline(in, line))
                throw std::runtime_error(path + ": " + name + " cut short");
            std::istringstream column(line);
            std::string hex;
            for (std::int32_t i = 0; i < array.rows; ++i) {
                if (!(column >> hex)) throw std::runtime_error(path + ": short column in " + name);
                array.values.push_back(fromBits(hex));
            }
        }
        // An array whose name occurs twice replaces the earlier one.
        golden.arrays[name] = array;
    }
    return golden;
}

class RecordingSink final : public ProgressSink {
public:
    // The text is copied into a string, so the caller may reuse its buffer for the next message.
    void write(const char* text) override { events.emplace_back(text); }
    void refresh() override { events.emplace_back("<refresh>"); }
    std::vector<std::string> events;
};

// Forces a kernel path while alive and puts the previous one back.
class PathChoice {
public:
    // previous_ is initialised before the body runs, so it holds the path from before the switch.
    explicit PathChoice(KernelPath path) : previous_(activeKernelPath()) { selectKernelPath(path); }
    ~PathChoice() { selectKernelPath(previous_); }

private:
    KernelPath previous_;
};

// The module's conversion of maxIters, for the in-range values the problems use.
std::int32_t towardZero(double x) {
    // Both bounds are exclusive because the cast drops the fraction: 2147483647.5 becomes
    // 2147483647, which still fits. Written as a negated test so that NaN, which fails every
    // comparison, is refused too.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        throw std::runtime_error("maxIters out of the 32-bit range");
    return static_cast<std::int32_t>(x);
}

::testing::AssertionResult sameBits(const char* what, const std::vector<double>& got,
                                    const std::vector<double>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << what << ": " << got.size() << " values, golden has " << want.size();
    // Bytes are compared, not values: +0.0 and -0.0 differ, while NaNs with equal bits match. The
    // counter is stepped only on a mismatch, so `first` is set once, at the earliest one.
    std::size_t differing = 0, first = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
        if (std::memcmp(&got[k], &want[k], sizeof(double)) != 0 && differing++ == 0) first = k;
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << ": " << differing << " of " << got.size() << " values differ; first at "
           << first << ": " << bitsOf(got[first]) << " (" << got[first] << "), golden "
           << bitsOf(want[first]) << " (" << want[first] << ")";
}

// Each name is both the stem of a .golden file and the start of a test name, so it keeps to
// letters, digits and underscores.
const char* const kProblems[] = {
    "converging", "single_constraint", "iteration_limit",
    "large_rank", "satisfied",         "truncated_inputs",
};
const KernelPath kPaths[] = {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2,
                             KernelPath::avx512};

// One test for each pair of problem and path: 6 problems on 4 paths make 24.
class GoldenProblem : public ::testing::TestWithParam<std::tuple<const char*, KernelPath>> {};

TEST_P(GoldenProblem, CoreGivesTheOraclesBitsAndText) {
    const auto [problem, path] = GetParam();
    if (!kernelPathSupported(path))
        GTEST_SKIP() << kernelPathName(path) << " is not supported by this processor";
    const Golden golden = readGolden(std::string(KELVARA_GOLDEN_DIR) + "/" + problem + ".golden");
    const Array& table = golden.arrays.at("table");
    const Array& G = golden.arrays.at("G");
    // X is used only for its row count, which must be that of G.
    const std::int32_t n = golden.arrays.at("X").rows;
    const std::int32_t r = G.cols;
    const std::int32_t c = table.rows;
    const SolverParameters params{golden.arrays.at("thresh").values[0],
                                  golden.arrays.at("gamma").values[0],
                                  towardZero(golden.arrays.at("maxIters").values[0])};

    // Stays in force to the end of the test, so the solver run and the product after it share the
    // path. The destructor restores the old one even when an ASSERT returns early.
    PathChoice choice(path);
    ASSERT_EQ(activeKernelPath(), path);
    // The outputs start as -1.0 so that an element the core fails to write shows up as a
    // difference.
    std::vector<double> B(static_cast<std::size_t>(r) * r, -1.0);
    std::vector<double> bhat(static_cast<std::size_t>(c), -1.0);
    std::vector<double> GB(static_cast<std::size_t>(n) * r, -1.0);
    RecordingSink sink;
    runProjections({table.values.data(), c}, G.values.data(), n, r, params, sink, B.data(),
                   bhat.data());
    // Needs the B that runProjections has just filled: G is n×r and B is r×r, so the result is
    // n×r.
    multiplyMatrices(G.values.data(), B.data(), GB.data(), n, r, r);

    // EXPECT rather than ASSERT, so one run reports every output that differs.
    EXPECT_TRUE(sameBits("G·B", GB, golden.arrays.at("GB").values));
    EXPECT_TRUE(sameBits("bhat", bhat, golden.arrays.at("bhat").values));
    EXPECT_TRUE(sameBits("B", B, golden.arrays.at("B").values));
    EXPECT_EQ(sink.events, golden.events);
}

std::string caseName(const ::testing::TestParamInfo<GoldenProblem::ParamType>& info) {
    return std::string(std::get<0>(info.param)) + "_" + kernelPathName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Oracle, GoldenProblem,
                         ::testing::Combine(::testing::ValuesIn(kProblems),
                                            ::testing::ValuesIn(kPaths)),
                         caseName);

}  // namespace
}  // namespace kelvara
