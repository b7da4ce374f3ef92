// kelvara_core's commands on a model's map, on the stand-in host: their outputs
// are the pipeline's own, bit for bit and at any thread count; a user's kernel
// maps through its handle and its error passes through once the module let go;
// every refusal names the caller (a model's method by its own name), carries
// its identifier and leaves nothing behind, however the host leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "pipeline/factor.h"
#include "pipeline/neighbour_votes.h"
#include "pipeline/transform.h"
#include "tests/gateway/core_test_support.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/test_support.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace kelvara::coretest {
namespace {

namespace host = kelvara::host;
namespace pipeline = kelvara::pipeline;
using kelvara::testing::sameBits;

// `values` is column-major, as host arrays are: element (i, j) counted from 0 is values[i + j *
// rows]. The counts are signed for the pipeline's sake and must not be negative, or the cast makes
// them huge.
mxArray* matrix(std::int64_t rows, std::int64_t cols, const std::vector<double>& values) {
    return host::createMatrix(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                              values);
}

host::CallOutcome call(int nlhs, const std::vector<const mxArray*>& inputs) {
    return host::callModule(&mexFunction, nlhs, inputs);
}

std::vector<double> output(const host::CallOutcome& outcome, int k) {
    return host::valuesOf(outcome.outputs[k]);
}

// Points of `d` features from a fixed stream, none tied.
std::vector<double> streamValues(std::int64_t count, std::uint32_t state) {
    // Unsigned 32-bit arithmetic wraps by definition, so the stream is the same on every platform.
    // Values run from -2 to 1.9998 in steps of 0.0002. State 7 becomes 3429651764, which shifted
    // by 8 is 13397077; its remainder by 20000 is 17077, so the first value is 3.4154 - 2 =
    // 1.4154.
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x) {
        state = state * 1103515245u + 12345u;
        v = static_cast<double>((state >> 8) % 20000) / 5000.0 - 2.0;
    }
    return x;
}

// A model of the linear kernel on 40 points of 3 features, standardised by
// (x - 0.5) / 2: the pipeline's factor and a lower-triangular B.
struct Model {
    // r stays 0 until the constructor has the factor's rank; the sizes of points, pivotRows and B
    // all follow from it.
    std::int64_t n = 40, d = 3, r = 0;
    std::vector<double> X = streamValues(120, 7), center = {0.5, 0.5, 0.5}, scale = {2, 2, 2};
    std::vector<double> kernelCenter, points, pivotRows, B;

    Model() {
        std::vector<double> Xs(X.size());
        // The same centre and scale as the members hold: the factor is made on standardised
        // points, while the commands are given raw ones and the map.
        for (std::size_t e = 0; e < X.size(); ++e) Xs[e] = (X[e] - 0.5) / 2;
        pipeline::FactorOptions options;
        // A linear kernel on d features has rank at most d, so G needs no more than d columns.
        options.rank = static_cast<double>(d);
        std::vector<double> G(static_cast<std::size_t>(n * d));
        pipeline::Factor factor;
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot
        // stand in a constructor.
        EXPECT_TRUE(
            pipeline::factorKernel({Xs.data(), n, d}, options, {G.data(), n, d}, factor).ok());
        r = factor.rank;
        kernelCenter = factor.center;
        points.resize(static_cast<std::size_t>(r * d));
        pivotRows.resize(static_cast<std::size_t>(r * r));
        B.assign(static_cast<std::size_t>(r * r), 0.0);
        for (std::int64_t k = 0; k < r; ++k) {
            // Pivots are row numbers from 0. The landmark points are copied from Xs, already
            // standardised, and change stride from n to r.
            for (std::int64_t j = 0; j < d; ++j) points[k + j * r] = Xs[factor.pivots[k] + j * n];
            for (std::int64_t j = 0; j < r; ++j) {
                // Only the first r columns of G are taken, which makes pivotRows square even where
                // r is below d.
                pivotRows[k + j * r] = G[factor.pivots[k] + j * n];
                // Ones on the diagonal, growing by 0.25 for each step below it; entries above stay
                // 0. For r = 3 the rows are 1 0 0, 1.25 1 0 and 1.5 1.25 1.
                if (j <= k) B[k + j * r] = 1.0 + 0.25 * static_cast<double>(k - j);
            }
        }
    }

    // The map holds pointers into this Model's vectors, so it is good only while the Model lives
    // and none of them is resized.
    pipeline::PointMap map() const {
        return {center.data(),       scale.data(),          {},
                kernelCenter.data(), {points.data(), r, d}, {pivotRows.data(), r, r},
                {B.data(), r, r}};
    }

    // MAP as the toolbox makes it; `kernel` a name or a function handle.
    mxArray* hostMap(mxArray* kernel) const {
        // A new struct for every call, holding the same numbers as map(), so a refusal case can
        // replace one field and leave the Model as it was.
        mxArray* s = host::createStruct({"center", "scale", "kernel", "sigma", "degree", "offset",
                                         "kernelCenter", "points", "pivotRows", "B"});
        host::setField(s, "center", matrix(1, d, center));
        host::setField(s, "scale", matrix(1, d, scale));
        host::setField(s, "kernel", kernel);
        host::setField(s, "sigma", empty());
        host::setField(s, "degree", scalar(2));
        host::setField(s, "offset", scalar(1));
        host::setField(s, "kernelCenter", matrix(1, d, kernelCenter));
        host::setField(s, "points", matrix(r, d, points));
        host::setField(s, "pivotRows", matrix(r, r, pivotRows));
        host::setField(s, "B", matrix(r, r, B));
        return s;
    }
};

// k(A, B) = A*B', the sums in feature order from 0.0: the linear kernel's bits.
class CorePointCommandsTest : public CoreCallTest {};

// The expected Z and G0 come once from the pipeline itself on one thread; the module must then
// give the same bits in six passes, the kernel by name and by handle, each with 1, 4 and 0 as the
// thread count.
TEST_F(CorePointCommandsTest, TransformIsThePipelinesAtAnyThreadCountByNameOrHandle) {
    const Model model;
    const std::int64_t m = 600;
    const std::vector<double> X = streamValues(m * model.d, 11);
    std::vector<double> Z(static_cast<std::size_t>(m * model.r)), G0(Z.size());
    pipeline::MappedRows mapped{};
    ASSERT_TRUE(pipeline::transformPoints(model.map(), {X.data(), m, model.d},
                                          {Z.data(), m, model.r}, {G0.data(), m, model.r}, 1,
                                          pipeline::noInterruption(), mapped)
                    .ok());
    for (const bool byHandle : {false, true})
        for (double threads : {1.0, 4.0, 0.0}) {
            SCOPED_TRACE(std::string(byHandle ? "handle" : "name") + ", threads " +
                         std::to_string(threads));
            // Reset before the inputs are built, not after, as a reset lets go of the arrays the
            // host holds.
            host::reset();
            mxArray* kernel = byHandle ? host::createFunctionHandle(linearBlock) : text("linear");
            const host::CallOutcome out =
                call(2, {text("transform"), model.hostMap(kernel), matrix(m, model.d, X),
                         scalar(threads), text("off"), text("transform")});
            ASSERT_FALSE(out.errored) << out.errorMessage;
            EXPECT_TRUE(sameBits(output(out, 0), Z));
            EXPECT_TRUE(sameBits(output(out, 1), G0));
            // A handle can only be evaluated through the host, while a named kernel must not go
            // through it at all; without this check equal outputs would not show which path was
            // taken.
            EXPECT_EQ(host::hostCalls("feval") > 0, byHandle);
        }
}

TEST_F(CorePointCommandsTest, ClassifyAndVoteAreThePipelines) {
    const std::int64_t n = 30, m = 25, d = 2;
    const std::vector<double> Z = streamValues(n * d, 3), T = streamValues(m * d, 5);
    std::vector<double> labels(static_cast<std::size_t>(n));
    std::vector<std::int64_t> classes(labels.size());
    for (std::int64_t i = 0; i < n; ++i) {
        // Rows 3, 10, 17 and 24 carry no label: kUnlabelled for the pipeline, NaN for the host.
        // The others are class i % 3 from 0 in the pipeline and one more at the host, so row 4 is
        // class 1 here and label 2 there.
        classes[i] = i % 7 == 3 ? pipeline::kUnlabelled : i % 3;
        labels[i] = i % 7 == 3 ? NAN : static_cast<double>(i % 3 + 1);
    }
    pipeline::NeighbourVote vote;
    // This k and the three columns of shares must agree with the 4 and the 3 passed to the module
    // below. The empty input in MAP's place leaves the points unmapped, so Z and T go to the
    // pipeline as they are.
    vote.search.k = 4;
    std::vector<std::int64_t> winners(m);
    std::vector<double> shares(m * 3);
    pipeline::MutableMatrixView scores{shares.data(), m, 3};
    ASSERT_TRUE(pipeline::classifyByNeighbours({Z.data(), n, d}, classes.data(), {T.data(), m, d},
                                               vote, winners.data(), &scores,
                                               pipeline::noInterruption())
                    .ok());
    std::vector<double> oneBased;
    // The pipeline numbers classes from 0 and the host from 1.
    for (std::int64_t w : winners) oneBased.push_back(static_cast<double>(w + 1));
    const host::CallOutcome out =
        call(2, {text("classify"), empty(), matrix(n, d, Z), matrix(n, 1, labels), matrix(m, d, T),
                 scalar(4), scalar(0), scalar(3), scalar(2), text("off"), text("knn")});
    ASSERT_FALSE(out.errored) << out.errorMessage;
    EXPECT_TRUE(sameBits(output(out, 0), oneBased));
    EXPECT_TRUE(sameBits(output(out, 1), shares));

    // Ties of two go to the nearer neighbour's class.
    const host::CallOutcome voted =
        call(1, {text("vote"), matrix(2, 4, {2, 1, 1, 2, 2, 1, 3, 3}), text("knn")});
    ASSERT_FALSE(voted.errored) << voted.errorMessage;
    // The input is column-major, so its rows are 2 1 2 3 and 1 2 1 3: class 2 has two votes in the
    // first, class 1 two in the second.
    EXPECT_TRUE(sameBits(output(voted, 0), {2, 1}));
}

// The heap blocks the call leaves behind (core_test_support.h).
long heapGrowth(const std::function<std::vector<const mxArray*>()>& inputs,
                host::CallOutcome& outcome, int nlhs) {
    // `inputs` is a maker and not a list, because the call runs twice with a reset between, which
    // drops the first run's arrays. The qualified name picks the shared function; unqualified,
    // this overload would hide it.
    return kelvara::coretest::heapGrowth([&] { return call(nlhs, inputs()); }, outcome);
}

// An exception runs the destructors of the frames it leaves and longjmp runs none, so the module
// must hold nothing by the time it raises an error.
const host::LeaveBy kLeaving[] = {host::LeaveBy::exception, host::LeaveBy::longjmp};

TEST_F(CorePointCommandsTest, AUserKernelsErrorPassesThroughAfterTheModuleLetGo) {
    const Model model;
    for (const host::LeaveBy leaving : kLeaving) {
        SCOPED_TRACE(leaving == host::LeaveBy::longjmp ? "by longjmp" : "by exception");
        host::setLeaveBy(leaving);
        int calls = 0;
        host::CallOutcome out;
        const long growth = heapGrowth(
            [&] {
                // The maker runs once for each of heapGrowth's two calls. Without this line the
                // count would go on from 2 in the second run, and the kernel would never fail
                // there.
                calls = 0;
                mxArray* kernel = host::createFunctionHandle([&](const auto& in) {
                    if (++calls == 2) throw host::HostError("user:kernel", "my kernel failed");
                    return linearBlock(in);
                });
                // Blocks of 2^19 / r rows: the second one fails, with the first mapped.
                const std::int64_t m = (1 << 19) / model.r + 5;
                // With r = 3, m is 174762 + 5 = 174767, which leaves a second block of 5 rows. The
                // points can be all zeros, as no output is looked at.
                return std::vector<const mxArray*>{
                    text("transform"),
                    model.hostMap(kernel),
                    matrix(m, model.d, std::vector<double>(static_cast<std::size_t>(m * model.d))),
                    scalar(2),
                    text("off"),
                    text("transform")};
            },
            out, 1);
        EXPECT_TRUE(out.errored);
        // The user's identifier and text come back untouched, with no caller's name put before
        // them.
        EXPECT_EQ(out.errorId, "user:kernel");
        EXPECT_EQ(out.errorMessage, "my kernel failed");
        // Two separate accounts: growth counts blocks from operator new, leakedAllocations those
        // from the host's allocator.
        EXPECT_EQ(growth, 0);
        EXPECT_EQ(out.leakedAllocations, 0u);
    }
}

struct Refusal {
    const char* what;
    std::function<std::vector<const mxArray*>()> inputs;
    const char* id;
    const char* message;  // after "<caller>: "
    // Follows from the call's last input: "knn" gives kelvara_knn, while "model.transform" gives
    // the bare method name.
    const char* caller;
};

// The makers `map` and `edited` refer to `model`, which must outlive the returned table; the local
// `upper` is copied into the case that uses it.
std::vector<Refusal> refusals(const Model& model) {
    auto map = [&model] { return model.hostMap(text("linear")); };
    auto X = [] { return matrix(4, 3, streamValues(12, 9)); };
    // Starts from a valid map and replaces one field, so that field alone can be the cause of the
    // refusal.
    auto edited = [&model](const char* field, mxArray* value) {
        mxArray* s = model.hostMap(text("linear"));
        host::setField(s, field, value);
        return s;
    };
    // Column by column, ones on and above the diagonal. Its size is right for a rank of 3, so its
    // shape is not what gets refused.
    const std::vector<double> upper = {1, 0, 0, 1, 1, 0, 1, 1, 1};
    return {
        {"a map that is no struct",
         [=] {
             return std::vector<const mxArray*>{text("transform"), scalar(1),   X(),
                                                scalar(0),         text("off"), text("transform")};
         },
         "kelvara:badInput", "MAP must be a struct", "kelvara_transform"},
        {"a B above the diagonal",
         [=] {
             return std::vector<const mxArray*>{
                 text("transform"), edited("B", matrix(3, 3, upper)), X(), scalar(0),
                 text("off"),       text("model.transform")};
         },
         "kelvara:badModel", "MODEL is not a fitted model: B is not", "transform"},
        {"another kernel",
         [=] {
             // Only the kernel's name differs; the metric needs the linear kernel, hence an
             // identifier of its own and not badModel.
             return std::vector<const mxArray*>{text("metric"), edited("kernel", text("poly")),
                                                scalar(0), text("metric")};
         },
         "kelvara:notLinear", "MODEL was learnt on a kernel other", "kelvara_metric"},
        {"another centre",
         [=] {
             // The right size and finite, so only a comparison with what the kernel gives can find
             // it wrong.
             return std::vector<const mxArray*>{text("mappedDistances"),
                                                edited("kernelCenter", matrix(1, 3, {1, 2, 3})),
                                                X(),
                                                empty(),
                                                scalar(0),
                                                text("distance")};
         },
         "kelvara:badModel", "MODEL is not a fitted model: its kernel does not give",
         "kelvara_distance"},
        {"points of another width",
         [=] {
             // The 1 by 2 input is the query at fault, as the model has 3 features; the 40 by r
             // zeros have the shape of mapped points.
             return std::vector<const mxArray*>{
                 text("mappedNearest"),
                 map(),
                 matrix(40, model.r, std::vector<double>(40 * model.r, 0.0)),
                 empty(),
                 matrix(1, 2, {1, 2}),
                 scalar(1),
                 scalar(0),
                 text("off"),
                 text("knnsearch")};
         },
         "kelvara:sizeMismatch", "XQUERY must have 3 columns", "kelvara_knnsearch"},
        {"points mapped beyond double",
         [=] {
             // The scale is tiny but finite and positive; dividing by it overflows: (1 - 0.5) /
             // 1e-310 is 5e309, beyond the largest double of about 1.8e308.
             return std::vector<const mxArray*>{
                 text("mappedDistances"),
                 edited("scale", matrix(1, 3, {1e-310, 1e-310, 1e-310})),
                 X(),
                 empty(),
                 scalar(0),
                 text("distance")};
         },
         "kelvara:nonFinite", "A maps to coordinates that are not finite", "kelvara_distance"},
        {"class numbers out of range",
         [=] {
             // Label 3 is above the class count of 2 passed further on.
             return std::vector<const mxArray*>{text("classify"),
                                                empty(),
                                                X(),
                                                matrix(4, 1, {1, 2, 3, 1}),
                                                X(),
                                                scalar(1),
                                                scalar(0),
                                                scalar(2),
                                                scalar(0),
                                                text("off"),
                                                text("knn")};
         },
         "kelvara:badLabels", "the class numbers must be whole numbers", "kelvara_knn"},
        {"a vote of no class",
         [=] {
             // The 1 is a good class number; 0.5 is the one refused.
             return std::vector<const mxArray*>{text("vote"), matrix(1, 2, {1, 0.5}),
                                                text("predict")};
         },
         "kelvara:badLabels", "the class numbers must be positive", "kelvara_predict"},
    };
}

TEST_F(CorePointCommandsTest, RefusalsNameTheCallerAndLeaveNothingBehindHoweverTheHostLeaves) {
    const Model model;
    for (const host::LeaveBy leaving : kLeaving) {
        host::setLeaveBy(leaving);
        for (const Refusal& r : refusals(model)) {
            SCOPED_TRACE(r.what);
            host::CallOutcome out;
            EXPECT_EQ(heapGrowth(r.inputs, out, 1), 0);
            ASSERT_TRUE(out.errored);
            EXPECT_EQ(out.errorId, r.id);
            const std::string start = std::string(r.caller) + ": " + r.message;
            // Searching back from position 0 can only match there, so this asks that the message
            // start with the text; details may follow it.
            EXPECT_EQ(out.errorMessage.rfind(start, 0), 0u) << out.errorMessage;
            EXPECT_EQ(out.leakedAllocations, 0u);
            // A free made while an exception unwinds would not happen at all under longjmp.
            EXPECT_EQ(host::freesWhileUnwinding(), 0u);
        }
    }
}

}  // namespace
}  // namespace kelvara::coretest
