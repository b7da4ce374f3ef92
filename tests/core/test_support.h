// Small fixtures shared by the core tests: a sink that records what the solver
// says, a storage that counts what it hands out, and bit-level comparison.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernels/working_storage.h"
#include "solver/projection_solver.h"

namespace kelvara::testing {

// Records each printed text and each refresh, in order ("<refresh>" for the latter).
class CapturingSink final : public ProgressSink {
public:
    void write(const char* text) override { events.emplace_back(text); }
    void refresh() override { events.emplace_back("<refresh>"); }
    std::vector<std::string> events;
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
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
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
