#include "pipeline/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

// A C++ library built without a thread layer (GCC for Windows in its win32
// threads model) has no std::thread: the chunks then run on the calling
// thread alone, with the same results, since no result depends on the count.
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define KELVARA_NO_THREADS 1
#else
#include <mutex>
#include <thread>
#endif

namespace kelvara::pipeline {

namespace {

class NeverInterrupted final : public Interruption {
public:
    bool poll() override { return false; }
};

// What the threads share: the next chunk to take, whether to stop, and the
// first exception any of them met.
struct ChunkQueue {
    std::int64_t count;
    std::int64_t grain;
    std::int64_t chunks;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
#if !defined(KELVARA_NO_THREADS)
    std::mutex failureLock;
#endif
    std::exception_ptr failure;

    // Runs one chunk if any is left; false when none is, or on a stop.
    bool runOne(const std::function<void(std::int64_t, std::int64_t)>& body) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const std::int64_t chunk = next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks) return false;
        const std::int64_t begin = chunk * grain;
        body(begin, std::min(count, begin + grain));
        return true;
    }

    void fail(std::exception_ptr error) {
#if !defined(KELVARA_NO_THREADS)
        std::lock_guard<std::mutex> hold(failureLock);
#endif
        if (!failure) failure = error;
        stop.store(true);
    }
};

#if !defined(KELVARA_NO_THREADS)
void workerLoop(ChunkQueue& queue, const std::function<void(std::int64_t, std::int64_t)>& body) {
    try {
        while (queue.runOne(body)) {
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
}
#endif

}  // namespace

Interruption& noInterruption() {
    static NeverInterrupted never;
    return never;
}

int threadCount(int requested) {
    if (requested > 0) return requested;
#if defined(KELVARA_NO_THREADS)
    return 1;
#else
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
#endif
}

bool parallelChunks(std::int64_t count, std::int64_t grain, int threads, Interruption& interruption,
                    const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= 0) return true;
    ChunkQueue queue;
    queue.count = count;
    queue.grain = grain > 0 ? grain : 1;
    queue.chunks = (count + queue.grain - 1) / queue.grain;
    bool interrupted = false;
#if defined(KELVARA_NO_THREADS)
    (void)threads;
    try {
#else
    const std::int64_t helpers = std::min<std::int64_t>(threadCount(threads), queue.chunks) - 1;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(helpers));
    try {
        for (std::int64_t t = 0; t < helpers; ++t)
            workers.emplace_back(workerLoop, std::ref(queue), std::cref(body));
#endif
        for (;;) {
            if (interruption.poll()) {
                interrupted = true;
                queue.stop.store(true);
                break;
            }
            if (!queue.runOne(body)) break;
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
#if !defined(KELVARA_NO_THREADS)
    for (std::thread& worker : workers) worker.join();
#endif
    if (queue.failure) std::rethrow_exception(queue.failure);
    return !interrupted;
}

}  // namespace kelvara::pipeline
