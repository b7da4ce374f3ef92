// The fits of fit_cases.txt computed by the pipeline itself, each output's
// raw bytes written to OUTDIR/<case>.<output>.bin, as the hosts' runners write
// theirs (case_bits.m, case_bits.py): check_bits.py compares any of them with
// expected_bits.txt.
//
//   case_bits CASES DATADIR OUTDIR THREADS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/auto_choices.h"
#include "pipeline/fit.h"
#include "pipeline/transform.h"
#include "tests/cases/case_table.h"

namespace {

namespace pipeline = kelvara::pipeline;
using namespace kelvara::cases;

// k(a, b) = sum over the features in their order of min(a_f, b_f), from 0.
class IntersectionKernel final : public pipeline::UserKernel {
public:
    // Keeps a view, not the numbers, so the data behind X must outlive the kernel.
    explicit IntersectionKernel(pipeline::MatrixView X) : X_(X) {}
    // `rows` and `others` hold row numbers of X_; `out` gets one row for each of the first and one
    // column for each of the second.
    pipeline::Status evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) override {
        for (std::int64_t b = 0; b < others.count; ++b)
            for (std::int64_t a = 0; a < rows.count; ++a) {
                // Rounding depends on the order of the additions, and the outputs are compared bit
                // by bit, so the features must be added one after another from the first.
                double sum = 0;
                for (std::int64_t f = 0; f < X_.cols; ++f)
                    sum += std::fmin(X_(rows[a], f), X_(others[b], f));
                out(a, b) = sum;
            }
        return pipeline::Status::done();
    }

private:
    pipeline::MatrixView X_;
};

// The same kernel on the points a transform hands it.
class IntersectionPointKernel final : public pipeline::PointKernel {
public:
    // Here the points themselves arrive as the rows of A and B, so no training data is held. The
    // sum runs as in IntersectionKernel, so equal points give equal bits.
    pipeline::Status evaluate(pipeline::MatrixView A, pipeline::MatrixView B,
                              pipeline::MutableMatrixView out) override {
        for (std::int64_t b = 0; b < B.rows; ++b)
            for (std::int64_t a = 0; a < A.rows; ++a) {
                double sum = 0;
                for (std::int64_t f = 0; f < A.cols; ++f) sum += std::fmin(A(a, f), B(b, f));
                out(a, b) = sum;
            }
        return pipeline::Status::done();
    }
};

// Takes one case from its data set through the choice of options, the fit and the transform of the
// same rows. Returns false after printing the error if a stage reports one; the output files are
// written only after all stages have succeeded.
bool runCase(const Case& c, const std::string& dataDir, const std::string& casesDir,
             const std::string& outDir, int threads) {
    // Must live to the end of the function: X, and through it the kernel, point into it.
    const Data data = takeRows(readSet(dataDir, c.set), c.rows);
    const pipeline::MatrixView X{data.X.data(), data.n, data.d};
    // The class numbers as the hosts make them: 1..k in the labels' order.
    std::vector<double> classIndex;
    // A label of 0 becomes class 1.
    for (double label : data.y) classIndex.push_back(label + 1);

    pipeline::FitOptions options;
    // A true flag leaves that option to decideFromData; each option the case names clears its own
    // flag below, so the given value stands.
    pipeline::LeftToData left{true, true, true, true};
    IntersectionKernel intersection(X);
    std::vector<double> pairs, bounds;
    auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    for (const auto& [name, value] : c.options) {
        // The comma operator puts both assignments under the one if.
        if (name == "Gamma") options.gamma = number(value), left.gamma = false;
        if (name == "Standardize") options.standardize = value == "true", left.standardize = false;
        if (name == "Count") options.count = number(value), left.count = false;
        if (name == "MaxIters") options.maxIters = number(value), left.maxIters = false;
        if (name == "Seed") options.seed = number(value);
        if (name == "Rank") options.factor.rank = number(value);
        if (name == "Degree") options.factor.degree = number(value);
        if (name == "Offset") options.factor.offset = number(value);
        if (name == "Bounds") {
            // Splits a value such as "0.5,40" into 0.5 and 40. The comma survives readCases
            // because that splits the line at white space only.
            const std::size_t comma = value.find(',');
            options.bounds = std::vector<double>{number(value.substr(0, comma)),
                                                 number(value.substr(comma + 1))};
        }
        if (name == "Kernel") {
            if (value == "intersection") {
                options.factor.kernel = pipeline::KernelKind::user;
                // Points to the local kernel above, which therefore has to outlive the fit.
                options.factor.userKernel = &intersection;
            } else {
                pipeline::parseKernelName(value.c_str(), options.factor.kernel);
            }
        }
        if (name == "Pairs") {
            // The file's name is relative to the folder of the case table. `pairs` is declared
            // outside the loop because options.pairs keeps pointing into it during the fit.
            pairs = readPairs(casesDir + "/" + value);
            // The values are column-major with three columns, so 30 numbers make 10 pairs.
            options.pairs = {pairs.data(), static_cast<std::int64_t>(pairs.size() / 3), 3};
        }
    }
    options.threads = threads;
    // Own pairs come without labels, as kelvara_fit(X, [], 'Pairs', P) takes them.
    const pipeline::FitInput input{X, pairs.empty() ? classIndex.data() : nullptr};
    // Runs before the fit, since it fills in `options` with the choices that fitModel then uses.
    pipeline::Status status =
        pipeline::decideFromData(input, left, options, pipeline::noInterruption());
    pipeline::FittedModel model;
    // Skipping the fit after a failure keeps the first error in `status` for the message below.
    if (status.ok())
        status = pipeline::fitModel(input, options, pipeline::silentSink(),
                                    pipeline::noInterruption(), {}, model);
    if (!status.ok()) {
        std::fprintf(stderr, "%s: %s %s\n", c.name.c_str(), status.identifier().c_str(),
                     status.message().c_str());
        return false;
    }
    const std::int64_t r = model.factor.rank;
    std::vector<double> mapped(static_cast<std::size_t>(data.n * r));
    pipeline::MappedRows rows{};
    const pipeline::MutableMatrixView Z{mapped.data(), data.n, r}, none{nullptr, 0, 0};
    IntersectionPointKernel pointKernel;
    // The user's kernel for the fit works on row numbers of X, while a transform hands over
    // points, so this branch passes the point form of the same kernel.
    status = options.factor.kernel == pipeline::KernelKind::user
                 ? pipeline::transformPointsWith(model.pointMap(), pointKernel, X, Z, none, threads,
                                                 pipeline::noInterruption(), rows)
                 : pipeline::transformPoints(model.pointMap(), X, Z, none, threads,
                                             pipeline::noInterruption(), rows);
    if (!status.ok()) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), status.message().c_str());
        return false;
    }
    std::vector<double> pivots;
    // Pivots count from 0 in the model and from 1 in the file: pivot 0 is written as 1.
    for (std::int64_t p : model.factor.pivots) pivots.push_back(static_cast<double>(p + 1));
    const std::int64_t c4 = static_cast<std::int64_t>(model.table.size());
    // Everything is turned into doubles, flags and counts too, so one writer serves all outputs.
    // The choices are read after decideFromData, so they show the values the fit ran with.
    const std::map<std::string, std::vector<double>> outputs = {
        {"choices", {options.gamma, options.standardize ? 1.0 : 0.0, options.maxIters}},
        {"center", model.center},
        {"scale", model.scale},
        {"pivots", pivots},
        {"G", model.G.values()},
        {"constraints", std::vector<double>(model.table.begin(), model.table.begin() + c4)},
        {"bounds", model.bhat},
        {"B", model.B},
        {"Z", model.Z.values()},
        {"projections", {static_cast<double>(model.run.projections)}},
        {"transform", mapped},
    };
    for (const auto& [name, values] : outputs)
        write(outDir + "/" + c.name + "." + name + ".bin", values);
    return true;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 if a case failed and 0 if all succeeded.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: case_bits CASES DATADIR OUTDIR THREADS\n");
        return 2;
    }
    const std::string cases = argv[1];
    const std::string casesDir = folderOf(cases);
    bool ok = true;
    for (const Case& c : readCases(cases))
        ok = runCase(c, argv[2], casesDir, argv[3], std::atoi(argv[4])) && ok;
    return ok ? 0 : 1;
}
