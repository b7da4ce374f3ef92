// Writes a small problem and what the C++ core computes for it, every double as
// the hex of its bits, for the Octave tests to compare the module against.
//
// usage: core_reference FILE
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/matrix_products.h"
#include "solver/projection_solver.h"
#include "tests/support/test_support.h"

namespace {

// A fixed-seed generator of our own (Park-Miller), so the problem never changes.
struct Lehmer {
    std::uint64_t state;
    double next() {  // in (0, 1)
        state = (state * 48271u) % 2147483647u;
        return static_cast<double>(state) / 2147483647.0;
    }
};

void writeArray(std::FILE* f, const char* name, std::size_t rows, std::size_t cols,
                const double* x) {
    std::fprintf(f, "%s %zu %zu", name, rows, cols);
    for (std::size_t k = 0; k < rows * cols; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, &x[k], sizeof bits);
        std::fprintf(f, " %016" PRIx64, bits);
    }
    std::fprintf(f, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: core_reference FILE\n");
        return 2;
    }
    const std::int32_t n = 20, r = 4, c = 15;
    Lehmer gen{20240611};
    std::vector<double> G(static_cast<std::size_t>(n) * r);
    for (double& g : G) g = 4.0 * gen.next() - 2.0;

    // Pairs of distinct points; every other one wants its pair closer (+1, half
    // its squared distance), the rest further apart (-1, twice it).
    std::vector<double> table(static_cast<std::size_t>(c) * 4);
    for (std::int32_t i = 0; i < c; ++i) {
        const std::int32_t a = static_cast<std::int32_t>(gen.next() * n);
        std::int32_t b = static_cast<std::int32_t>(gen.next() * (n - 1));
        if (b >= a) ++b;
        double d2 = 0.0;
        for (std::int32_t k = 0; k < r; ++k) {
            const double diff = G[a + k * n] - G[b + k * n];
            d2 = d2 + diff * diff;
        }
        const bool closer = i % 2 == 0;
        table[i] = a + 1;
        table[i + c] = b + 1;
        table[i + 2 * c] = closer ? 1.0 : -1.0;
        table[i + 3 * c] = closer ? 0.5 * d2 : 2.0 * d2;
    }
    const double thresh = 1e-6, gamma = 0.5, maxIters = 5000;
    const std::vector<double> X(static_cast<std::size_t>(n) * 2, 0.0);

    const kelvara::testing::CoreRun run = kelvara::testing::runCore(
        table.data(), c, G.data(), n, r, {thresh, gamma, static_cast<std::int32_t>(maxIters)});
    std::string text;  // each refresh on a line of its own
    for (const std::string& e : run.events) text += e == "<refresh>" ? e + "\n" : e;

    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    writeArray(f, "table", c, 4, table.data());
    writeArray(f, "X", n, 2, X.data());
    writeArray(f, "G", n, r, G.data());
    writeArray(f, "thresh", 1, 1, &thresh);
    writeArray(f, "gamma", 1, 1, &gamma);
    writeArray(f, "maxIters", 1, 1, &maxIters);
    writeArray(f, "GB", n, r, run.GB.data());
    writeArray(f, "bhat", c, 1, run.bhat.data());
    writeArray(f, "B", r, r, run.B.data());
    std::fprintf(f, "text %s", text.c_str());  // the core's text, ending in a newline
    return std::fclose(f) == 0 ? 0 : 1;
}
