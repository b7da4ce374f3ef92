// The solver's text output and working storage, bound to the host.
#pragma once

#include "gateway/argument_checks.h"
#include "gateway/mex_interface.h"
#include "kernels/working_storage.h"
#include "solver/projection_solver.h"

namespace kelvara {

// print goes to the host console, as far as the display mode shows it; refresh
// lets the host bring its display up to date (and is where a host delivers a
// user's interrupt), so it runs whatever the mode.
class HostProgressSink final : public ProgressSink {
public:
    explicit HostProgressSink(Display display = Display::iter) : display_(display) {}
    void write(const char* text) override;
    void writeProgress(const char* text) override;
    void refresh() override;

private:
    Display display_;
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
