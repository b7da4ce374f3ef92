/*
 * Points become coordinates here in three steps: a block of rows is standardised, the kernel is
 * evaluated between it and the model's pivots' points, and mapKernelRows turns those values into
 * rows of Z and G0 with pivotRows and B. transformPoints does this for a named kernel, with whole
 * chunks in parallel; transformPointsWith does it for a host's kernel, block after block on the
 * calling thread, and uses threads only inside mapKernelRows. Neither of them validates the model:
 * checkPointMap and checkPointMapParts do that as a separate step. Counts of rows that did not map
 * to finite values come back in `mapped`, numbered by rows of X.
 */
#include "pipeline/transform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace kelvara::pipeline {

namespace {

// This both cuts the chunks and finds a chunk's slot in firstOfChunk, so the two uses must share
// one number: 600 rows make chunks starting at 0, 256 and 512, with slots 0, 1 and 2.
constexpr std::int64_t kRowsPerChunk = 256;

// Rows [begin, end) of X, standardised, as a block of their own.
std::vector<double> standardizedRows(const PointMap& map, MatrixView X, std::int64_t begin,
                                     std::int64_t end) {
    const std::int64_t rows = end - begin;
    std::vector<double> block(static_cast<std::size_t>(rows * X.cols));
    // Columns on the outside follow the column-major storage. Rows restart from 0 in the block, so
    // with begin = 256 row 256 of X becomes row 0. The division relies on nonzero scales, which
    // checkPointMapParts requires.
    for (std::int64_t j = 0; j < X.cols; ++j)
        for (std::int64_t i = 0; i < rows; ++i)
            block[i + j * rows] = (X(begin + i, j) - map.center[j]) / map.scale[j];
    return block;
}

// The pivots' points less the kernel's centre, as a user's kernel takes them.
std::vector<double> centredPoints(const PointMap& map) {
    const MatrixView P = map.points;
    // One range copies the whole matrix because a view's stride is its row count, and the model's
    // own points stay unchanged.
    std::vector<double> out(P.data, P.data + P.rows * P.cols);
    // transformPointsWith subtracts the same centre from its blocks under the same condition; the
    // kernel would compare shifted points with unshifted ones if only one side did so.
    if (map.kernelCenter != nullptr)
        for (std::int64_t j = 0; j < P.cols; ++j)
            for (std::int64_t i = 0; i < P.rows; ++i) out[i + j * P.rows] -= map.kernelCenter[j];
    return out;
}

bool finiteAndLower(MatrixView M, bool positiveDiagonal) {
    for (std::int64_t j = 0; j < M.cols; ++j)
        for (std::int64_t i = 0; i < M.rows; ++i) {
            const double v = M(i, j);
            // Elements above the diagonal (i < j) must be exactly zero, with no tolerance. Without
            // positiveDiagonal, zeros and negative values on the diagonal pass, as for B.
            if (!std::isfinite(v) || (i < j && v != 0.0) ||
                (i == j && positiveDiagonal && !(v > 0)))
                return false;
        }
    return true;
}

// The named kernels only: a model of a user's kernel maps through that
// kernel (transformPointsWith), never through another one.
Status userKernelMap() {
    return Status::refuse("kelvara:badModel",
                          "the model's kernel is a user's function: map its points through that "
                          "function.");
}

Status badModel(const char* what) {
    return Status::refuse("kelvara:badModel",
                          "MODEL is not a fitted model: %s; fit it again rather than editing it.",
                          what);
}

}  // namespace

// The sizes are compared first because the later loops index by them. center and scale are bare
// pointers with no length, so the caller must supply d values in each.
Status checkPointMapParts(const PointMap& map) {
    const std::int64_t r = map.points.rows, d = map.points.cols;
    if (map.pivotRows.rows != r || map.pivotRows.cols != r || map.B.rows != r || map.B.cols != r)
        return badModel("its factor, its points and B do not have the same rank");
    if (!finiteAndLower(map.pivotRows, true))
        return badModel(
            "its factor's rows at the pivots are not a lower-triangular matrix with a "
            "positive diagonal");
    if (!finiteAndLower(map.B, false)) return badModel("B is not a finite lower-triangular matrix");
    // !(scale > 0) refuses NaN as well as zero and negatives. Infinity passes that test and needs
    // its own, since dividing by it would flatten a column to zero.
    for (std::int64_t j = 0; j < d; ++j)
        if (!std::isfinite(map.center[j]) || !(map.scale[j] > 0) || !std::isfinite(map.scale[j]))
            return badModel("its standardisation is not finite with positive scales");
    return Status::done();
}

namespace {

// The kernel at the pivots' points, K (r×r), against the factor's rows there.
Status checkPivotKernelValues(MatrixView K, MatrixView pivotRows) {
    const std::int64_t r = pivotRows.rows;
    double largest = 0.0;
    // The largest diagonal value sets the scale of the tolerance below, so the check does not
    // depend on the kernel's units.
    for (std::int64_t i = 0; i < r; ++i) largest = std::fmax(largest, std::fabs(K(i, i)));
    for (std::int64_t i = 0; i < r; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double product = 0.0;
            // The sum stops at k = j because pivotRows(j, k) is zero beyond it, and symmetry makes
            // the lower triangle enough. With rows (2, 0) and (1, 3) the products are 4, 1·2 = 2
            // and 1 + 9 = 10, so the allowed error is 1e-8 · 10.
            for (std::int64_t k = 0; k <= j; ++k)
                product = product + pivotRows(i, k) * pivotRows(j, k);
            // Written as a negated <= so that a NaN in K is refused too; a plain > would let it
            // through.
            if (!(std::fabs(K(i, j) - product) <= 1e-8 * largest))
                return badModel(
                    "its kernel does not give its factor's values at the factor's own "
                    "points (a factor of another kernel, centre or points)");
        }
    return Status::done();
}

}  // namespace

Status checkPointMap(const PointMap& map) {
    if (map.kernel.kind == KernelKind::user) return userKernelMap();
    // The parts come before the kernel, because the comparison below reads pivotRows as an r×r
    // matrix.
    const Status parts = checkPointMapParts(map);
    if (!parts.ok()) return parts;
    const std::int64_t r = map.points.rows;
    std::vector<double> K(static_cast<std::size_t>(r * r));
    if (namedKernelBlock(map.kernel, map.points, map.points, map.kernelCenter, {K.data(), r, r}))
        return badModel("its kernel gives complex values at its own points");
    return checkPivotKernelValues({K.data(), r, r}, map.pivotRows);
}

Status transformPoints(const PointMap& map, MatrixView X, MutableMatrixView Z, MutableMatrixView G0,
                       int threads, Interruption& interruption, MappedRows& mapped,
                       const ProgressOutput& progress) {
    if (map.kernel.kind == KernelKind::user) return userKernelMap();
    const std::int64_t r = map.points.rows;
    std::atomic<bool> complex{false};
    std::atomic<std::int64_t> nonFinite{0}, done{0};
    StageProgress lines(progress, "points", X.rows,
                        [](std::int64_t k) { return static_cast<double>(k); });
    ProgressPolling polling(interruption, lines, done);
    // One slot for each chunk, -1 for none. A chunk writes only its own slot, so no lock is needed
    // and the lowest row found does not depend on which thread ends first. The count rounds up:
    // (600 + 255) / 256 = 3.
    std::vector<std::int64_t> firstOfChunk(
        static_cast<std::size_t>((X.rows + kRowsPerChunk - 1) / kRowsPerChunk), -1);
    const bool completed = parallelChunks(
        X.rows, kRowsPerChunk, threads, polling, [&](std::int64_t begin, std::int64_t end) {
            const std::int64_t rows = end - begin;
            const std::vector<double> block = standardizedRows(map, X, begin, end);
            std::vector<double> K(static_cast<std::size_t>(rows * r));
            // A complex value only raises the flag: the chunk carries on, and the refusal is made
            // once, after the parallel run.
            if (namedKernelBlock(map.kernel, {block.data(), rows, X.cols}, map.points,
                                 map.kernelCenter, {K.data(), rows, r}))
                complex = true;
            std::vector<double> z(K.size()), g(K.size());
            // One thread and no interruption here, because the chunk is already the unit of
            // parallel work and `polling` was given to parallelChunks.
            const MappedRows part =
                mapKernelRows({K.data(), rows, r}, map.pivotRows, map.B, {z.data(), rows, r},
                              {g.data(), rows, r}, 1, noInterruption());
            for (std::int64_t j = 0; j < r; ++j)
                for (std::int64_t i = 0; i < rows; ++i) {
                    // Chunks cover separate rows of Z and G0, so the threads write to them without
                    // a lock.
                    Z(begin + i, j) = z[i + j * rows];
                    if (G0.data != nullptr) G0(begin + i, j) = g[i + j * rows];
                }
            nonFinite += part.nonFinite;
            // The row counts from the chunk's start: 3 in the chunk that begins at 256 is row 259
            // of X, kept in slot 1.
            if (part.firstNonFinite >= 0)
                firstOfChunk[begin / kRowsPerChunk] = begin + part.firstNonFinite;
            done += rows;
        });
    // Filled before the returns below, so the caller has the counts even when the run is
    // interrupted or refused.
    mapped = {completed, nonFinite.load(), -1};
    for (std::int64_t first : firstOfChunk)
        if (first >= 0) {
            mapped.firstNonFinite = first;
            break;
        }
    if (!completed) return interruptedByUser();
    lines.finish(X.rows);
    if (complex)
        return Status::refuse("kelvara:badModel",
                              "the model's kernel gives complex values for these points (a "
                              "fractional Degree of a negative x*y' + Offset).");
    return Status::done();
}

Status transformPointsWith(const PointMap& map, PointKernel& kernel, MatrixView X,
                           MutableMatrixView Z, MutableMatrixView G0, int threads,
                           Interruption& interruption, MappedRows& mapped,
                           const ProgressOutput& progress) {
    const std::int64_t r = map.points.rows, d = X.cols;
    const std::vector<double> pivots = centredPoints(map);
    // Blocks of rows whose kernel values take about 4 MiB.
    const std::int64_t step = std::max<std::int64_t>(1, (1 << 19) / std::max<std::int64_t>(r, 1));
    StageProgress lines(progress, "points", X.rows,
                        [](std::int64_t k) { return static_cast<double>(k); });
    mapped = {true, 0, -1};
    for (std::int64_t begin = 0; begin < X.rows; begin += step) {
        // Polled before each block, so an interrupt leaves the rows of earlier blocks already
        // written in Z.
        if (interruption.poll()) {
            mapped.completed = false;
            return interruptedByUser();
        }
        const std::int64_t end = std::min(X.rows, begin + step), rows = end - begin;
        std::vector<double> block = standardizedRows(map, X, begin, end);
        if (map.kernelCenter != nullptr)
            for (std::int64_t j = 0; j < d; ++j)
                for (std::int64_t i = 0; i < rows; ++i) block[i + j * rows] -= map.kernelCenter[j];
        std::vector<double> K(static_cast<std::size_t>(rows * r));
        const Status values =
            kernel.evaluate({block.data(), rows, d}, {pivots.data(), r, d}, {K.data(), rows, r});
        if (!values.ok()) return values;
        // Views of the block's rows of Z and G0, in place (their stride is Z's).
        const MutableMatrixView g0 = G0.data ? MutableMatrixView{G0.data + begin, G0.rows, r}
                                             : MutableMatrixView{nullptr, 0, 0};
        // The view of Z starts at row `begin` but keeps Z.rows as its row field, so only K carries
        // the block's own row count. A null G0 gets a null view, as adding `begin` to its pointer
        // would make it look like real storage.
        const MappedRows part =
            mapKernelRows({K.data(), rows, r}, map.pivotRows, map.B, {Z.data + begin, Z.rows, r},
                          g0, threads, interruption);
        if (!part.completed) {
            mapped.completed = false;
            return interruptedByUser();
        }
        mapped.nonFinite += part.nonFinite;
        // Blocks run in row order, so the first hit is the lowest row and later ones must not
        // replace it.
        if (mapped.firstNonFinite < 0 && part.firstNonFinite >= 0)
            mapped.firstNonFinite = begin + part.firstNonFinite;
        lines.update(end);
    }
    lines.finish(X.rows);
    return Status::done();
}

}  // namespace kelvara::pipeline
