// kelvara_core as kelvara_build builds it for MATLAB, polling libut for Ctrl-C:
// each stage that runs on threads stops at the user's interrupt with
// kelvara:interrupted, named after the caller, once every thread has stopped,
// having asked the host to bring its display up to date first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/standin_host/standin_host.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace kelvara::coretest {
namespace {

namespace host = kelvara::host;

mxArray* grid(std::size_t rows, std::size_t cols) {
    // The values cycle through 97 steps from 0 to 96/7, about 13.7, so they are finite and the
    // same on each run. Rows 97 apart are identical, so ties occur; that does no harm here, where
    // the interrupt is judged and not the results.
    std::vector<double> values(rows * cols);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k % 97) / 7.0;
    return host::createMatrix(rows, cols, values);
}

// The map of a model of rank one: the linear kernel on the first feature.
mxArray* rankOneMap() {
    mxArray* s = host::createStruct({"center", "scale", "kernel", "sigma", "degree", "offset",
                                     "kernelCenter", "points", "pivotRows", "B"});
    host::setField(s, "center", host::createMatrix(1, 4, {0, 0, 0, 0}));
    host::setField(s, "scale", host::createMatrix(1, 4, {1, 1, 1, 1}));
    host::setField(s, "kernel", host::createString("linear"));
    host::setField(s, "sigma", host::createMatrix(0, 0, {}));
    host::setField(s, "degree", host::createScalar(2));
    host::setField(s, "offset", host::createScalar(1));
    host::setField(s, "kernelCenter", host::createMatrix(1, 4, {0, 0, 0, 0}));
    // With a zero centre and unit scale the features pass through unchanged, and the linear kernel
    // against the point (1, 0, 0, 0) gives x1*1 + 0 + 0 + 0, the first feature alone.
    host::setField(s, "points", host::createMatrix(1, 4, {1, 0, 0, 0}));
    host::setField(s, "pivotRows", host::createScalar(1));
    host::setField(s, "B", host::createScalar(1));
    return s;
}

struct Stage {
    const char* name;
    // A function rather than ready arrays, so that the inputs are made after host::reset() in the
    // loop and not while the table is being written.
    std::function<std::vector<const mxArray*>()> inputs;
    const char* caller;
};

TEST(CoreGatewayInterrupt, EveryStageOnThreadsStopsAtCtrlC) {
    auto text = [](const char* s) { return host::createString(s); };
    auto number = [](double v) { return host::createScalar(v); };
    auto none = [] { return host::createMatrix(0, 0, {}); };
    // The rows' lambdas hold text, number and none by reference, so the table must stay inside
    // this test's body.
    const Stage stages[] = {
        {"nearest",
         [&] {
             return std::vector<const mxArray*>{text("nearest"), grid(5000, 4),    grid(4000, 4),
                                                number(3),       none(),           none(),
                                                number(4),       text("knnsearch")};
         },
         "kelvara_knnsearch"},
        {"distances",
         [&] {
             return std::vector<const mxArray*>{text("distances"), grid(3000, 4), grid(3000, 4),
                                                number(4), text("distance")};
         },
         "kelvara_distance"},
        {"factor",
         [&] {
             return std::vector<const mxArray*>{
                 text("factor"), grid(6000, 4), text("rbf"), number(1), number(2),
                 number(1),      number(20),    none(),      number(4), text("factor")};
         },
         "kelvara_factor"},
        {"fit",
         [&] {
             const char* names[] = {"Gamma",  "Thresh", "MaxIters", "Display",     "Standardize",
                                    "Kernel", "Sigma",  "Degree",   "Offset",      "Rank",
                                    "Tol",    "Count",  "Seed",     "Percentiles", "Bounds",
                                    "Pairs",  "Threads"};
             mxArray* values[] = {number(1), number(1e-3),
                                  none(),    text("off"),
                                  number(1), text("rbf"),
                                  number(1), number(2),
                                  number(1), number(20),
                                  none(),    number(1000),
                                  number(1), host::createMatrix(1, 2, {5, 95}),
                                  none(),    none(),
                                  number(4)};
             // Names and values pair up by position: names[9], Rank, takes values[9], 20. An
             // option added to one list needs its value at the same place in the other, and both
             // 17s raised.
             mxArray* options = host::createStruct(std::vector<std::string>(names, names + 17));
             for (int k = 0; k < 17; ++k) host::setField(options, names[k], values[k]);
             std::vector<double> classes(6000);
             for (std::size_t i = 0; i < classes.size(); ++i)
                 classes[i] = static_cast<double>(i % 3);
             return std::vector<const mxArray*>{text("fit"), grid(6000, 4),
                                                host::createMatrix(6000, 1, classes), options,
                                                text("fit")};
         },
         "kelvara_fit"},
        {"transform",
         [&] {
             return std::vector<const mxArray*>{text("transform"), rankOneMap(), grid(20000, 4),
                                                number(4),         text("off"),  text("transform")};
         },
         "kelvara_transform"},
        {"classify",
         [&] {
             std::vector<double> classes(5000);
             for (std::size_t i = 0; i < classes.size(); ++i)
                 classes[i] = static_cast<double>(i % 3 + 1);
             return std::vector<const mxArray*>{
                 text("classify"), none(),      grid(5000, 4), host::createMatrix(5000, 1, classes),
                 grid(4000, 4),    number(3),   number(0),     number(3),
                 number(4),        text("off"), text("knn")};
         },
         "kelvara_knn"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        host::reset();
        // Counting queries instead of waiting a set time keeps the outcome independent of the
        // machine's speed: the first query already finds the interrupt.
        host::interruptPendingFromQuery(1);
        const host::CallOutcome out = host::callModule(&mexFunction, 1, stage.inputs());
        EXPECT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "kelvara:interrupted");
        // The stages word it "Interrupted" or "interrupted"; the caller comes first.
        const std::string prefix = std::string(stage.caller) + ": ";
        EXPECT_EQ(out.errorMessage.rfind(prefix, 0), 0u) << out.errorMessage;
        // Skipping one character past the prefix leaves the case of the first letter open. For
        // "kelvara_fit: ", 13 characters long, the comparison starts at index 14.
        EXPECT_EQ(out.errorMessage.substr(prefix.size() + 1), "nterrupted by the user (Ctrl-C).");
        EXPECT_GE(host::interruptQueries(), 1u);
        bool refreshed = false;
        for (const host::Event& e : host::events())
            refreshed = refreshed || (e.kind == host::Event::Kind::eval && e.text == "drawnow;");
        EXPECT_TRUE(refreshed);
    }
    // The loop resets only before a stage, so the last stage's interrupt and events would
    // otherwise carry over to the next test in the same program.
    host::reset();
}

}  // namespace
}  // namespace kelvara::coretest
