// The solver's text output and working storage, bound to the host.
#pragma once

#include "gateway/mex_interface.h"
#include "kernels/working_storage.h"
#include "solver/projection_solver.h"

namespace kelvara {

// print goes to the host console; refresh lets the host bring its display up
// to date (and is where a host delivers a user's interrupt).
class HostProgressSink final : public ProgressSink {
public:
    void write(const char* text) override;
    void refresh() override;
};

// Zero-filled doubles from the host allocator. A request that overflows or that
// the host cannot satisfy raises kelvara:outOfMemory; obtain never returns null.
class HostWorkingStorage final : public WorkingStorage {
public:
    double* obtain(std::size_t count) override;
    void release(double* array) noexcept override;
};

// Raises a host error; does not return.
[[noreturn]] void raiseHostError(const char* id, const char* message);

}  // namespace kelvara
