#include "kernels/matrix_products.h"

#include <atomic>

#include "kernels/kernel_dispatch.h"
#include "kernels/os_threads.h"

namespace kelvara {
namespace {

std::atomic<int> threadLimit{0};

// No thread gets less than about this many multiply-adds: starting and joining
// one costs tens of microseconds.
constexpr std::int64_t kWorkPerThread = std::int64_t(1) << 22;
// Slices start on a multiple of this many rows, so that every thread but the
// last runs whole vector blocks (8, 16 and 40 rows on the x86 paths).
constexpr std::int64_t kSliceRows = 80;
constexpr int kMaxProductThreads = 256;

int defaultThreadLimit() {
    const int hardware = hardwareThreads();
    return hardware < kDefaultProductThreads ? hardware : kDefaultProductThreads;
}

int threadsFor(std::int64_t m, std::int64_t k, std::int64_t n) {
    // In doubles: m·k·n may pass 2⁶³.
    const double byWork = static_cast<double>(m) * k * n / kWorkPerThread;
    const double byRows = static_cast<double>(m / kSliceRows);
    double threads = productThreadLimit();
    if (byWork < threads) threads = byWork;
    if (byRows < threads) threads = byRows;
    return threads < 1 ? 1 : static_cast<int>(threads);
}

struct Slice {
    std::int64_t begin, rows;
};

// Slice s of `count` over m rows: equal shares rounded to whole kSliceRows.
Slice sliceOf(int s, int count, std::int64_t m) {
    const std::int64_t blocks = (m + kSliceRows - 1) / kSliceRows;
    const std::int64_t first = blocks * s / count * kSliceRows;
    const std::int64_t last = blocks * (s + 1) / count * kSliceRows;
    const std::int64_t end = last < m ? last : m;
    return {first, end - first};
}

}  // namespace

int productThreadLimit() {
    const int set = threadLimit.load(std::memory_order_relaxed);
    return set > 0 ? set : defaultThreadLimit();
}

void setProductThreadLimit(int threads) {
    if (threads < 0) threads = 0;
    if (threads > kMaxProductThreads) threads = kMaxProductThreads;
    threadLimit.store(threads, std::memory_order_relaxed);
}

bool multiplyMatricesFinite(const double* A, const double* Bm, double* out, std::int32_t M,
                            std::int32_t K, std::int32_t N) {
    const auto multiplyRows = detail::activeKernelTable().multiplyRows;
    const std::int64_t m = M;
    const int count = threadsFor(m, K, N);
    if (count <= 1) return multiplyRows(A, m, Bm, out, m, K, N);

    // Written by one thread each, read after the joins.
    bool finite[kMaxProductThreads];
    auto run = [&](int s) {
        const Slice slice = sliceOf(s, count, m);
        finite[s] = multiplyRows(A + slice.begin, m, Bm, out + slice.begin, slice.rows, K, N);
    };
    ThreadGroup workers(run);
    int started = 1;
    // Slice 0 is the calling thread's; a slice whose thread could not be
    // started is done here too, after the others have been handed out.
    while (started < count && workers.start(started)) ++started;
    for (int s = started; s < count; ++s) run(s);
    run(0);
    workers.joinAll();
    bool all = true;
    for (int s = 0; s < count; ++s) all = all && finite[s];
    return all;
}

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    multiplyMatricesFinite(A, Bm, out, M, K, N);
}

void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out) {
    detail::activeKernelTable().sumRows(kind, A, lda, rows, cols, c, x, out);
}

}  // namespace kelvara
