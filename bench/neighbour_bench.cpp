// Times the pipeline's exact neighbour search (pipeline/neighbours.h) at a few
// sizes and thread counts, on points that neighbour_peers.py rebuilds bit for
// bit for scikit-learn's and FAISS's exact searches, and measures the filter's
// panel products alone, one thread, as the rate that bounds the search.
//
//   neighbour_bench [n m d k threads...]   (default: the table's sizes)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernels/kernel_dispatch.h"
#include "kernels/panel_products.h"
#include "pipeline/neighbours.h"

namespace {

using namespace kelvara;
using namespace kelvara::pipeline;

// splitmix64 of (seed, index): coordinates uniform in [0, 1) that numpy
// rebuilds exactly (neighbour_peers.py).
double coordinate(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * 0x1p-53;
}

// Row-major index of (i, f), so that the first rows are the same whatever n.
std::vector<double> points(std::uint64_t seed, std::int64_t rows, std::int64_t cols) {
    std::vector<double> x(static_cast<std::size_t>(rows * cols));
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t f = 0; f < cols; ++f)
            x[static_cast<std::size_t>(i + f * rows)] =
                coordinate(seed, static_cast<std::uint64_t>(i * cols + f));
    return x;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void timeSearch(std::int64_t n, std::int64_t m, std::int64_t d, std::int64_t k,
                const std::vector<int>& threads) {
    const std::vector<double> A = points(1, n, d);
    const std::vector<double> T = points(2, m, d);
    std::vector<std::int64_t> indices(static_cast<std::size_t>(m * k));
    std::vector<double> squared(static_cast<std::size_t>(m * k));
    for (int t : threads) {
        NeighbourSearch search;
        search.k = k;
        search.threads = t;
        const auto start = std::chrono::steady_clock::now();
        const Status status =
            findNearest({A.data(), n, d}, {T.data(), m, d}, search, {indices.data(), m, k},
                        {squared.data(), m, k}, noInterruption());
        const double s = seconds(start);
        const double flops =
            2.0 * static_cast<double>(n) * static_cast<double>(m) * static_cast<double>(d);
        std::printf(
            "n %lld  m %lld  d %lld  k %lld  threads %d: %.2f s (%.0f GFLOP/s of filter)%s  first "
            "%lld %.17g\n",
            static_cast<long long>(n), static_cast<long long>(m), static_cast<long long>(d),
            static_cast<long long>(k), t, s, flops / s * 1e-9, status.ok() ? "" : " refused",
            static_cast<long long>(indices[0]), squared[0]);
        std::fflush(stdout);
    }
}

// The panel products of one tile in cache, repeated: one thread's rate.
void timePanels(std::int64_t features) {
    const std::int64_t pointPanels = 32, queryPanels = 16;
    std::vector<double> P(static_cast<std::size_t>(pointPanels * kPanelWidth * features), 0.5);
    std::vector<double> Q(static_cast<std::size_t>(queryPanels * kPanelWidth * features), 0.25);
    std::vector<double> out(static_cast<std::size_t>(pointPanels * queryPanels * 64));
    const int repeats = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
        multiplyPanels(P.data(), pointPanels, Q.data(), queryPanels, features, false, nullptr,
                       out.data(), pointPanels * kPanelWidth);
    const double s = seconds(start);
    const double flops = 2.0 * repeats * 64.0 * pointPanels * queryPanels * features;
    std::printf("panel products, %s, d %lld, one thread: %.1f GFLOP/s\n",
                kernelPathName(activeKernelPath()), static_cast<long long>(features),
                flops / s * 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6) {
        std::vector<int> threads;
        for (int a = 5; a < argc; ++a) threads.push_back(std::atoi(argv[a]));
        timeSearch(std::atoll(argv[1]), std::atoll(argv[2]), std::atoll(argv[3]),
                   std::atoll(argv[4]), threads);
        return 0;
    }
    timePanels(50);
    timePanels(256);
    timeSearch(100000, 10000, 50, 4, {1, 8});
    timeSearch(1000000, 10000, 50, 4, {8});
    timeSearch(1000000, 10000, 256, 4, {8});
    return 0;
}
