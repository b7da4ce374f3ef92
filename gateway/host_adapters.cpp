#include "gateway/host_adapters.h"

#include <cstdint>
#include <cstdlib>

#include "solver/module_call.h"
#include "solver/text_format.h"

#if defined(KELVARA_MATLAB_INTERRUPT)
// MATLAB's own query of a pending Ctrl-C, in its libut: not documented, but
// the one way a MEX function can notice one. kelvara_build's MATLAB branch
// alone defines KELVARA_MATLAB_INTERRUPT and links libut.
extern "C" bool utIsInterruptPending(void);
#elif defined(KELVARA_OCTAVE_INTERRUPT)
// Octave's pending-signal state (liboctave), set by its SIGINT handler.
#include "quit.h"
#endif

namespace kelvara {

void HostProgressSink::write(const char* text) {
    // The text is already formatted: never hand it to the host as a format.
    if (display_ != Display::off) mexPrintf("%s", text);
}

void HostProgressSink::writeProgress(const char* text) {
    if (display_ == Display::iter) mexPrintf("%s", text);
}

void HostProgressSink::refresh() {
    mexEvalString("drawnow;");
}

bool hostInterruptPending() {
#if defined(KELVARA_MATLAB_INTERRUPT)
    return utIsInterruptPending();
#elif defined(KELVARA_OCTAVE_INTERRUPT)
    return octave_signal_caught != 0 || octave_interrupt_state > 0;
#else
    return false;
#endif
}

void HostProgressSink::poll() {
    if (!hostInterruptPending()) return;
#if defined(KELVARA_MATLAB_INTERRUPT)
    // "drawnow;" does not stop a MEX function in MATLAB: the call ends by an
    // error of its own, and MATLAB then sees its interrupt as handled or not.
    raiseHostError(errorId::interrupted, "Interrupted by the user (Ctrl-C).");
#else
    // Only then does the host evaluate anything: it acts on the interrupt in
    // "drawnow;", as at a progress line.
    refresh();
#endif
}

double* HostWorkingStorage::obtain(std::size_t count) {
    releasePending();
    // The byte count in 64 bits, checked before the host is asked.
    const std::uint64_t limit = UINT64_MAX / sizeof(double);
    void* p = nullptr;
    if (static_cast<std::uint64_t>(count) <= limit &&
        static_cast<std::uint64_t>(count) * sizeof(double) <= SIZE_MAX)
        p = mxCalloc(count, sizeof(double));
    if (p == nullptr) {
        char message[160];
        formatLocaleIndependent(message, sizeof message,
                                "Working storage of %llu doubles could not be obtained.",
                                static_cast<unsigned long long>(count));
        raiseHostError(errorId::outOfMemory, message);
    }
    return static_cast<double*>(p);
}

void HostWorkingStorage::release(double* array) noexcept {
    if (pendingCount_ < kMaxPending) pending_[pendingCount_++] = array;
}

void HostWorkingStorage::releasePending() {
    while (pendingCount_ > 0) mxFree(pending_[--pendingCount_]);
}

void raiseHostError(const char* id, const char* message) {
    mexErrMsgIdAndTxt(id, "%s", message);
    // The host does not return from its error function; should one ever do, stop
    // here rather than run on with refused inputs.
    std::abort();
}

}  // namespace kelvara
