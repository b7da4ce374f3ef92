/*
 * Supplies zero-filled arrays from the C heap through one shared object that holds no state.
 */
#include "kernels/working_storage.h"

#include <cstdlib>
#include <new>

namespace kelvara {
namespace {

class HeapWorkingStorage final : public WorkingStorage {
public:
    double* obtain(std::size_t count) override {
        // calloc checks count * size for overflow itself.
        void* p = std::calloc(count == 0 ? 1 : count, sizeof(double));
        // A zero count was raised to one because calloc may return null for zero bytes, which
        // would pass for exhaustion here.
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<double*>(p);
    }
    void release(double* array) noexcept override { std::free(array); }
};

}  // namespace

WorkingStorage& heapWorkingStorage() {
    static HeapWorkingStorage storage;
    return storage;
}

}  // namespace kelvara
