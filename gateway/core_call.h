// One call of kelvara_core: the host's arguments, the name of the function the
// user called, and how the call ended. A refusal is kept as plain text until
// every command's storage has gone, and only then raised as the host's error.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "gateway/mex_interface.h"
#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "pipeline/views.h"
#include "solver/module_call.h"
#include "solver/progress_text.h"

namespace kelvara::core {

struct Call {
    int nlhs;
    mxArray** plhs;
    int nrhs;
    const mxArray** prhs;
    char caller[72];  // "kelvara_<name>", as the refusals start
};

// Trivially destructible apart from `thrown`, which is empty unless a user's
// kernel failed in a host that unwinds by exception.
struct Outcome {
    bool refused = false;
    char id[64] = {};
    char message[1024] = {};
    mxArray* hostException = nullptr;  // a user's kernel's error, trapped by the host
    std::exception_ptr thrown;         // the same, where the host threw it through us
};

// Notes a refusal, "<caller>: <message>", and returns false for the command to
// return with.
bool refuseCall(const Call& call, Outcome& outcome, const char* id, const char* message);
bool refuseCall(const Call& call, Outcome& outcome, const pipeline::Status& status);

// The inputs a command takes (after the command's name, before the caller's),
// or kelvara:tooFewInputs / kelvara:tooManyInputs; the outputs it gives at most.
bool expectArguments(const Call& call, Outcome& outcome, int inputs, int outputs);

// Input `index` (0-based, the command's name being input 0) as a view of a
// real, full, two-dimensional double matrix; kelvara:badInput otherwise.
bool readMatrix(const Call& call, Outcome& outcome, int index, const char* name,
                pipeline::MatrixView& view);
// A real double scalar; kelvara:badInput otherwise.
bool readScalar(const Call& call, Outcome& outcome, int index, const char* name, double& value);
// [] for none, or a real double scalar.
bool readOptionalScalar(const Call& call, Outcome& outcome, int index, const char* name,
                        std::optional<double>& value);
// A thread count: 0 (every core) or a positive whole number.
bool readThreads(const Call& call, Outcome& outcome, int index, int& threads);
// [] for none, or a vector of whole numbers from `lowest` to `count`, host
// numbering (1-based); returned 0-based, so that 0 becomes -1.
bool readIndices(const Call& call, Outcome& outcome, int index, const char* name,
                 std::int64_t lowest, std::int64_t count, std::vector<std::int64_t>& rows);
bool isEmptyInput(const mxArray* array);
bool isTextRow(const mxArray* array);

// A new real double output (rows × cols) from the host's allocator, where it
// stays; kelvara:tooLarge or kelvara:outOfMemory when it cannot be made.
mxArray* newOutput(const Call& call, Outcome& outcome, std::int64_t rows, std::int64_t cols);
pipeline::MutableMatrixView viewOf(mxArray* array);

// The host's console as the modules show it: the projections' progress lines
// with 'iter' only, their stop and timing messages and a long stage's lines
// (`stageLines`) with 'final' too. A pending Ctrl-C is never handed to the
// host's refresh, so that the host does not unwind through a stage for it:
// the stage notices it by its own interruption, and the projections, which
// have none, by poll throwing Stopped, for the command to catch once they
// have unwound.
class HostConsole final : public ProgressSink {
public:
    struct Stopped {};

    HostConsole(Display display, bool stageLines) : display_(display), stageLines_(stageLines) {}
    void write(const char* text) override;
    void writeProgress(const char* text) override;
    void refresh() override;
    void poll() override;

private:
    Display display_;
    bool stageLines_;
};

// Display's value, 'off', 'final' or 'iter'; kelvara:badOption otherwise.
bool readDisplay(const Call& call, Outcome& outcome, const mxArray* value, Display& display);

// The host's interrupt check for the pipeline, polled by the calling thread
// only: Octave's pending-signal state, or MATLAB's query in a kelvara_build
// build; the shipped Windows module goes without, as kelvara_mex does.
class HostInterruption final : public pipeline::Interruption {
public:
    bool poll() override;
};

}  // namespace kelvara::core
