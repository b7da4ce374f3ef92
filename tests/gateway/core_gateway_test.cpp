// kelvara_core on the stand-in host: each command's outputs are the pipeline's
// own, bit for bit and at any thread count; every refusal names the caller and
// carries its identifier, before any work and whatever the argument's fault;
// a user kernel's error passes through as the host raised it; and a call that
// ends early leaves nothing of the module's behind, however the host unwinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pipeline/constraints.h"
#include "pipeline/factor.h"
#include "pipeline/neighbours.h"
#include "pipeline/pair_distances.h"
#include "pipeline/scaling.h"
#include "tests/gateway/core_test_support.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/test_support.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace kelvara::coretest {
namespace {

namespace host = kelvara::host;
namespace pipeline = kelvara::pipeline;
using kelvara::testing::sameBits;

// Twelve points with three features, spread unevenly so that no two distances tie.
std::vector<double> pointValues() {
    std::vector<double> x(36);
    std::uint32_t state = 12345;
    for (double& v : x) {
        // A linear congruential step that wraps modulo 2^32 by unsigned arithmetic, so the points
        // are the same on each run and platform. The shift drops the low bits, which repeat
        // soonest in such a generator. The first state is 3554416254; shifted it is 13884438, the
        // remainder is 4438 and the value -5.562. Values lie from -10 to 9.999 in steps of 0.001.
        state = state * 1103515245u + 12345u;
        v = static_cast<double>((state >> 8) % 20000) / 1000.0 - 10.0;
    }
    return x;
}

struct Points {
    std::size_t n = 12, d = 3;
    std::vector<double> values = pointValues();
    // The view borrows the vector, so the Points object must outlive it. The view and array()
    // describe the same 36 numbers in the same order, which is what lets the tests compare the
    // pipeline with the module.
    pipeline::MatrixView view() const {
        return {values.data(), static_cast<std::int64_t>(n), static_cast<std::int64_t>(d)};
    }
    mxArray* array() const { return host::createMatrix(n, d, values); }
};

host::CallOutcome call(int nlhs, const std::vector<const mxArray*>& inputs) {
    // The outcome carries an error as data instead of letting it escape, so a test can read the
    // identifier and message after a failed call.
    return host::callModule(&mexFunction, nlhs, inputs);
}

std::vector<double> output(const host::CallOutcome& outcome, int k) {
    // k counts from 0 and must stay below the number of outputs the call asked for.
    return host::valuesOf(outcome.outputs[k]);
}

class CoreGatewayTest : public CoreCallTest {};

// ---- Results ------------------------------------------------------------------

TEST_F(CoreGatewayTest, ScalingIsThePipelines) {
    const Points p;
    for (double standardize : {0.0, 1.0}) {
        const host::CallOutcome out =
            call(2, {text("scaling"), p.array(), scalar(standardize), text("fit")});
        ASSERT_FALSE(out.errored) << out.errorMessage;
        std::vector<double> center(p.d), scale(p.d);
        // The module is handed the flag as the double 0 or 1, while the pipeline takes a bool,
        // hence the comparison with zero.
        pipeline::featureScaling(p.view(), standardize != 0, center.data(), scale.data());
        EXPECT_TRUE(sameBits(output(out, 0), center));
        EXPECT_TRUE(sameBits(output(out, 1), scale));
        // The values alone could not tell a 1-by-3 row from a 3-by-1 column, so the shape is
        // checked apart.
        EXPECT_EQ(host::dimsOf(out.outputs[0]), (std::vector<std::size_t>{1, p.d}));
    }
}

struct FactorCase {
    const char* kernel;
    double sigma;  // NaN: []
    double rank;   // NaN: []
};

TEST_F(CoreGatewayTest, FactorIsThePipelinesAtAnyThreadCount) {
    const Points p;
    // The cases cover a kernel with no settings, a capped rank, a given sigma and the polynomial.
    // "RBF" in capitals also holds both the pipeline's parser and the module to ignoring case.
    const FactorCase cases[] = {
        {"linear", NAN, NAN}, {"rbf", NAN, 5}, {"RBF", 2.5, NAN}, {"poly", NAN, 4}};
    for (const FactorCase& c : cases) {
        pipeline::FactorOptions options;
        ASSERT_TRUE(pipeline::parseKernelName(c.kernel, options.kernel).ok());
        // NaN marks a setting left out. It has to be tested with isnan, since NaN compares unequal
        // even to itself; the option then keeps its default here and goes to the module as [].
        if (!std::isnan(c.sigma)) options.sigma = c.sigma;
        if (!std::isnan(c.rank)) options.rank = c.rank;
        const std::int64_t limit = pipeline::factorColumnLimit(12, options);
        // The factor may need fewer columns than the limit, so storage is taken for the largest
        // case and cut down once the rank is known.
        std::vector<double> G(static_cast<std::size_t>(12 * limit));
        pipeline::Factor factor;
        ASSERT_TRUE(pipeline::factorKernel(p.view(), options, {G.data(), 12, limit}, factor).ok());
        // Columns lie one after another, so cutting the tail keeps whole columns: at rank 4 the
        // first 48 values remain, the 12-by-4 matrix the module should return.
        G.resize(static_cast<std::size_t>(12 * factor.rank));
        std::vector<double> pivots;
        // The pipeline counts rows from 0 and MATLAB from 1, so pivot 0 is expected as 1.0.
        for (std::int64_t i : factor.pivots) pivots.push_back(static_cast<double>(i + 1));

        // The reference is worked out once, outside this loop, so the three thread counts are held
        // to the same bits and thereby to each other.
        for (double threads : {1.0, 4.0, 0.0}) {
            SCOPED_TRACE(std::string(c.kernel) + " at threads " + std::to_string(threads));
            host::reset();
            // Positions matter: kernel, sigma, degree, offset and rank follow the points, then
            // threads and the caller's name come last. The reference leaves degree and offset at
            // their defaults, so the 2 and 1 given here must equal those defaults for the "poly"
            // case to agree.
            const host::CallOutcome out =
                call(7, {text("factor"), p.array(), text(c.kernel),
                         std::isnan(c.sigma) ? empty() : scalar(c.sigma), scalar(2), scalar(1),
                         std::isnan(c.rank) ? empty() : scalar(c.rank), empty(), scalar(threads),
                         text("factor")});
            ASSERT_FALSE(out.errored) << out.errorMessage;
            EXPECT_EQ(host::dimsOf(out.outputs[0]),
                      (std::vector<std::size_t>{12, static_cast<std::size_t>(factor.rank)}));
            EXPECT_TRUE(sameBits(output(out, 0), G));
            EXPECT_TRUE(sameBits(output(out, 1), pivots));
            EXPECT_TRUE(sameBits(output(out, 2), {factor.residual}));
            EXPECT_TRUE(sameBits(output(out, 3), {factor.trace}));
            EXPECT_TRUE(sameBits(output(out, 4), factor.center));
            // A factor without a sigma has to come back as [], not as a zero or NaN, so the
            // expected vector is empty in that case.
            EXPECT_TRUE(sameBits(output(out, 5), factor.sigma ? std::vector<double>{*factor.sigma}
                                                              : std::vector<double>{}));
            EXPECT_EQ(host::textOf(out.outputs[6]), factor.droppedTrace);
        }
    }
}

TEST_F(CoreGatewayTest, NearestIsThePipelinesWithExclusionsAndSubsets) {
    const Points p;
    // Zero-based rows of the points that may be returned, seven of the twelve. Rows 0, 2, 5, 7 and
    // 10 must not turn up as neighbours.
    const std::vector<std::int64_t> among = {1, 3, 4, 6, 8, 9, 11};
    // One entry for each query, -1 meaning that nothing is left out. Query 4 leaves out row 6,
    // which is searched, so its answer can change; query 0 leaves out row 0, which is not searched
    // anyway. With at most one row lost, six candidates remain for the three neighbours.
    const std::vector<std::int64_t> exclude = {0, -1, 2, -1, 6, 1, -1, -1, 3, 4, 5, -1};
    std::vector<double> amongHost, excludeHost;
    for (std::int64_t i : among) amongHost.push_back(static_cast<double>(i + 1));
    // The same shift serves the marker: -1 becomes 0, the host's way of saying that a query leaves
    // nothing out, and row 6 becomes 7.
    for (std::int64_t i : exclude) excludeHost.push_back(static_cast<double>(i + 1));

    pipeline::NeighbourSearch search;
    search.k = 3;
    // The search keeps bare pointers, so among and exclude must live until findNearest returns.
    search.among = among.data();
    search.amongCount = static_cast<std::int64_t>(among.size());
    search.exclude = exclude.data();
    // Twelve queries by three neighbours make 36 places, in the indices and in the distances
    // alike.
    std::vector<std::int64_t> indices(36);
    std::vector<double> squared(36);
    ASSERT_TRUE(pipeline::findNearest(p.view(), p.view(), search, {indices.data(), 12, 3},
                                      {squared.data(), 12, 3}, pipeline::noInterruption())
                    .ok());
    std::vector<double> oneBased;
    for (std::int64_t i : indices) oneBased.push_back(static_cast<double>(i + 1));

    for (double threads : {1.0, 4.0, 0.0}) {
        host::reset();
        const host::CallOutcome out =
            call(2, {text("nearest"), p.array(), p.array(), scalar(3),
                     host::createMatrix(12, 1, excludeHost), host::createMatrix(1, 7, amongHost),
                     scalar(threads), text("knnsearch")});
        ASSERT_FALSE(out.errored) << out.errorMessage;
        EXPECT_TRUE(sameBits(output(out, 0), oneBased));
        // The second output is the squared distance as the pipeline gives it; taking a root in the
        // module would break this comparison.
        EXPECT_TRUE(sameBits(output(out, 1), squared));
    }
}

TEST_F(CoreGatewayTest, DistancesAreThePipelines) {
    const Points p;
    // The first 15 numbers are read anew as 5 by 3. As columns lie one after another, these are
    // not the first five rows of X: they are its whole first column and three values of its
    // second.
    const std::vector<double> B(p.values.begin(), p.values.begin() + 15);  // five points
    // One row for each of the twelve points and one column for each of the five, the shape the
    // module has to return.
    std::vector<double> D(12 * 5);
    ASSERT_TRUE(pipeline::pairDistances(p.view(), {B.data(), 5, 3}, {D.data(), 12, 5}, 1,
                                        pipeline::noInterruption())
                    .ok());
    for (double threads : {1.0, 4.0, 0.0}) {
        host::reset();
        const host::CallOutcome out =
            call(1, {text("distances"), p.array(), host::createMatrix(5, 3, B), scalar(threads),
                     text("distance")});
        ASSERT_FALSE(out.errored) << out.errorMessage;
        EXPECT_TRUE(sameBits(output(out, 0), D));
    }
}

TEST_F(CoreGatewayTest, PairsAndBoundsAreThePipelines) {
    const Points p;
    // Four points are in class 1, three each in classes 2 and 3, and two carry NaN in place of a
    // class number, so the pairs are drawn with such points present.
    const std::vector<double> classes = {1, 2, 1, NAN, 2, 3, 3, 1, 2, 3, NAN, 1};
    std::vector<double> table(30 * 4);
    ASSERT_TRUE(pipeline::drawPairs({classes.data(), p.view(), {nullptr, 0, 0}}, 30, 7,
                                    {table.data(), 30, 4}, 1, pipeline::noInterruption())
                    .ok());
    // fillBounds writes into the table it is given, so it works on a copy. The table as drawn is
    // still needed, both to check the "pairs" output and as input to the "bounds" call.
    std::vector<double> filled = table, bounds(2);
    const double wanted[2] = {5, 95};
    ASSERT_TRUE(pipeline::fillBounds({filled.data(), 30, 4}, p.view(), wanted, nullptr,
                                     bounds.data(), 1, pipeline::noInterruption())
                    .ok());
    for (double threads : {1.0, 4.0, 0.0}) {
        host::reset();
        const host::CallOutcome drawn =
            call(1, {text("pairs"), host::createMatrix(12, 1, classes), p.array(), empty(),
                     scalar(30), scalar(7), scalar(threads), text("fit")});
        ASSERT_FALSE(drawn.errored) << drawn.errorMessage;
        EXPECT_TRUE(sameBits(output(drawn, 0), table));
        // The module gets the unfilled table and must return the filled one as its first output,
        // with the two bounds as the second.
        const host::CallOutcome bounded =
            call(2, {text("bounds"), host::createMatrix(30, 4, table), p.array(),
                     host::createMatrix(1, 2, {5, 95}), empty(), scalar(threads), text("fit")});
        ASSERT_FALSE(bounded.errored) << bounded.errorMessage;
        EXPECT_TRUE(sameBits(output(bounded, 0), filled));
        EXPECT_TRUE(sameBits(output(bounded, 1), bounds));
    }
}

// ---- A user's kernel ----------------------------------------------------------------

std::vector<const mxArray*> userFactorCall(const Points& p, mxArray* handle) {
    // Rank 3 keeps the factor short, and two threads are asked for although the kernel is a host
    // function. The handle takes the place of the kernel's name, and sigma is left empty.
    return {text("factor"), p.array(), handle,  empty(),   scalar(2),
            scalar(1),      scalar(3), empty(), scalar(2), text("factor")};
}

TEST_F(CoreGatewayTest, AUserKernelGivesThePolynomialOfDegreeOnesFactor) {
    // (x*y' + 0)^1 is the same kernel as A*B': the factors agree bit for bit.
    const Points p;
    const host::CallOutcome user =
        call(3, userFactorCall(p, host::createFunctionHandle(linearBlock)));
    ASSERT_FALSE(user.errored) << user.errorMessage;
    // More calls than there are points, so the kernel must have been asked for blocks beyond one
    // for each point. A module that skipped the handle would fail here even if its numbers agreed.
    EXPECT_GT(host::hostCalls("feval"), 12u);
    // Degree 1 and offset 0 reduce the polynomial to the plain product. Rank 3 and two threads
    // repeat userFactorCall's settings, since a different rank would give a factor of another
    // width.
    const host::CallOutcome poly =
        call(3, {text("factor"), p.array(), text("poly"), empty(), scalar(1), scalar(0), scalar(3),
                 empty(), scalar(2), text("factor")});
    ASSERT_FALSE(poly.errored) << poly.errorMessage;
    EXPECT_TRUE(sameBits(output(user, 0), output(poly, 0)));
    EXPECT_TRUE(sameBits(output(user, 1), output(poly, 1)));
}

// The heap blocks the call leaves behind (core_test_support.h).
long heapGrowth(const std::function<std::vector<const mxArray*>()>& inputs,
                host::CallOutcome& outcome, int nlhs = 1) {
    // The inputs are built inside the measured function, so each measured call gets its own
    // arrays. The qualified name is needed, because the short one would find this wrapper itself.
    return kelvara::coretest::heapGrowth([&] { return call(nlhs, inputs()); }, outcome);
}

struct Leaving {
    host::LeaveBy by;
    const char* name;
};
// An exception runs the destructors on its way out, but a longjmp skips them. Storage still held
// by a C++ object when the host leaves would be lost only in the second case, so tests of cleaning
// up must go through both.
const Leaving kLeaving[] = {{host::LeaveBy::exception, "by exception"},
                            {host::LeaveBy::longjmp, "by longjmp"}};

TEST_F(CoreGatewayTest, AUserKernelsErrorPassesThroughAfterTheModuleLetGo) {
    const Points p;
    // It fails at the fifth block it is asked for: inside the factor, with its
    // storage held.
    int calls = 0;
    for (const Leaving& leaving : kLeaving) {
        SCOPED_TRACE(leaving.name);
        host::setLeaveBy(leaving.by);
        host::CallOutcome out;
        const long growth = heapGrowth(
            [&] {
                // The count restarts with each set of inputs. Without this it would go on from the
                // first way of leaving, pass 5 and never fail in the second.
                calls = 0;
                return userFactorCall(p, host::createFunctionHandle([&](const auto& in) {
                                          // Calls one to four get true blocks, so the factor is
                                          // under way when the fifth one throws.
                                          if (++calls == 5)
                                              throw host::HostError("user:kernel",
                                                                    "my kernel failed");
                                          return linearBlock(in);
                                      }));
            },
            out);
        EXPECT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "user:kernel");
        EXPECT_EQ(out.errorMessage, "my kernel failed");
        // The kernel's error arises in the host while the module is in the middle of its work, so
        // zero growth means the module released its storage before passing the error on.
        EXPECT_EQ(growth, 0);
    }
}

TEST_F(CoreGatewayTest, AUserKernelsBlockOfTheWrongKindIsRefused) {
    const Points p;
    // Each case pairs a kernel that answers wrongly with the part of the message that must name
    // the fault. The expected "1-by-1 block" shows that the block first asked for is a single
    // value.
    struct Case {
        const char* what;
        host::HostFunction function;
        const char* message;
    };
    const Case cases[] = {
        {"a char array", [](const auto&) { return host::createString("no"); }, "1-by-1 block"},
        {"a wrong size",
         [](const auto&) {
             // Two by two is finite, real and of class double, so only the size can be refused.
             return host::createMatrix(2, 2, {1, 0, 0, 1});
         },
         "1-by-1 block"},
        {"complex",
         [](const auto& in) {
             // The block has the right size, the rows of the first argument by the rows of the
             // second, so that being complex is its only fault.
             return host::createArray(host::ClassId::doubleClass,
                                      {host::dimsOf(in[0])[0], host::dimsOf(in[1])[0]}, true);
         },
         "complex values"},
        {"not finite", [](const auto&) { return host::createScalar(NAN); }, "not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::reset();
        const host::CallOutcome out =
            call(1, userFactorCall(p, host::createFunctionHandle(c.function)));
        EXPECT_EQ(out.errorId, "kelvara:badKernel");
        // The module finds this fault itself and so puts the caller's name first, unlike an error
        // raised inside the kernel, which must arrive with its own text alone.
        EXPECT_EQ(out.errorMessage.rfind("kelvara_factor: ", 0), 0u) << out.errorMessage;
        EXPECT_NE(out.errorMessage.find(c.message), std::string::npos) << out.errorMessage;
    }
}

// ---- Refusals -------------------------------------------------------------------------

using Inputs = std::function<std::vector<const mxArray*>()>;

// One bad call and the refusal it must meet. The inputs are a function because the table is used
// by tests that make the call afresh, each time with new arrays.
struct Refusal {
    const char* what;
    Inputs inputs;
    int nlhs;
    const char* id;
    const char* message;  // a part of it, after the caller's name
};

std::vector<Refusal> refusals() {
    const Points p;
    // A lambda without captures turns into a plain function pointer, which the rows below can copy
    // with [=]. Each X() makes a new 12-by-3 array, so no two arguments share one.
    mxArray* (*X)() = [] { return Points().array(); };
    const auto sparse = [] {
        return host::createArray(host::ClassId::doubleClass, {3, 3}, false, true);
    };
    const auto complex = [] { return host::createArray(host::ClassId::doubleClass, {3, 3}, true); };
    const auto cube = [] { return host::createArray(host::ClassId::doubleClass, {2, 2, 2}); };
    const auto ints = [] { return host::createArray(host::ClassId::int32Class, {3, 3}); };
    // Two rows and one column. Given as both matrices the column counts agree, so the size check
    // passes and the infinite value is what gets refused.
    const auto nonFinite = [] { return host::createMatrix(2, 1, {1, INFINITY}); };
    // Fills in the command and the caller, so that a row shows only the argument at fault beside
    // good ones.
    const auto distances = [](mxArray* a, mxArray* b, mxArray* threads) {
        return std::vector<const mxArray*>{text("distances"), a, b, threads, text("distance")};
    };
    return {
        {"no command", [] { return std::vector<const mxArray*>{text("distance")}; }, 1,
         "kelvara:tooFewInputs", "kelvara_core(command"},
        {"no caller",
         [=] {
             // The last argument is a number where the caller's name belongs, so the module has no
             // caller to name and the message must begin with kelvara_core.
             return std::vector<const mxArray*>{text("distances"), X(), X(), scalar(1)};
         },
         1, "kelvara:tooFewInputs", "caller"},
        {"an unknown command",
         [] {
             return std::vector<const mxArray*>{text("predict"), scalar(1), text("fit")};
         },
         1, "kelvara:badInput", "must name a command"},
        {"a command that is no text",
         [] {
             return std::vector<const mxArray*>{scalar(1), scalar(1), text("fit")};
         },
         1, "kelvara:badInput", "must name a command"},
        {"too few inputs",
         [=] {
             // The command and the caller are not counted as inputs: three arguments are passed,
             // but the message speaks of 1 given out of 3.
             return std::vector<const mxArray*>{text("distances"), X(), text("distance")};
         },
         1, "kelvara:tooFewInputs", "takes 3 inputs; it was given 1"},
        {"too many inputs",
         [=] {
             return std::vector<const mxArray*>{text("checkScale"), X(), X(), text("factor")};
         },
         0, "kelvara:tooManyInputs", "takes 1 inputs; it was given 2"},
        {"too many outputs", [=] { return distances(X(), X(), scalar(1)); }, 2,
         "kelvara:tooManyOutputs", "at most 1"},
        {"a sparse matrix", [=] { return distances(sparse(), X(), scalar(1)); }, 1,
         "kelvara:badInput", "A must be a real double matrix; it is sparse"},
        {"a complex matrix", [=] { return distances(X(), complex(), scalar(1)); }, 1,
         "kelvara:badInput", "B must be a real double matrix; it is complex"},
        {"three dimensions", [=] { return distances(cube(), X(), scalar(1)); }, 1,
         "kelvara:badInput", "more than two dimensions"},
        {"integers", [=] { return distances(ints(), X(), scalar(1)); }, 1, "kelvara:badInput",
         "not of class double"},
        {"text for a matrix", [=] { return distances(text("x"), X(), scalar(1)); }, 1,
         "kelvara:badInput", "it is text"},
        {"a struct for a matrix",
         [=] { return distances(host::createStruct({"a"}), X(), scalar(1)); }, 1,
         "kelvara:badInput", "it is a struct"},
        {"a vector of threads",
         [=] {
             return distances(X(), X(), host::createMatrix(1, 2, {1, 2}));
         },
         1, "kelvara:badInput", "Threads must be a real double scalar"},
        {"negative threads", [=] { return distances(X(), X(), scalar(-1)); }, 1,
         "kelvara:badOption", "Threads must be 0"},
        {"fractional threads", [=] { return distances(X(), X(), scalar(1.5)); }, 1,
         "kelvara:badOption", "Threads must be 0"},
        {"features that differ",
         [=] {
             // X has three columns and this matrix has two, both finite, so only the mismatch
             // remains to be refused.
             return distances(X(), host::createMatrix(1, 2, {1, 2}), scalar(1));
         },
         1, "kelvara:sizeMismatch", "as many columns"},
        {"values not finite", [=] { return distances(nonFinite(), nonFinite(), scalar(1)); }, 1,
         "kelvara:badData", "A holds values that are not finite"},
        {"scaling: a standardize flag of text",
         [=] {
             return std::vector<const mxArray*>{text("scaling"), X(), text("yes"), text("fit")};
         },
         1, "kelvara:badInput", "standardize must be a real double scalar"},
        {"scaling: data not finite",
         [=] {
             return std::vector<const mxArray*>{text("scaling"), nonFinite(), scalar(1),
                                                text("fit")};
         },
         1, "kelvara:badData", "X holds values"},
        {"checkScale: overflowing distances",
         [] {
             // Both values are finite and pass that check, but their difference is 2e300 and its
             // square 4e600, beyond the largest double, about 1.8e308.
             return std::vector<const mxArray*>{
                 text("checkScale"), host::createMatrix(2, 1, {1e300, -1e300}), text("fit")};
         },
         0, "kelvara:badScale", ""},
        {"factor: an unknown kernel",
         [=] {
             return std::vector<const mxArray*>{
                 text("factor"), X(),     text("cosine"), empty(),   scalar(2),
                 scalar(1),      empty(), empty(),        scalar(1), text("factor")};
         },
         1, "kelvara:badOption", "Kernel"},
        {"factor: a kernel that is a number",
         [=] {
             return std::vector<const mxArray*>{text("factor"), X(),           scalar(1), empty(),
                                                scalar(2),      scalar(1),     empty(),   empty(),
                                                scalar(1),      text("factor")};
         },
         1, "kelvara:badOption", "Kernel"},
        {"factor: Sigma of text",
         [=] {
             return std::vector<const mxArray*>{
                 text("factor"), X(),     text("rbf"), text("wide"), scalar(2),
                 scalar(1),      empty(), empty(),     scalar(1),    text("factor")};
         },
         1, "kelvara:badOption", "Sigma"},
        {"factor: a negative Rank",
         [=] {
             return std::vector<const mxArray*>{text("factor"), X(),           text("rbf"), empty(),
                                                scalar(2),      scalar(1),     scalar(-3),  empty(),
                                                scalar(1),      text("factor")};
         },
         1, "kelvara:badOption", "Rank"},
        {"pairs: class numbers for other points",
         [=] {
             // Three class numbers for twelve points; the message states the length wanted, 12,
             // taken from X.
             return std::vector<const mxArray*>{text("pairs"), host::createMatrix(1, 3, {1, 2, 1}),
                                                X(),           empty(),
                                                scalar(5),     scalar(1),
                                                scalar(1),     text("fit")};
         },
         1, "kelvara:sizeMismatch", "the class numbers must be a vector of 12 values"},
        {"pairs: a count of none",
         [=] {
             return std::vector<const mxArray*>{
                 text("pairs"), host::createMatrix(12, 1, std::vector<double>(12, 1)),
                 X(),           empty(),
                 scalar(0),     scalar(1),
                 scalar(1),     text("fit")};
         },
         1, "kelvara:badOption", "Count"},
        {"bounds: a point beyond G",
         [=] {
             // The first point, 1, is a row of X, but the second, 13, is past its twelve rows. The
             // message counts table rows from 1.
             return std::vector<const mxArray*>{text("bounds"),
                                                host::createMatrix(1, 4, {1, 13, 1, NAN}),
                                                X(),
                                                host::createMatrix(1, 2, {5, 95}),
                                                empty(),
                                                scalar(1),
                                                text("fit")};
         },
         1, "kelvara:badInput", "row 1 of the table"},
        {"bounds: percentiles beyond 100",
         [=] {
             // Points 1 and 2 both exist, so the table is accepted and 195 is the only fault.
             return std::vector<const mxArray*>{text("bounds"),
                                                host::createMatrix(1, 4, {1, 2, 1, NAN}),
                                                X(),
                                                host::createMatrix(1, 2, {5, 195}),
                                                empty(),
                                                scalar(1),
                                                text("fit")};
         },
         1, "kelvara:badOption", "Percentiles"},
        {"nearest: K beyond the points",
         [=] {
             // With no rows left out or singled out, twelve points can be returned at most, so 13
             // is the smallest K that is too large.
             return std::vector<const mxArray*>{
                 text("nearest"), X(),     X(),       scalar(13),
                 empty(),         empty(), scalar(1), text("knnsearch")};
         },
         1, "kelvara:badOption", "K must be"},
        {"nearest: a searched row out of range",
         [=] {
             return std::vector<const mxArray*>{text("nearest"),
                                                X(),
                                                X(),
                                                scalar(1),
                                                empty(),
                                                host::createMatrix(1, 2, {1, 13}),
                                                scalar(1),
                                                text("knnsearch")};
         },
         1, "kelvara:badOption", "the rows searched must hold whole numbers from 1 to 12"},
        {"nearest: a left-out row for too few queries",
         [=] {
             // Rows 1 and 2 are in range, but there are twelve queries and only two entries, so
             // the length is what fails.
             return std::vector<const mxArray*>{text("nearest"),
                                                X(),
                                                X(),
                                                scalar(1),
                                                host::createMatrix(2, 1, {1, 2}),
                                                empty(),
                                                scalar(1),
                                                text("knnsearch")};
         },
         1, "kelvara:sizeMismatch", "one for each query"},
    };
}

TEST_F(CoreGatewayTest, BadCallsAreRefusedWithTheirIdentifiersNamingTheCaller) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        host::reset();
        std::vector<const mxArray*> inputs = r.inputs();
        // The caller is by custom the last argument, read before the call to work out the prefix
        // the message must have.
        const std::string caller = host::textOf(inputs.back());
        // The name is expected only if the last argument is text, is not the command itself and
        // the message is not the general usage line. An unknown command from "fit" is thus refused
        // as "kelvara_fit: ", while a lone "distance" gives "kelvara_core: ".
        const bool named = host::classOf(inputs.back()) == host::ClassId::charClass &&
                           inputs.size() > 1 &&
                           std::string(r.message).find("kelvara_core(") == std::string::npos;
        const host::CallOutcome out = call(r.nlhs, inputs);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, r.id);
        const std::string prefix = named && std::string(r.what) != "no caller"
                                       ? "kelvara_" + caller + ": "
                                       : "kelvara_core: ";
        // With a start position of 0, rfind matches only at the very beginning, so this tests that
        // the message starts with the prefix.
        EXPECT_EQ(out.errorMessage.rfind(prefix, 0), 0u) << out.errorMessage;
        EXPECT_NE(out.errorMessage.find(r.message), std::string::npos) << out.errorMessage;
        EXPECT_FALSE(out.slotOverrun);
        EXPECT_EQ(host::hostCalls("feval"), 0u);
    }
}

TEST_F(CoreGatewayTest, ARefusedCallLeavesNothingBehindHoweverTheHostLeaves) {
    for (const Leaving& leaving : kLeaving) {
        host::setLeaveBy(leaving.by);
        // The table is built anew for each way of leaving, and each row goes through the whole
        // call under both.
        for (const Refusal& r : refusals()) {
            SCOPED_TRACE(std::string(r.what) + ", " + leaving.name);
            host::CallOutcome out;
            EXPECT_EQ(heapGrowth(r.inputs, out, r.nlhs), 0);
            EXPECT_TRUE(out.errored);
            EXPECT_EQ(out.leakedAllocations, 0u);
            // Zero growth alone could come from destructors run by an exception. This count
            // requires that nothing was left for them, so the module must have let go before
            // raising the error.
            EXPECT_EQ(host::freesWhileUnwinding(), 0u);
        }
    }
}

TEST_F(CoreGatewayTest, RefusedInputsAreLeftAsTheyWere) {
    const Points p;
    // The pointer is kept so that the array can be read again after the call has failed.
    mxArray* X = p.array();
    // Sigma is -1 and the other arguments are good, so the call is refused after the module has
    // been handed X.
    const host::CallOutcome out = call(1, {text("factor"), X, text("rbf"), scalar(-1), scalar(2),
                                           scalar(1), empty(), empty(), scalar(1), text("factor")});
    EXPECT_EQ(out.errorId, "kelvara:badOption");
    // In MATLAB an input may share its data with the user's variables, so a write to it would
    // change the workspace. The comparison is with the vector the array was made from.
    EXPECT_TRUE(sameBits(host::valuesOf(X), p.values));
}

}  // namespace
}  // namespace kelvara::coretest
