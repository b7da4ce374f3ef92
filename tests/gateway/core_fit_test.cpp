// kelvara_core's 'fit' on the stand-in host: the model is the pipeline's, bit
// for bit and at any thread count, with the options the data decide; the
// module's text as Display asks; a function handle called on the standardised
// points; and every refusal named after kelvara_fit, before any work, leaving
// nothing of the module's behind however the host unwinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/auto_choices.h"
#include "pipeline/fit.h"
#include "tests/gateway/core_test_support.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/test_support.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace kelvara::coretest {
namespace {

namespace host = kelvara::host;
namespace pipeline = kelvara::pipeline;
using kelvara::testing::sameBits;

// Expected texts further down spell these sizes out, such as "a vector of 30 values", "1..30" and
// the pair that names row 31, so a change here has to be carried through the refusal table.
constexpr std::size_t kPoints = 30, kFeatures = 3;

// Thirty points in three classes, spread unevenly so that no two distances
// tie, the third feature in other units; two unlabelled.
std::vector<double> pointValues() {
    // Column by column, as the host stores a matrix: k / kPoints is the feature and k % kPoints
    // the point. With k = 64, that is feature 2 of point 4.
    std::vector<double> x(kPoints * kFeatures);
    std::uint32_t state = 12345;
    for (std::size_t k = 0; k < x.size(); ++k) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, and the start value is fixed, so
        // every call gives the same points. The host's copy and the pipeline's copy are made by
        // separate calls and rely on that.
        state = state * 1103515245u + 12345u;
        // Drops the low eight bits, then maps the rest to steps of 0.001 from -10 to 9.999: a
        // remainder of 12345 becomes 2.345.
        const double v = static_cast<double>((state >> 8) % 20000) / 1000.0 - 10.0;
        // The first two features are shifted by 0, 1 or 2. As 30 is a multiple of 3, k % 3 equals
        // the point's own index modulo 3, the same rule classValues uses, so the shift follows the
        // class. The third feature gets no shift, only the factor 100.
        x[k] = k / kPoints == 2 ? 100 * v : v + static_cast<double>(k % 3);
    }
    return x;
}

std::vector<double> classValues() {
    std::vector<double> y(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) y[i] = static_cast<double>(i % 3 + 1);
    // NaN marks a point without a class. Rows 4 and 17 would have been classes 2 and 3, which
    // leaves 10, 9 and 9 labelled points.
    y[4] = y[17] = NAN;
    return y;
}

mxArray* points() {
    return host::createMatrix(kPoints, kFeatures, pointValues());
}
mxArray* classes() {
    return host::createMatrix(kPoints, 1, classValues());
}

using Fields = std::vector<std::pair<std::string, mxArray*>>;

// kelvara_fit's options as it hands them to the core: the given ones over a
// fit of gamma 1 on standardised points and 60 pairs.
mxArray* fitOptions(const Fields& given = {}) {
    // Empty values leave the choice to the module, as with MaxIters, Rank and Pairs here. Display
    // is off so that a test which expects an empty console needs no option of its own.
    Fields fields = {{"Gamma", scalar(1)},       {"Thresh", scalar(1e-2)},
                     {"MaxIters", empty()},      {"Display", text("off")},
                     {"Standardize", scalar(1)}, {"Kernel", text("linear")},
                     {"Sigma", empty()},         {"Degree", scalar(2)},
                     {"Offset", scalar(1)},      {"Rank", empty()},
                     {"Tol", empty()},           {"Count", scalar(60)},
                     {"Seed", scalar(1)},        {"Percentiles", host::createMatrix(1, 2, {5, 95})},
                     {"Bounds", empty()},        {"Pairs", empty()},
                     {"Threads", scalar(0)}};
    // A given name that matches no default is passed over without a word, so a misspelt option
    // leaves the default in place and the test runs on it. If a name is given twice, the later
    // value wins.
    for (const auto& g : given)
        for (auto& f : fields)
            if (f.first == g.first) {
                // The default's array is already made and would belong to no struct once replaced,
                // so it is destroyed before the pointer is overwritten.
                host::destroyArray(f.second);
                f.second = g.second;
            }
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f.first);
    mxArray* options = host::createStruct(names);
    for (const auto& f : fields) host::setField(options, f.first, f.second);
    return options;
}

// The text "fit" stands both first and last, with the three inputs proper between them: points,
// class numbers and options. Refusal cases that build their own list keep both texts and change
// only what lies between.
std::vector<const mxArray*> fitCall(const Fields& given = {}) {
    return {text("fit"), points(), classes(), fitOptions(given), text("fit")};
}

host::CallOutcome call(const std::vector<const mxArray*>& inputs) {
    return host::callModule(&mexFunction, 1, inputs);
}

// Walks a dotted path one struct at a time. For "info.projections" the loop steps into info and
// leaves "projections" as the rest, which is read after the loop; a path without a dot skips the
// loop.
std::vector<double> field(const mxArray* model, const char* path) {
    const mxArray* value = model;
    std::string rest = path;
    for (std::size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1))
        value = host::fieldOf(value, rest.substr(0, dot));
    return host::valuesOf(host::fieldOf(value, rest));
}

// The pipeline counts rows from 0 and the host's model from 1, so rows {0, 4} are compared as {1,
// 5}.
std::vector<double> onePlus(const std::vector<std::int64_t>& rows) {
    std::vector<double> out;
    for (std::int64_t i : rows) out.push_back(static_cast<double>(i + 1));
    return out;
}

// The pipeline's own fit of the points: the options decided, then the model.
pipeline::FittedModel pipelineFit(pipeline::FitOptions options, const pipeline::LeftToData& left) {
    // The input holds bare pointers into these two vectors, so they have to live until fitModel
    // has returned.
    const std::vector<double> X = pointValues(), y = classValues();
    const pipeline::FitInput input{{X.data(), kPoints, kFeatures}, y.data()};
    pipeline::FittedModel model;
    EXPECT_TRUE(decideFromData(input, left, options, pipeline::noInterruption()).ok());
    const pipeline::Status status =
        fitModel(input, options, pipeline::silentSink(), pipeline::noInterruption(), {}, model);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a model.
    EXPECT_TRUE(status.ok()) << status.message();
    return model;
}

// Numeric arrays are compared bit for bit, so a difference in the last place fails, as would a
// change in summation order. Counts and flags come back from the host as doubles and are converted
// before the comparison.
void expectTheModel(const mxArray* model, const pipeline::FittedModel& expected) {
    EXPECT_TRUE(sameBits(field(model, "center"), expected.center));
    EXPECT_TRUE(sameBits(field(model, "scale"), expected.scale));
    EXPECT_TRUE(sameBits(field(model, "factor.G"), expected.G.values()));
    EXPECT_TRUE(sameBits(field(model, "factor.pivots"), onePlus(expected.factor.pivots)));
    EXPECT_TRUE(sameBits(field(model, "factor.points"), expected.points));
    EXPECT_TRUE(sameBits(field(model, "factor.center"), expected.factor.center));
    EXPECT_TRUE(sameBits(field(model, "B"), expected.B));
    EXPECT_TRUE(sameBits(field(model, "Z"), expected.Z.values()));
    EXPECT_TRUE(sameBits(field(model, "constraints"), expected.table));
    EXPECT_TRUE(sameBits(field(model, "bounds"), expected.bhat));
    EXPECT_EQ(field(model, "info.projections"),
              std::vector<double>{static_cast<double>(expected.run.projections)});
    EXPECT_EQ(field(model, "info.converged"), std::vector<double>{expected.converged ? 1.0 : 0.0});
    EXPECT_EQ(host::textOf(host::fieldOf(host::fieldOf(model, "info"), "stoppedBy")),
              pipeline::stopName(expected));
}

class CoreFitTest : public CoreCallTest {};

TEST_F(CoreFitTest, TheModelIsThePipelinesAtAnyThreadCount) {
    struct Case {
        const char* what;
        bool left;
    };
    for (const Case c : {Case{"options given", false}, Case{"options left to the data", true}}) {
        pipeline::FitOptions options;
        pipeline::LeftToData left;
        options.gamma = 1;
        options.standardize = true;
        options.count = 60;
        // Set in both cases, because fitOptions passes MaxIters empty; the direct fit has to leave
        // the same option to the data or the two models could differ.
        left.maxIters = true;
        Fields given;
        if (c.left) {
            left.gamma = left.standardize = left.count = true;
            given = {{"Gamma", text("auto")}, {"Standardize", text("auto")}, {"Count", empty()}};
        }
        // Fitted once per case, outside the loop over threads, so all three thread counts are held
        // against one and the same model.
        const pipeline::FittedModel expected = pipelineFit(options, left);
        for (double threads : {1.0, 4.0, 0.0}) {
            SCOPED_TRACE(std::string(c.what) + " at threads " + std::to_string(threads));
            host::reset();
            // Built anew in each round, after the reset: option values are host arrays, and those
            // of the round before are gone.
            Fields at = c.left ? Fields{{"Gamma", text("auto")},
                                        {"Standardize", text("auto")},
                                        {"Count", empty()}}
                               : Fields{};
            at.push_back({"Threads", scalar(threads)});
            const host::CallOutcome out = call(fitCall(at));
            ASSERT_FALSE(out.errored) << out.errorMessage;
            expectTheModel(out.outputs[0], expected);
            EXPECT_EQ(host::consoleText(), "");
        }
    }
}

TEST_F(CoreFitTest, TheOptionsAsDecidedAndTheDroppedTrace) {
    const host::CallOutcome out =
        call(fitCall({{"Gamma", text("auto")}, {"Count", empty()}, {"Kernel", text("rbf")}}));
    ASSERT_FALSE(out.errored) << out.errorMessage;
    const mxArray* model = out.outputs[0];
    // Count was passed empty, so 1000 is the number decided for these points and not the 60 that
    // fitOptions would have given. MaxIters is likewise decided, while the Standardize checked
    // below is the 1 that was passed in.
    EXPECT_EQ(field(model, "options.Count"), std::vector<double>{1000});
    EXPECT_EQ(field(model, "options.MaxIters"), std::vector<double>{3e7});
    EXPECT_EQ(field(model, "options.Standardize"), std::vector<double>{1});
    const double gamma = field(model, "options.Gamma")[0];
    // Only membership of the candidate values is checked, since which one wins depends on the
    // data. Exact comparison works because the chosen value is handed through without arithmetic.
    EXPECT_TRUE(gamma == 0.01 || gamma == 0.1 || gamma == 1 || gamma == 10) << gamma;
    EXPECT_EQ(field(model, "factor.sigma").size(), 1u);
    // The rbf factor of default rank is of full rank on 30 points: no trace dropped.
    EXPECT_EQ(host::textOf(host::fieldOf(model, "droppedTrace")), "");
}

// Kernel 'auto' is decided with Gamma in the inner validation; the options
// say which kernel, whether a metric was learnt, and why; a model that kept
// its starting metric says so in its info, and its B is the identity.
TEST_F(CoreFitTest, KernelAutoAndWhatTheChoiceKept) {
    const host::CallOutcome out =
        call(fitCall({{"Gamma", text("auto")}, {"Kernel", text("auto")}}));
    ASSERT_FALSE(out.errored) << out.errorMessage;
    const mxArray* model = out.outputs[0];
    const mxArray* options = host::fieldOf(model, "options");
    const std::string kernel = host::textOf(host::fieldOf(options, "Kernel"));
    EXPECT_TRUE(kernel == "linear" || kernel == "rbf") << kernel;
    // The sigma field tells the kernels apart: one value when rbf was chosen, empty when linear
    // was.
    EXPECT_EQ(field(model, "factor.sigma").size(), kernel == "rbf" ? 1u : 0u);
    const double learn = field(model, "options.Learn")[0];
    EXPECT_TRUE(learn == 0 || learn == 1) << learn;
    EXPECT_NE(host::textOf(host::fieldOf(options, "Reason")), "");
    const std::string stopped =
        host::textOf(host::fieldOf(host::fieldOf(model, "info"), "stoppedBy"));
    // An equivalence, so it fails both ways: a model that learnt but says "notLearnt", and one
    // that did not learn but names another reason.
    EXPECT_EQ(stopped == "notLearnt", learn == 0) << stopped;
    // The choice above may fall either way, so both outcomes are forced here through the pipeline,
    // with nothing left to the data.
    for (const bool learnt : {false, true}) {
        pipeline::FitOptions given;
        given.learn = learnt;
        const pipeline::FittedModel fitted = pipelineFit(given, pipeline::LeftToData{});
        const std::int64_t r = fitted.factor.rank;
        std::vector<double> identity(static_cast<std::size_t>(r * r), 0.0);
        // Element (k, k) of an r by r matrix stored by columns is at k + k * r; for r = 3 the ones
        // land at 0, 4 and 8.
        for (std::int64_t k = 0; k < r; ++k) identity[k + k * r] = 1;
        // The expected value is !learnt, so the unlearnt fit must give exactly the identity and
        // the learnt one must not. The next two checks work alike: without learning Z equals G and
        // no projection is made.
        EXPECT_EQ(fitted.B == identity, !learnt);
        EXPECT_EQ(fitted.Z.values() == fitted.G.values(), !learnt);
        EXPECT_EQ(fitted.run.projections == 0, !learnt);
    }
}

TEST_F(CoreFitTest, DisplayShowsTheModulesText) {
    const struct {
        const char* display;
        bool stop;
    } cases[] = {{"off", false}, {"final", true}, {"iter", true}};
    // Each pair of checks compares presence with c.stop, so 'off' fails if either line is printed,
    // and 'final' and 'iter' fail if either is absent. Progress lines are not checked here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        host::reset();
        const host::CallOutcome out = call(fitCall({{"Display", text(c.display)}}));
        ASSERT_FALSE(out.errored) << out.errorMessage;
        const std::string console = host::consoleText();
        EXPECT_EQ(console.find("itml converged") != std::string::npos, c.stop) << console;
        EXPECT_EQ(console.find("total time taken in C++") != std::string::npos, c.stop) << console;
    }
}

TEST_F(CoreFitTest, AFunctionHandleSeesTheStandardisedPoints) {
    // (x*y' + 0)^1 is A*B': on the standardised points, the same model bit for bit.
    for (double standardize : {0.0, 1.0}) {
        SCOPED_TRACE(standardize);
        host::reset();
        const host::CallOutcome user =
            call(fitCall({{"Kernel", host::createFunctionHandle(linearBlock)},
                          {"Standardize", scalar(standardize)}}));
        ASSERT_FALSE(user.errored) << user.errorMessage;
        // More calls than there are points shows that the values really came from the handle, not
        // from a built-in kernel standing in for it.
        EXPECT_GT(host::hostCalls("feval"), kPoints);
        // No reset between the two calls: the first model's arrays are still read in the
        // comparison below.
        const host::CallOutcome poly = call(fitCall({{"Kernel", text("poly")},
                                                     {"Degree", scalar(1)},
                                                     {"Offset", scalar(0)},
                                                     {"Standardize", scalar(standardize)}}));
        ASSERT_FALSE(poly.errored) << poly.errorMessage;
        for (const char* part : {"factor.G", "factor.pivots", "B", "Z", "constraints"})
            EXPECT_TRUE(sameBits(field(user.outputs[0], part), field(poly.outputs[0], part)))
                << part;
    }
}

TEST_F(CoreFitTest, AFunctionHandlesGammaIsSearchedAsANamedKernelsIs) {
    // Each inner fit binds it to its own points, on the calling thread: the
    // choice is the polynomial's, the model the same to rounding, at any
    // thread count.
    const Fields left = {{"Gamma", text("auto")}, {"Standardize", text("auto")}};
    // Copies the pointers, not the arrays. They go into the struct of the named call and are freed
    // with it at the next reset, which is why the loop below spells out its own options instead of
    // reusing these.
    Fields poly = left;
    poly.insert(poly.end(),
                {{"Kernel", text("poly")}, {"Degree", scalar(1)}, {"Offset", scalar(0)}});
    const host::CallOutcome named = call(fitCall(poly));
    ASSERT_FALSE(named.errored) << named.errorMessage;
    // Taken before the next calls' reset frees the model.
    const std::vector<double> gamma = field(named.outputs[0], "options.Gamma"),
                              pivots = field(named.outputs[0], "factor.pivots"),
                              table = field(named.outputs[0], "constraints");
    std::vector<double> reference;
    for (double threads : {1.0, 4.0, 0.0}) {
        SCOPED_TRACE(threads);
        host::reset();
        Fields own = {{"Gamma", text("auto")},
                      {"Standardize", text("auto")},
                      {"Kernel", host::createFunctionHandle(linearBlock)},
                      {"Threads", scalar(threads)}};
        const host::CallOutcome user = call(fitCall(own));
        ASSERT_FALSE(user.errored) << user.errorMessage;
        // The inner fits' calls beside the final fit's (a diagonal and r columns).
        EXPECT_GT(host::hostCalls("feval"), 4 * kPoints);
        const mxArray* model = user.outputs[0];
        // Gamma and the pivots must match the polynomial's exactly, and the constraint table bit
        // for bit. B is held only against the other thread counts, since the two kernels agree
        // there just to rounding.
        EXPECT_EQ(field(model, "options.Gamma"), gamma);
        EXPECT_EQ(field(model, "factor.pivots"), pivots);
        EXPECT_TRUE(sameBits(field(model, "constraints"), table));
        // The first thread count supplies the reference, so its own comparison is trivial and the
        // test bites from the second round on.
        if (reference.empty()) reference = field(model, "B");
        EXPECT_TRUE(sameBits(field(model, "B"), reference));
    }
}

// The heap blocks the call leaves behind (core_test_support.h).
long heapGrowth(const std::function<std::vector<const mxArray*>()>& inputs,
                host::CallOutcome& outcome) {
    // The qualified name reaches the shared helper; a plain heapGrowth would find this function
    // and hide the other. Inputs are made inside the measured function, so each run of it gets
    // fresh host arrays.
    return kelvara::coretest::heapGrowth([&] { return call(inputs()); }, outcome);
}

struct Leaving {
    host::LeaveBy by;
    const char* name;
};
// The two ways differ in what they run: an exception unwinds through destructors, while longjmp
// skips them, so whatever the module still held at that moment would stay allocated.
const Leaving kLeaving[] = {{host::LeaveBy::exception, "by exception"},
                            {host::LeaveBy::longjmp, "by longjmp"}};

TEST_F(CoreFitTest, AFunctionHandlesErrorPassesThroughAfterTheModuleLetGo) {
    int calls = 0;
    for (const Leaving& leaving : kLeaving) {
        SCOPED_TRACE(leaving.name);
        host::setLeaveBy(leaving.by);
        host::CallOutcome out;
        const long growth = heapGrowth(
            [&] {
                // Set back whenever the inputs are built, so the count starts afresh for each call
                // of the module and the failure always falls on the fifth kernel call.
                calls = 0;
                return fitCall({{"Kernel", host::createFunctionHandle([&](const auto& in) {
                                     // Calls 1 to 4 return true kernel values, so the error
                                     // arrives in the middle of the work, when the module has
                                     // buffers of its own to let go.
                                     if (++calls == 5)
                                         throw host::HostError("user:kernel", "my kernel failed");
                                     return linearBlock(in);
                                 })}});
            },
            out);
        EXPECT_TRUE(out.errored);
        // The user's identifier and message must come through word for word, without the
        // "kelvara_fit: " that the module puts before its own refusals.
        EXPECT_EQ(out.errorId, "user:kernel");
        EXPECT_EQ(out.errorMessage, "my kernel failed");
        EXPECT_EQ(growth, 0);
    }
}

// ---- Refusals -------------------------------------------------------------------------

struct Refusal {
    const char* what;
    // A function and not a ready list, because the table is built before the loop's host::reset,
    // which would free arrays made along with it.
    std::function<std::vector<const mxArray*>()> inputs;
    const char* id;
    const char* message;  // a part of it, after "kelvara_fit: "
};

std::vector<Refusal> refusals() {
    return {
        {"too few inputs",
         [] {
             // Four inputs with both texts counted: the options are left out.
             return std::vector<const mxArray*>{text("fit"), points(), classes(), text("fit")};
         },
         "kelvara:tooFewInputs", "takes 3 inputs"},
        {"options of no struct",
         [] {
             return std::vector<const mxArray*>{text("fit"), points(), classes(), scalar(1),
                                                text("fit")};
         },
         "kelvara:badInput", "the options must be a struct with the field Gamma"},
        {"an option missing",
         [] {
             // Only the field name Gamma is there, with no value set, and the other sixteen
             // options are absent.
             return std::vector<const mxArray*>{text("fit"), points(), classes(),
                                                host::createStruct({"Gamma"}), text("fit")};
         },
         "kelvara:badInput", "with the field Gamma"},
        {"no class numbers and no pairs",
         [] {
             // The class numbers are empty and fitOptions leaves Pairs empty too, so there is
             // nothing to draw constraints from.
             return std::vector<const mxArray*>{text("fit"), points(), empty(), fitOptions(),
                                                text("fit")};
         },
         "kelvara:badLabels", "the class numbers are needed"},
        {"class numbers for other points",
         [] {
             return std::vector<const mxArray*>{text("fit"), points(),
                                                host::createMatrix(3, 1, {1, 2, 1}), fitOptions(),
                                                text("fit")};
         },
         "kelvara:sizeMismatch", "a vector of 30 values"},
        {"Gamma zero",
         [] {
             return fitCall({{"Gamma", scalar(0)}});
         },
         "kelvara:badOption", "Gamma must be a finite positive number, not 0."},
        {"Gamma of other text",
         [] {
             // Text as such is allowed for Gamma, since 'auto' is accepted elsewhere in these
             // tests; it is the word that is refused.
             return fitCall({{"Gamma", text("big")}});
         },
         "kelvara:badOption", "Gamma must be a real number"},
        {"MaxIters fractional",
         [] {
             return fitCall({{"MaxIters", scalar(1.5)}});
         },
         "kelvara:badOption", "MaxIters must be a whole number"},
        {"Display unknown",
         [] {
             return fitCall({{"Display", text("notify")}});
         },
         "kelvara:badOption", "Display must be"},
        {"Standardize two",
         [] {
             return fitCall({{"Standardize", scalar(2)}});
         },
         "kelvara:badOption", "Standardize must be true or false"},
        {"an unknown kernel",
         [] {
             return fitCall({{"Kernel", text("cubic")}});
         },
         "kelvara:badOption", "Kernel"},
        {"Rank zero",
         [] {
             return fitCall({{"Rank", scalar(0)}});
         },
         "kelvara:badOption", "Rank must be"},
        {"a Count past the cap",
         [] {
             // A whole positive number, so it passes as an option and fails on size: even one
             // double per pair would take 8e9 bytes, against the 2147483648 of 2 GiB.
             return fitCall({{"Count", scalar(1e9)}});
         },
         "kelvara:tooLarge", "2 GiB"},
        {"Percentiles beyond 100",
         [] {
             return fitCall({{"Percentiles", host::createMatrix(1, 2, {5, 195})}});
         },
         "kelvara:badOption", "Percentiles"},
        {"Bounds of one value",
         [] {
             return fitCall({{"Bounds", scalar(1)}});
         },
         "kelvara:badOption", "Bounds"},
        {"Threads fractional",
         [] {
             return fitCall({{"Threads", scalar(1.5)}});
         },
         "kelvara:badOption", "Threads must be a whole number of threads"},
        {"a pair beyond X",
         [] {
             // Row 31 is the first one past the 30 points; pairs count from 1, so 30 would still
             // be valid.
             return fitCall({{"Pairs", host::createMatrix(1, 3, {1, 31, 1})}});
         },
         "kelvara:badPairs", "Pairs row 1: i and j must be row numbers of X, 1..30."},
        {"data whose squares overflow",
         [] {
             std::vector<double> x = pointValues();
             // The square, 1e600, is far beyond the largest double of about 1.8e308 and becomes
             // infinite. Element 0 lies in the first column, hence "feature 1" in the message, and
             // Standardize is 0 so that the raw values are used.
             x[0] = 1e300;
             return std::vector<const mxArray*>{
                 text("fit"), host::createMatrix(kPoints, kFeatures, x), classes(),
                 fitOptions({{"Standardize", scalar(0)}}), text("fit")};
         },
         "kelvara:badScale", "feature 1"},
    };
}

TEST_F(CoreFitTest, BadCallsAreRefusedInKelvaraFitsNameBeforeAnyWork) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        host::reset();
        const host::CallOutcome out = call(r.inputs());
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, r.id);
        // rfind with start 0 can match only at the beginning, so this asks whether the message
        // starts with the prefix.
        EXPECT_EQ(out.errorMessage.rfind("kelvara_fit: ", 0), 0u) << out.errorMessage;
        EXPECT_NE(out.errorMessage.find(r.message), std::string::npos) << out.errorMessage;
        EXPECT_EQ(host::hostCalls("feval"), 0u);
        EXPECT_EQ(host::consoleText(), "");
    }
}

// Runs the whole refusal table once for each way of leaving, so a new case in the table is checked
// for leaks without further code.
TEST_F(CoreFitTest, ARefusedFitLeavesNothingBehindHoweverTheHostLeaves) {
    for (const Leaving& leaving : kLeaving) {
        host::setLeaveBy(leaving.by);
        for (const Refusal& r : refusals()) {
            SCOPED_TRACE(std::string(r.what) + ", " + leaving.name);
            host::CallOutcome out;
            EXPECT_EQ(heapGrowth(r.inputs, out), 0);
            EXPECT_TRUE(out.errored);
            EXPECT_EQ(out.leakedAllocations, 0u);
            // Nothing may be freed during the unwinding itself: a block released only by a
            // destructor on the exception path would be lost when the host leaves by longjmp.
            EXPECT_EQ(host::freesWhileUnwinding(), 0u);
        }
    }
}

TEST_F(CoreFitTest, AnOutputThatCannotBeMadeLeavesNothingBehind) {
    // The model's arrays are made one by one after the fit: each in turn
    // fails, until the call makes them all.
    std::size_t nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        host::CallOutcome out;
        const long growth = heapGrowth(
            [nth] {
                std::vector<const mxArray*> inputs = fitCall();
                // Armed after the inputs are made, so that the test's own arrays are not counted
                // and nth refers to arrays the module creates.
                host::failArrayCreation(nth);
                return inputs;
            },
            out);
        EXPECT_EQ(growth, 0);
        // The first round without an error is the one where nth exceeds the number of arrays made.
        // With 2 + 7 + 4 + 5 + 5 = 23 arrays, rounds 1 to 23 fail and round 24 succeeds.
        if (!out.errored) break;
        EXPECT_EQ(out.errorId, "kelvara:outOfMemory");
        // Bounds a loop that has no end of its own: if the call kept failing for every nth, the
        // test would stop here instead of running forever.
        ASSERT_LT(nth, 100u);
    }
    // Its matrices: two for the scaling, seven of the factor, four of the
    // learnt parts, five of the account and five of the options (whether it
    // learnt among them; texts are not counted).
    EXPECT_EQ(nth, 24u);
}

}  // namespace
}  // namespace kelvara::coretest
