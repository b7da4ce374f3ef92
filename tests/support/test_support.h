// What the C++ tests share: a sink that records what the solver says, a storage
// that counts what it hands out, bit-level comparison, the console text without
// its timing line, and a whole run of the core as the module makes it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernels/matrix_products.h"
#include "kernels/working_storage.h"
#include "solver/projection_solver.h"

namespace kelvara::testing {

// Records each printed text and each refresh, in order ("<refresh>" for the latter).
class CapturingSink final : public ProgressSink {
public:
    void write(const char* text) override {
        events.emplace_back(text);
        finalText += text;
    }
    void writeProgress(const char* text) override { events.emplace_back(text); }
    void refresh() override { events.emplace_back("<refresh>"); }
    // The printed text alone, as a console shows it.
    std::string text() const {
        std::string all;
        for (const std::string& e : events)
            if (e != "<refresh>") all += e;
        return all;
    }
    std::vector<std::string> events;
    std::string finalText;  // the text without the progress lines
};

class CountingStorage final : public WorkingStorage {
public:
    double* obtain(std::size_t count) override {
        double* p = heapWorkingStorage().obtain(count);
        live.insert(p);
        ++obtained;
        return p;
    }
    void release(double* array) noexcept override {
        live.erase(array);
        heapWorkingStorage().release(array);
    }
    std::set<double*> live;
    int obtained = 0;
};

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Console text without the module's timing line, whose number varies from run to run.
inline std::string withoutTiming(std::string text) {
    const std::string mark = "total time taken in C++ =  ";
    const auto at = text.find(mark);
    if (at == std::string::npos) return text;
    const auto end = text.find('\n', at);
    return text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// A run of the core on plain arrays, with what the module returns and prints.
struct CoreRun {
    std::vector<double> GB, bhat, B;
    std::vector<std::string> events;  // as CapturingSink records them
    std::string text;                 // the printed text alone
    std::string finalText;            // without the progress lines
    ProjectionResult result;
};

inline CoreRun runCore(const double* table, std::int32_t c, const double* G, std::int32_t n,
                       std::int32_t r, SolverParameters params) {
    CapturingSink sink;
    CoreRun run;
    const std::size_t rank = r > 0 ? static_cast<std::size_t>(r) : 0;
    const std::size_t points = n > 0 ? static_cast<std::size_t>(n) : 0;
    run.B.assign(rank * rank, 0.0);
    run.bhat.assign(c > 0 ? static_cast<std::size_t>(c) : 0, 0.0);
    run.GB.assign(points * rank, 0.0);
    run.result = runProjections({table, c}, G, n, r, params, sink, run.B.data(), run.bhat.data());
    multiplyMatrices(G, run.B.data(), run.GB.data(), n, r, r);
    run.events = sink.events;
    run.text = sink.text();
    run.finalText = sink.finalText;
    return run;
}

inline std::vector<double> randomValues(std::size_t count, std::uint32_t seed, double lo = -1.0,
                                        double hi = 1.0) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> x(count);
    for (double& value : x) value = dist(gen);
    return x;
}

// A lower-triangular r×r matrix with a well-conditioned positive diagonal.
inline std::vector<double> randomLowerTriangular(std::int32_t r, std::uint32_t seed) {
    std::vector<double> B = randomValues(static_cast<std::size_t>(r) * r, seed);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = 0; i < r; ++i) {
            double& e = B[i + static_cast<std::size_t>(j) * r];
            if (i < j) e = 0.0;
            if (i == j) e = 1.0 + std::abs(e);
        }
    return B;
}

}  // namespace kelvara::testing
