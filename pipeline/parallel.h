// Data-parallel loops whose results do not depend on the number of threads.
//
// The range [0, count) is cut into chunks of `grain` indices, the cut fixed by
// count and grain alone; each chunk is run by one thread, in ascending index
// order within it. A body that writes only the outputs of its own indices, and
// computes each of them in a fixed order, gives the same bits at any thread
// count; a body that accumulates per chunk can combine the chunks' partial
// results afterwards, in chunk order, with the same guarantee.
//
// Only the calling thread ever talks to the host: between its own chunks it
// calls `Interruption::poll`, which may report a user's interrupt or throw the
// host's own unwinding exception. Either way the other threads stop at their
// next chunk and are joined before anything propagates, so no thread outlives
// the call and nothing of the host's is touched while it unwinds.
#pragma once

#include <cstdint>
#include <functional>

namespace kelvara::pipeline {

// The host's interrupt check. `poll` returns true when the user asked to stop;
// it may also throw (a host that unwinds through our frames), and that
// exception is passed on unchanged.
class Interruption {
public:
    virtual bool poll() = 0;

protected:
    ~Interruption() = default;
};

// An Interruption that never fires, for callers with no host.
Interruption& noInterruption();

// The threads a stage may use: `requested` if positive, else every core the
// machine reports (at least 1).
int threadCount(int requested);

// Runs body(begin, end) over the chunks of [0, count) on up to `threads`
// threads (threadCount's rule), the calling thread among them. Returns false
// when the interruption fired, with some chunks not run; true when every chunk
// ran. An exception thrown by the body, in any thread, or by `poll` is
// rethrown in the calling thread after every thread has stopped.
bool parallelChunks(std::int64_t count, std::int64_t grain, int threads, Interruption& interruption,
                    const std::function<void(std::int64_t begin, std::int64_t end)>& body);

}  // namespace kelvara::pipeline
