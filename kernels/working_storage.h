// Working storage for the kernels and the solver: zero-filled arrays of doubles,
// obtained and released through a small interface so that a host can supply its
// own allocator (the module binds it to the host's; tests bind a recording one).
#pragma once

#include <cstddef>

namespace kelvara {

class WorkingStorage {
public:
    // Returns `count` zero-filled doubles. Never returns null: an allocator that
    // cannot satisfy the request throws or raises its host's error instead.
    virtual double* obtain(std::size_t count) = 0;
    virtual void release(double* array) noexcept = 0;

protected:
    ~WorkingStorage() = default;
};

// Zero-filled heap storage (calloc); throws std::bad_alloc when it runs out.
WorkingStorage& heapWorkingStorage();

// One working array, handed to the storage's release when it goes out of scope
// (also while an exception unwinds: the storage decides what happens then).
class WorkingArray {
public:
    // An empty array still gets one element, so that data() is never null.
    WorkingArray(WorkingStorage& storage, std::size_t count)
        : storage_(storage), data_(storage.obtain(count == 0 ? 1 : count)) {}
    ~WorkingArray() { storage_.release(data_); }
    WorkingArray(const WorkingArray&) = delete;
    WorkingArray& operator=(const WorkingArray&) = delete;

    double* data() const { return data_; }

private:
    WorkingStorage& storage_;
    double* data_;
};

}  // namespace kelvara
