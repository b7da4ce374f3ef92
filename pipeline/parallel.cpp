#include "pipeline/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "kernels/os_threads.h"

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
    std::atomic<bool> failed{false};
    std::exception_ptr failure;  // the first thread's to fail, read after the joins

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
        if (!failed.exchange(true)) failure = error;
        stop.store(true);
    }
};

void workerLoop(ChunkQueue& queue, const std::function<void(std::int64_t, std::int64_t)>& body) {
    try {
        while (queue.runOne(body)) {
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
}

}  // namespace

Interruption& noInterruption() {
    static NeverInterrupted never;
    return never;
}

int threadCount(int requested) {
    return requested > 0 ? requested : hardwareThreads();
}

bool parallelChunks(std::int64_t count, std::int64_t grain, int threads, Interruption& interruption,
                    const std::function<void(std::int64_t, std::int64_t)>& body) {
    if (count <= 0) return true;
    ChunkQueue queue;
    queue.count = count;
    queue.grain = grain > 0 ? grain : 1;
    queue.chunks = (count + queue.grain - 1) / queue.grain;
    bool interrupted = false;
    const std::int64_t helpers = std::min<std::int64_t>(threadCount(threads), queue.chunks) - 1;
    // Threads that would not start leave their chunks to the others.
    ThreadGroup workers([&queue, &body](int) { workerLoop(queue, body); });
    for (std::int64_t t = 0; t < helpers && workers.start(static_cast<int>(t + 1)); ++t) {
    }
    try {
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
    workers.joinAll();
    if (queue.failure) std::rethrow_exception(queue.failure);
    return !interrupted;
}

}  // namespace kelvara::pipeline
