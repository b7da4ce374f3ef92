#include "pipeline/transform.h"

#include <atomic>
#include <vector>

namespace kelvara::pipeline {

namespace {

constexpr std::int64_t kRowsPerChunk = 256;

// Rows [begin, end) of X, standardised, as a block of their own.
std::vector<double> standardizedRows(const PointMap& map, MatrixView X, std::int64_t begin,
                                     std::int64_t end) {
    const std::int64_t rows = end - begin;
    std::vector<double> block(static_cast<std::size_t>(rows * X.cols));
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::int64_t i = 0; i < rows; ++i)
            block[i + j * rows] = (X(begin + i, j) - map.center[j]) / map.scale[j];
    return block;
}

}  // namespace

Status transformPoints(const PointMap& map, MatrixView X, MutableMatrixView Z, MutableMatrixView G0,
                       int threads, Interruption& interruption, MappedRows& mapped) {
    const std::int64_t r = map.points.rows;
    std::atomic<bool> complex{false};
    std::atomic<std::int64_t> nonFinite{0};
    std::vector<std::int64_t> firstOfChunk(
        static_cast<std::size_t>((X.rows + kRowsPerChunk - 1) / kRowsPerChunk), -1);
    const bool completed = parallelChunks(
        X.rows, kRowsPerChunk, threads, interruption, [&](std::int64_t begin, std::int64_t end) {
            const std::int64_t rows = end - begin;
            const std::vector<double> block = standardizedRows(map, X, begin, end);
            std::vector<double> K(static_cast<std::size_t>(rows * r));
            if (namedKernelBlock(map.kernel, {block.data(), rows, X.cols}, map.points,
                                 map.kernelCenter, {K.data(), rows, r}))
                complex = true;
            std::vector<double> z(K.size()), g(K.size());
            const MappedRows part =
                mapKernelRows({K.data(), rows, r}, map.pivotRows, map.B, {z.data(), rows, r},
                              {g.data(), rows, r}, 1, noInterruption());
            for (std::int64_t j = 0; j < r; ++j)
                for (std::int64_t i = 0; i < rows; ++i) {
                    Z(begin + i, j) = z[i + j * rows];
                    if (G0.data != nullptr) G0(begin + i, j) = g[i + j * rows];
                }
            nonFinite += part.nonFinite;
            if (part.firstNonFinite >= 0)
                firstOfChunk[begin / kRowsPerChunk] = begin + part.firstNonFinite;
        });
    mapped = {completed, nonFinite.load(), -1};
    for (std::int64_t first : firstOfChunk)
        if (first >= 0) {
            mapped.firstNonFinite = first;
            break;
        }
    if (!completed) return interruptedByUser();
    if (complex)
        return Status::refuse("kelvara:badModel",
                              "the model's kernel gives complex values for these points (a "
                              "fractional Degree of a negative x*y' + Offset).");
    return Status::done();
}

}  // namespace kelvara::pipeline
