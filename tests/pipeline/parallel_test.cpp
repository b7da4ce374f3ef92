/*
 * Checks that parallelChunks cuts a range into chunks, runs each index once, and has stopped its
 * threads by the time it returns or throws. The same checks run at several thread counts. The
 * tests for early ends count the bodies now running in an atomic and expect zero once control is
 * back, whether a poll asked for a stop, a poll threw, or a body threw. The counters live on the
 * test's stack, so a body still running after that would touch a dead object.
 */
#include "pipeline/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvara::pipeline {
namespace {

// The last entry depends on the machine and may repeat one of the others.
std::vector<int> threadCounts() {
    return {1, 2, 4, threadCount(0)};
}

TEST(ParallelChunks, EveryIndexRunsOnceInFixedChunksAtAnyThreadCount) {
    for (std::int64_t count : {0, 1, 7, 1000, 1001}) {
        for (std::int64_t grain : {1, 3, 64}) {
            for (int threads : threadCounts()) {
                // Atomic, so that an index run by two threads at once is counted twice and not
                // lost.
                std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
                std::vector<std::int64_t> chunkOf(static_cast<std::size_t>(count), -1);
                ASSERT_TRUE(parallelChunks(count, grain, threads, noInterruption(),
                                           [&](std::int64_t begin, std::int64_t end) {
                                               for (std::int64_t i = begin; i < end; ++i) {
                                                   ++runs[i];
                                                   chunkOf[i] = begin;
                                               }
                                           }));
                for (std::int64_t i = 0; i < count; ++i) {
                    EXPECT_EQ(runs[i], 1) << count << " " << grain << " " << threads;
                    // The start of i's chunk, whatever the thread count: with a grain of 64, index
                    // 70 belongs to the chunk at 70 / 64 * 64 = 64.
                    EXPECT_EQ(chunkOf[i], i / grain * grain);
                }
            }
        }
    }
}

// Fails on its n-th poll, by returning true or by throwing.
class FailingPoll final : public Interruption {
public:
    FailingPoll(int at, bool throws) : at_(at), throws_(throws) {}
    bool poll() override {
        // With at = 3, the first two polls pass and the third fails. polls_ is a plain int, so
        // polls must not overlap.
        if (++polls_ < at_) return false;
        if (throws_) throw std::runtime_error("host unwinds");
        return true;
    }

private:
    int at_;
    bool throws_;
    int polls_ = 0;
};

struct Tally {
    std::atomic<int> running{0};
    std::atomic<int> chunks{0};
};

// The returned function holds a reference to tally, which must outlive it.
std::function<void(std::int64_t, std::int64_t)> slowBody(Tally& tally) {
    return [&tally](std::int64_t, std::int64_t) {
        ++tally.running;
        // Makes the whole run last: 100000 chunks of 200 microseconds are 20 seconds of work, so
        // the third poll comes long before the end.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++tally.chunks;
        --tally.running;
    };
}

TEST(ParallelChunks, AnInterruptStopsEveryThreadBeforeReturning) {
    for (int threads : threadCounts()) {
        Tally tally;
        FailingPoll poll(3, false);
        EXPECT_FALSE(parallelChunks(100000, 1, threads, poll, slowBody(tally)));
        EXPECT_EQ(tally.running, 0);
        // All 100000 chunks done would mean the stop had no effect.
        EXPECT_LT(tally.chunks, 100000);
    }
}

TEST(ParallelChunks, TheHostsUnwindingPassesOnAfterEveryThreadStopped) {
    for (int threads : threadCounts()) {
        Tally tally;
        FailingPoll poll(3, true);
        // The poll's own exception type has to arrive, not a substitute.
        EXPECT_THROW(parallelChunks(100000, 1, threads, poll, slowBody(tally)), std::runtime_error);
        EXPECT_EQ(tally.running, 0);
    }
}

TEST(ParallelChunks, AFailureInAnyThreadReachesTheCaller) {
    for (int threads : threadCounts()) {
        std::atomic<int> running{0};
        EXPECT_THROW(parallelChunks(1000, 1, threads, noInterruption(),
                                    [&](std::int64_t begin, std::int64_t) {
                                        ++running;
                                        // With a grain of 1 there is exactly one chunk that begins
                                        // at 700, so one body throws.
                                        if (begin == 700) {
                                            // The throw skips the decrement below, so the count is
                                            // lowered here first.
                                            --running;
                                            throw std::bad_alloc();
                                        }
                                        --running;
                                    }),
                     std::bad_alloc);
        EXPECT_EQ(running, 0);
    }
}

TEST(ThreadCount, AskedForOrEveryCore) {
    EXPECT_EQ(threadCount(3), 3);
    EXPECT_GE(threadCount(0), 1);
    // A negative request means the same as 0.
    EXPECT_EQ(threadCount(-1), threadCount(0));
}

}  // namespace
}  // namespace kelvara::pipeline
