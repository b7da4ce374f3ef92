// The solver's text output and working storage, bound to the host.
#pragma once

#include "gateway/mex_interface.h"
#include "kernels/working_storage.h"
#include "solver/module_call.h"
#include "solver/projection_solver.h"

namespace kelvara {

// print goes to the host console, as far as the display mode shows it; refresh
// lets the host bring its display up to date (and is where a host delivers a
// user's interrupt), so it runs whatever the mode.
// Whether the user pressed Ctrl-C, where the build knows how to ask the host
// (Octave's pending-signal state; MATLAB's libut in a kelvara_build build);
// false elsewhere.
bool hostInterruptPending();

class HostProgressSink final : public ProgressSink {
public:
    explicit HostProgressSink(Display display = Display::iter) : display_(display) {}
    void write(const char* text) override;
    void writeProgress(const char* text) override;
    void refresh() override;
    // Asks the host whether the user interrupted, where the build knows how
    // (Octave's pending-signal state; MATLAB's libut in a kelvara_build build).
    void poll() override;

private:
    Display display_;
};

// Zero-filled doubles from the host allocator. A request that overflows or that
// the host cannot satisfy raises kelvara:outOfMemory; obtain never returns null.
//
// release only notes the array; mxFree runs at the next obtain and at
// releasePending, which the gateway calls on its way to a normal return. So no
// mxFree ever runs while a host error or interrupt unwinds (MATLAB forbids it,
// and a runtime other than the host's cannot tell that an unwind is under way):
// a call that ends early leaves its storage to the host, which reclaims it.
class HostWorkingStorage final : public WorkingStorage {
public:
    double* obtain(std::size_t count) override;
    void release(double* array) noexcept override;
    void releasePending();

private:
    // More than the arrays a call ever holds at once; one released beyond it
    // stays with the host until the call ends.
    static constexpr int kMaxPending = 16;
    double* pending_[kMaxPending] = {};
    int pendingCount_ = 0;
};

// Raises a host error; does not return.
[[noreturn]] void raiseHostError(const char* id, const char* message);

}  // namespace kelvara
