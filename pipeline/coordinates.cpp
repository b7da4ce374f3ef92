/*
 * Turns kernel values into coordinates one row at a time: a triangular solve against the pivot
 * rows gives g, and a product with B turns g into z. Chunks of rows run in parallel, with scratch
 * vectors local to the chunk and a shared flag array written at the row's own index. Once the
 * threads have finished, a serial scan of the flags gives the counts.
 */
#include "pipeline/coordinates.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "kernels/exact_ops.h"

namespace kelvara::pipeline {

namespace {

constexpr std::int64_t kRowsPerChunk = 256;

// g = k·L⁻ᵀ for one row k, read with stride `stride`.
void forwardSubstitute(const double* k, std::int64_t stride, MatrixView L, double* g) {
    for (std::int64_t c = 0; c < L.rows; ++c) {
        double sum = 0.0;
        // Reads only g[0..c-1], already solved, so c must ascend; entries of L above the diagonal
        // are not touched.
        for (std::int64_t j = 0; j < c; ++j) sum = exact::add(sum, exact::mul(L(c, j), g[j]));
        g[c] = (k[c * stride] - sum) / L(c, c);
    }
}

// z = g·B for B lower-triangular.
void timesFactor(const double* g, MatrixView B, double* z) {
    for (std::int64_t j = 0; j < B.cols; ++j) {
        double sum = 0.0;
        for (std::int64_t i = j; i < B.rows; ++i) sum = exact::add(sum, exact::mul(g[i], B(i, j)));
        z[j] = sum;
    }
}

}  // namespace

MappedRows mapKernelRows(MatrixView K, MatrixView pivotRows, MatrixView B, MutableMatrixView Z,
                         MutableMatrixView G0, int threads, Interruption& interruption) {
    const std::int64_t m = K.rows, r = K.cols;
    // Bytes rather than vector<bool>, whose packed bits would make threads on neighbouring rows
    // write the same word.
    std::vector<unsigned char> bad(static_cast<std::size_t>(m), 0);
    const bool completed = parallelChunks(
        m, kRowsPerChunk, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            std::vector<double> g(static_cast<std::size_t>(r)), z(static_cast<std::size_t>(r));
            for (std::int64_t i = begin; i < end; ++i) {
                forwardSubstitute(K.data + i, K.rows, pivotRows, g.data());
                timesFactor(g.data(), B, z.data());
                bool finite = true;
                for (std::int64_t j = 0; j < r; ++j) {
                    Z(i, j) = z[j];
                    if (G0.data != nullptr) G0(i, j) = g[j];
                    finite = finite && std::isfinite(z[j]);
                }
                bad[i] = !finite;
            }
        });
    // After an interrupt, rows not reached keep flag 0, so they are not counted as non-finite.
    MappedRows rows{completed, 0, -1};
    for (std::int64_t i = 0; i < m; ++i) {
        if (!bad[i]) continue;
        if (rows.firstNonFinite < 0) rows.firstNonFinite = i;
        ++rows.nonFinite;
    }
    return rows;
}

}  // namespace kelvara::pipeline
