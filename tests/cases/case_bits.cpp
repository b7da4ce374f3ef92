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

namespace {

namespace pipeline = kelvara::pipeline;

struct Case {
    std::string name, set, rows;
    std::map<std::string, std::string> options;
};

std::vector<Case> readCases(const std::string& path) {
    std::ifstream in(path);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Case c;
        fields >> c.name >> c.set >> c.rows;
        for (std::string option; fields >> option;) {
            const std::size_t equals = option.find('=');
            c.options[option.substr(0, equals)] = option.substr(equals + 1);
        }
        cases.push_back(c);
    }
    return cases;
}

// A shipped set as kelvara_data reads it: a header line but for digits, the
// class in the last column.
struct Data {
    std::int64_t n = 0, d = 0;
    std::vector<double> X, y;  // X column-major
};

// The rows of a CSV file of numbers, from line `skip` on.
std::vector<std::vector<double>> readCsv(const std::string& path, int skip) {
    std::ifstream in(path);
    std::string line;
    for (int k = 0; k < skip; ++k) std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> values;
        std::istringstream fields(line);
        for (std::string value; std::getline(fields, value, ',');)
            values.push_back(std::strtod(value.c_str(), nullptr));
        if (!values.empty()) rows.push_back(values);
    }
    return rows;
}

Data readSet(const std::string& folder, const std::string& set) {
    const std::string file = set == "wine" ? "wine_data.csv" : set + ".csv";
    const std::vector<std::vector<double>> rows =
        readCsv(folder + "/" + file, set == "digits" ? 0 : 1);
    Data data;
    data.n = static_cast<std::int64_t>(rows.size());
    data.d = data.n ? static_cast<std::int64_t>(rows[0].size()) - 1 : 0;
    data.X.resize(static_cast<std::size_t>(data.n * data.d));
    for (std::int64_t i = 0; i < data.n; ++i) {
        for (std::int64_t j = 0; j < data.d; ++j) data.X[i + j * data.n] = rows[i][j];
        data.y.push_back(rows[i][data.d]);
    }
    return data;
}

// The rows a case takes: all, the odd ones (1st, 3rd, ...), or all twice.
Data takeRows(const Data& data, const std::string& rows) {
    std::vector<std::int64_t> take;
    for (std::int64_t i = 0; i < data.n; ++i)
        if (rows != "odd" || i % 2 == 0) take.push_back(i);
    if (rows == "twice")
        for (std::int64_t i = 0; i < data.n; ++i) take.push_back(i);
    Data out;
    out.n = static_cast<std::int64_t>(take.size());
    out.d = data.d;
    out.X.resize(static_cast<std::size_t>(out.n * out.d));
    for (std::int64_t i = 0; i < out.n; ++i) {
        for (std::int64_t j = 0; j < out.d; ++j)
            out.X[i + j * out.n] = data.X[take[i] + j * data.n];
        out.y.push_back(data.y[take[i]]);
    }
    return out;
}

// k(a, b) = sum over the features in their order of min(a_f, b_f), from 0.
class IntersectionKernel final : public pipeline::UserKernel {
public:
    explicit IntersectionKernel(pipeline::MatrixView X) : X_(X) {}
    pipeline::Status evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) override {
        for (std::int64_t b = 0; b < others.count; ++b)
            for (std::int64_t a = 0; a < rows.count; ++a) {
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

std::vector<double> readPairs(const std::string& path) {
    const std::vector<std::vector<double>> rows = readCsv(path, 0);
    const std::size_t c = rows.size(), w = c ? rows[0].size() : 0;
    std::vector<double> pairs(c * w);
    for (std::size_t i = 0; i < c; ++i)
        for (std::size_t j = 0; j < w; ++j) pairs[i + j * c] = rows[i][j];
    return pairs;
}

void write(const std::string& path, const std::vector<double>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
}

bool runCase(const Case& c, const std::string& dataDir, const std::string& casesDir,
             const std::string& outDir, int threads) {
    const Data data = takeRows(readSet(dataDir, c.set), c.rows);
    const pipeline::MatrixView X{data.X.data(), data.n, data.d};
    // The class numbers as the hosts make them: 1..k in the labels' order.
    std::vector<double> classIndex;
    for (double label : data.y) classIndex.push_back(label + 1);

    pipeline::FitOptions options;
    pipeline::LeftToData left{true, true, true, true};
    IntersectionKernel intersection(X);
    std::vector<double> pairs, bounds;
    auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    for (const auto& [name, value] : c.options) {
        if (name == "Gamma") options.gamma = number(value), left.gamma = false;
        if (name == "Standardize") options.standardize = value == "true", left.standardize = false;
        if (name == "Count") options.count = number(value), left.count = false;
        if (name == "MaxIters") options.maxIters = number(value), left.maxIters = false;
        if (name == "Seed") options.seed = number(value);
        if (name == "Rank") options.factor.rank = number(value);
        if (name == "Degree") options.factor.degree = number(value);
        if (name == "Offset") options.factor.offset = number(value);
        if (name == "Bounds") {
            const std::size_t comma = value.find(',');
            options.bounds = std::vector<double>{number(value.substr(0, comma)),
                                                 number(value.substr(comma + 1))};
        }
        if (name == "Kernel") {
            if (value == "intersection") {
                options.factor.kernel = pipeline::KernelKind::user;
                options.factor.userKernel = &intersection;
            } else {
                pipeline::parseKernelName(value.c_str(), options.factor.kernel);
            }
        }
        if (name == "Pairs") {
            pairs = readPairs(casesDir + "/" + value);
            options.pairs = {pairs.data(), static_cast<std::int64_t>(pairs.size() / 3), 3};
        }
    }
    options.threads = threads;
    // Own pairs come without labels, as kelvara_fit(X, [], 'Pairs', P) takes them.
    const pipeline::FitInput input{X, pairs.empty() ? classIndex.data() : nullptr};
    pipeline::Status status =
        pipeline::decideFromData(input, left, options, pipeline::noInterruption());
    pipeline::FittedModel model;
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
    for (std::int64_t p : model.factor.pivots) pivots.push_back(static_cast<double>(p + 1));
    const std::int64_t c4 = static_cast<std::int64_t>(model.table.size());
    const std::map<std::string, std::vector<double>> outputs = {
        {"choices", {options.gamma, options.standardize ? 1.0 : 0.0, options.maxIters}},
        {"center", model.center},
        {"scale", model.scale},
        {"pivots", pivots},
        {"G", model.G},
        {"constraints", std::vector<double>(model.table.begin(), model.table.begin() + c4)},
        {"bounds", model.bhat},
        {"B", model.B},
        {"Z", model.Z},
        {"projections", {static_cast<double>(model.run.projections)}},
        {"transform", mapped},
    };
    for (const auto& [name, values] : outputs)
        write(outDir + "/" + c.name + "." + name + ".bin", values);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: case_bits CASES DATADIR OUTDIR THREADS\n");
        return 2;
    }
    const std::string cases = argv[1];
    const std::string casesDir = cases.substr(0, cases.find_last_of("/\\"));
    bool ok = true;
    for (const Case& c : readCases(cases))
        ok = runCase(c, argv[2], casesDir, argv[3], std::atoi(argv[4])) && ok;
    return ok ? 0 : 1;
}
