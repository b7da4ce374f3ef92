/*
 * Counts the heap blocks in use by replacing the program's global operator new and delete, and
 * makes the small inputs the tests share. A successful new adds one to an atomic counter and a
 * delete of a real pointer takes one off, from whichever thread. heapGrowth reads that counter
 * before and after a call, so nothing of its own may allocate and stay between the two readings.
 */
#include "tests/gateway/core_test_support.h"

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
    // malloc(0) may return null, which operator new may not do for size 0; asking for 1 byte
    // leaves null to mean failure alone.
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
// The nothrow forms too (std::stable_sort's buffer takes one), so that every
// block the counted delete frees came from the counted new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++liveHeapBlocks;
    return p;
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

namespace kelvara::coretest {

long heapGrowth(const std::function<host::CallOutcome()>& call, host::CallOutcome& outcome) {
    call();
    host::reset();
    // Room taken before the first reading, so that copying texts up to these lengths allocates
    // nothing that would count as growth.
    outcome.errorId.reserve(64);
    outcome.errorMessage.reserve(512);
    const long before = liveHeapBlocks;
    {
        // The scope ends the result, with its strings and outputs list, before the second reading.
        const host::CallOutcome result = call();
        outcome.errored = result.errored;
        outcome.errorId = result.errorId;
        outcome.errorMessage = result.errorMessage;
        outcome.leakedAllocations = result.leakedAllocations;
    }
    host::reset();
    return liveHeapBlocks - before;
}

mxArray* text(const std::string& s) {
    return host::createString(s);
}
mxArray* scalar(double v) {
    return host::createScalar(v);
}
mxArray* empty() {
    return host::createMatrix(0, 0, {});
}

mxArray* linearBlock(const std::vector<const mxArray*>& in) {
    const std::vector<double> a = host::valuesOf(in[0]), b = host::valuesOf(in[1]);
    const std::size_t m = host::dimsOf(in[0])[0], n = host::dimsOf(in[1])[0],
                      d = host::dimsOf(in[0])[1];
    std::vector<double> k(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t f = 0; f < d; ++f) s += a[i + f * m] * b[j + f * n];
            k[i + j * m] = s;
        }
    return host::createMatrix(m, n, k);
}

}  // namespace kelvara::coretest
