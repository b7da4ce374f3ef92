/*
 * Counts live heap blocks by replacing the global operator new and delete with malloc and free
 * around an atomic counter, and reads that counter on both sides of one call.
 */
#include "tests/gateway/heap_growth.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> liveHeapBlocks{0};
}

// GCC takes the malloc/free pairing below for a mismatch; it is the
// replacement's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhaustion, so an empty
    // request asks for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++liveHeapBlocks;
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --liveHeapBlocks;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace kelvara::coretest {

long heapGrowth(const std::function<host::CallOutcome()>& call, host::CallOutcome& outcome) {
    call();
    host::reset();
    outcome.errorId.reserve(64);
    outcome.errorMessage.reserve(512);
    const long before = liveHeapBlocks;
    {
        // The result owns strings of its own; the inner block destroys them before the second
        // count.
        const host::CallOutcome result = call();
        outcome.errored = result.errored;
        outcome.errorId = result.errorId;
        outcome.errorMessage = result.errorMessage;
        outcome.leakedAllocations = result.leakedAllocations;
    }
    host::reset();
    return liveHeapBlocks - before;
}

}  // namespace kelvara::coretest
