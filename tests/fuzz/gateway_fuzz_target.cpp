// The fuzz target: one module call per input, decoded by call_decoder, run on
// our host layer, then checked for what a host session cannot survive or should
// never see. Any failed check aborts, which the fuzzer reports as a crash.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/argument_checks.h"
#include "gateway/mex_interface.h"
#include "solver/projection_solver.h"
#include "tests/fuzz/call_decoder.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/test_support.h"

namespace {

namespace host = kelvara::host;
using kelvara::fuzz::DecodedCall;
using kelvara::fuzz::Hook;

// Does not return, and callers depend on that: numberField, for one, reads the value right after
// the check that would have failed on a null pointer.
[[noreturn]] void fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "gateway fuzz check failed: %s %s\n", what, detail.c_str());
    std::abort();
}

// Everything about an input that the module could change through the host's
// operations: class, flags, dims and the bytes of its data.
struct Snapshot {
    host::ClassId classId;
    bool complex, sparse;
    std::vector<std::size_t> dims;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Snapshot& o) const {
        // Data is compared as bytes, so a NaN equals itself and a change from 0.0 to -0.0 counts
        // as a change.
        return classId == o.classId && complex == o.complex && sparse == o.sparse &&
               dims == o.dims && bytes == o.bytes;
    }
};

// Taken for each input before the call and again after it; equality of the two shows that the
// module left the input alone.
Snapshot snapshot(const mxArray* a) {
    Snapshot s{host::classOf(a), mxIsComplex(a), mxIsSparse(a), host::dimsOf(a), {}};
    const void* data = host::rawData(const_cast<mxArray*>(a));
    // Arrays without data are compared by class, flags and dims alone. Their dims can be huge, so
    // the product below is formed just for arrays that hold data.
    if (data != nullptr) {
        std::size_t count = 1;
        for (std::size_t d : s.dims) count *= d;
        const auto* p = static_cast<const std::uint8_t*>(data);
        s.bytes.assign(p, p + count * host::elementSize(s.classId));
    }
    return s;
}

// Arms at most one hook and clears none, so callOnce disarms all four first. hookAt counts
// requests for the three counting hooks; warningsAsErrors is a plain switch and ignores it.
void armHook(const DecodedCall& call) {
    switch (call.hook) {
        case Hook::failAllocation:
            host::failAllocation(call.hookAt);
            break;
        case Hook::failArrayCreation:
            host::failArrayCreation(call.hookAt);
            break;
        case Hook::interruptAtEval:
            host::interruptAtEval(call.hookAt);
            break;
        case Hook::warningsAsErrors:
            host::raiseWarningsAsErrors(true);
            break;
        case Hook::none:
            break;
    }
}

// The console text without the timing message, whose seconds vary run to run.
std::string textWithoutTiming() {
    std::string text = host::consoleText(), kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The newline stays with its line, and a last line without one still ends the loop: "a\nb"
        // gives "a\n" (0 to 2), then "b" (2 to 3).
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        // rfind with position 0 can match just at the start of the line, so this is a prefix test;
        // the same words further along a line do not drop it.
        if (line.rfind("total time taken in C++ = ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

struct Result {
    host::CallOutcome outcome;
    std::vector<std::vector<std::uint8_t>> outputBits;
    // Console text since the last reset, not since the start of this call, so a second call's
    // Result also holds the first call's text.
    std::string text;
    bool warnedNonFinite = false;
    bool warnedIgnored = false;
};

// Runs the module once and copies what the checks compare. The target calls it with the hook first
// and, if that call succeeded, again without it.
Result callOnce(const DecodedCall& call, bool withHook) {
    // Requests are counted from 1, so 0 disarms a counting hook. A hook that was armed but not
    // reached in the first call would otherwise carry over into the repeated one.
    host::failAllocation(0);
    host::failArrayCreation(0);
    host::interruptAtEval(0);
    host::raiseWarningsAsErrors(false);
    if (withHook) armHook(call);
    // The event log runs on across calls. Without this mark a repeated call would count the first
    // call's kelvara:ignoredConstraint as its own and fail as if it had been raised twice.
    const std::size_t eventsBefore = host::events().size();
    Result r;
    r.outcome = host::callModule(&mexFunction, call.nlhs, call.inputs);
    for (mxArray* out : r.outcome.outputs) {
        std::vector<std::uint8_t> bits;
        // An empty slot still adds an empty entry, which keeps the index in outputBits equal to
        // the index of the output.
        if (out != nullptr) {
            const auto v = host::valuesOf(out);
            bits.resize(v.size() * sizeof(double));
            // data() of an empty vector may be null, and memcpy must not be given a null pointer
            // even for zero bytes.
            if (!v.empty()) std::memcpy(bits.data(), v.data(), bits.size());
        }
        r.outputBits.push_back(std::move(bits));
    }
    r.text = textWithoutTiming();
    for (std::size_t k = eventsBefore; k < host::events().size(); ++k)
        if (host::events()[k].kind == host::Event::Kind::warning) {
            // Directions that truncate to 0: one warning before the run, nothing more.
            if (host::events()[k].id == "kelvara:ignoredConstraint") {
                if (r.warnedIgnored) fail("kelvara:ignoredConstraint raised twice in a call");
                r.warnedIgnored = true;
                continue;
            }
            if (host::events()[k].id != "kelvara:nonFinite")
                fail("warning with an unexpected identifier:", host::events()[k].id);
            r.warnedNonFinite = true;
        }
    return r;
}

// Used after the first call and after the repeated one. The leak count is excused for a call that
// ended early, but the loop over the allocations is not: by then the host must have taken back
// what the module left.
void checkStorage(const host::CallOutcome& outcome) {
    // A call that ends early leaves its storage to the host, which reclaims it.
    const bool early = outcome.errored || outcome.interrupted;
    if (!early && outcome.leakedAllocations != 0)
        fail("working storage not released:", std::to_string(outcome.leakedAllocations));
    if (host::badFrees() != 0) fail("mxFree of storage the module did not hold");
    if (host::freesWhileUnwinding() != 0) fail("mxFree while the host's error unwound");
    for (const host::Allocation& a : host::allocations())
        if (!a.failed && !a.released) fail("working storage still held after the call");
}

// What input 7 asks the console to show, read as the module documents it; bad
// is a Display value the module must refuse.
enum class Display { iter, final, off, bad };

// Works out the expected setting independently of the module, so that the target can check both a
// refusal and an acceptance. Anything but a struct reads as iter, which means that
// kelvara:badOption for such an input fails the check.
Display displayOf(const mxArray* options) {
    if (host::classOf(options) != host::ClassId::structClass) return Display::iter;
    const std::vector<std::size_t> dims = host::dimsOf(options);
    std::size_t count = 1;
    for (std::size_t d : dims) count *= d;
    // An empty struct array has no element 1 to read a field from, so it counts as having no
    // Display and gives the default, iter.
    const mxArray* value = count == 0 ? nullptr : host::fieldOf(options, "Display");
    if (value == nullptr) return Display::iter;
    // The element count matters only once a Display field is found: a 1x2 struct with Display is
    // bad, while a 1x2 struct without it has already returned iter. The text must be a single row,
    // and the comparison below is exact, so "Iter" is bad.
    if (count != 1 || host::classOf(value) != host::ClassId::charClass ||
        host::dimsOf(value)[0] != 1)
        return Display::bad;
    const std::string text = host::textOf(value);
    return text == "iter"    ? Display::iter
           : text == "final" ? Display::final
           : text == "off"   ? Display::off
                             : Display::bad;
}

// The shapes and classes of the outputs of a call that succeeded.
void checkOutputs(const DecodedCall& call, const Result& r) {
    if (call.inputs.size() != 7) fail("a call without seven inputs succeeded");
    if (call.nlhs > 4) fail("a call asking for more than four outputs succeeded");
    // The sizes come from three different inputs: with 4 rows in input 1, 6 rows in input 2 and 2
    // columns in input 3, the outputs must be 6x2, 4x1 and 2x2.
    const std::size_t n = mxGetM(call.inputs[1]), r_ = mxGetN(call.inputs[2]),
                      c = mxGetM(call.inputs[0]);
    const std::vector<std::size_t> expected[3] = {{n, r_}, {c, 1}, {r_, r_}};
    // A call that asks for no outputs still returns the first one, so nlhs 0 and nlhs 1 both check
    // one slot.
    const std::size_t wanted = call.nlhs > 1 ? static_cast<std::size_t>(call.nlhs) : 1;
    bool anyNonFinite = false;
    // Stops at three because the fourth output is a struct, which checkInfo examines.
    for (std::size_t k = 0; k < wanted && k < 3; ++k) {
        const mxArray* out = r.outcome.outputs[k];
        if (out == nullptr) fail("a requested output slot left empty:", std::to_string(k + 1));
        if (!mxIsDouble(out) || mxIsComplex(out) || mxIsSparse(out))
            fail("an output that is not a real double matrix:", std::to_string(k + 1));
        if (host::dimsOf(out) != expected[k])
            fail("an output of the wrong shape:", std::to_string(k + 1));
        for (double v : host::valuesOf(out)) anyNonFinite = anyNonFinite || !std::isfinite(v);
    }
    // The warning must match in both directions, and just the requested outputs count: with nlhs
    // 1, a NaN that would appear in the second or third output must not bring a warning.
    if (anyNonFinite != r.warnedNonFinite)
        fail(anyNonFinite ? "non-finite output without the kelvara:nonFinite warning"
                          : "kelvara:nonFinite warning on finite outputs");
}

// What the core computes for the arrays of a call that succeeded, bound as the
// module documents it: the outputs' bits and the text before the timing message.
struct CoreAnswer {
    std::vector<std::vector<std::uint8_t>> outputBits;
    std::string text;       // everything the core printed
    std::string finalText;  // without the progress lines
    kelvara::ProjectionResult result;
};

// Call this after checkOutputs has confirmed seven inputs: the reads of element 0 below and the
// narrowing to 32 bits rest on the module having accepted the arrays. Input 2 contributes its row
// count n; its values are not passed to the core.
CoreAnswer solveWithCore(const DecodedCall& call) {
    const auto c = static_cast<std::int32_t>(mxGetM(call.inputs[0]));
    const auto n = static_cast<std::int32_t>(mxGetM(call.inputs[1]));
    const auto r = static_cast<std::int32_t>(mxGetN(call.inputs[2]));
    // The limit arrives as a double and goes through the solver's own conversion, since a plain
    // cast of NaN or an out-of-range value to an integer is undefined.
    const kelvara::SolverParameters params{mxGetPr(call.inputs[3])[0], mxGetPr(call.inputs[4])[0],
                                           kelvara::iterationLimit(mxGetPr(call.inputs[5])[0])};
    const kelvara::testing::CoreRun run = kelvara::testing::runCore(
        mxGetPr(call.inputs[0]), c, mxGetPr(call.inputs[2]), n, r, params);
    CoreAnswer answer;
    // The order GB, bhat, B is that of output slots 1 to 3, which the target compares by index.
    for (const std::vector<double>* v : {&run.GB, &run.bhat, &run.B}) {
        std::vector<std::uint8_t> bits(v->size() * sizeof(double));
        if (!bits.empty()) std::memcpy(bits.data(), v->data(), bits.size());
        answer.outputBits.push_back(std::move(bits));
    }
    answer.text = run.text;
    answer.finalText = run.finalText;
    answer.result = run.result;
    return answer;
}

// Expects info to be a 1x1 struct, which checkInfo establishes first. The class and shape checks
// come before the read of element 0.
double numberField(const mxArray* info, const char* name) {
    const mxArray* v = host::fieldOf(info, name);
    if (v == nullptr || host::classOf(v) != host::ClassId::doubleClass ||
        host::dimsOf(v) != std::vector<std::size_t>{1, 1})
        fail("the info output lacks a scalar", name);
    return host::valuesOf(v)[0];
}

// The fourth output against the core's own account of the same run.
void checkInfo(const mxArray* info, const kelvara::ProjectionResult& core) {
    if (info == nullptr || host::classOf(info) != host::ClassId::structClass ||
        host::dimsOf(info) != std::vector<std::size_t>{1, 1})
        fail("the fourth output is not a 1x1 struct");
    if (numberField(info, "projections") != static_cast<double>(core.projections) ||
        numberField(info, "sweeps") != static_cast<double>(core.sweeps))
        fail("the info output's counts differ from the core's");
    const double conv = numberField(info, "conv");
    // A computed conv must agree bit for bit, which also lets a NaN match itself; one that was not
    // computed must be reported as NaN.
    const bool sameConv =
        core.convComputed ? std::memcmp(&conv, &core.conv, sizeof conv) == 0 : std::isnan(conv);
    if (!sameConv) fail("the info output's conv differs from the core's");
    const double seconds = numberField(info, "seconds");
    // Written as a negated comparison so that NaN fails too; isfinite then rules out infinity. The
    // time varies from run to run, so no exact value can be expected.
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) fail("the info output's seconds");
    const mxArray* stop = host::fieldOf(info, "stoppedBy");
    const char* want = core.stoppedBy == kelvara::StopReason::threshold  ? "threshold"
                       : core.stoppedBy == kelvara::StopReason::noChange ? "noChange"
                                                                         : "iterationLimit";
    if (stop == nullptr || host::classOf(stop) != host::ClassId::charClass ||
        host::textOf(stop) != want)
        fail("the info output's stoppedBy differs from the core's:", want);
}

}  // namespace

// One pass decodes, snapshots, calls and checks. The reset has to come before decoding, because
// decodeCall builds the inputs inside the host layer and a later reset would free them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::reset();
    const DecodedCall call = kelvara::fuzz::decodeCall(data, size);
    std::vector<Snapshot> before;
    for (const mxArray* a : call.inputs) before.push_back(snapshot(a));

    const Result first = callOnce(call, true);
    const host::CallOutcome& outcome = first.outcome;
    checkStorage(outcome);
    // Checked before the outcome is looked at, so refused and interrupted calls must leave their
    // inputs unchanged as well.
    for (std::size_t k = 0; k < call.inputs.size(); ++k)
        if (!(snapshot(call.inputs[k]) == before[k]))
            fail("the call changed input", std::to_string(k + 1));

    // Read from the host's records rather than from call.hook, since an armed hook need not fire:
    // with hookAt 200 and a call that makes 5 requests, no allocation fails.
    bool allocationFailed = false;
    for (const host::Allocation& a : host::allocations()) allocationFailed |= a.failed;
    if (outcome.errored) {
        // The size test comes first because inputs[6] exists only in a call with at least seven
        // inputs. A bad Display may still be refused under another identifier, as the call can
        // have other faults.
        if (outcome.errorId == "kelvara:badOption" &&
            (call.inputs.size() != 7 || displayOf(call.inputs[6]) != Display::bad))
            fail("kelvara:badOption for options that are good");
        if (outcome.errorId.rfind("kelvara:", 0) != 0)
            fail("host error with a foreign identifier:", outcome.errorId);
        if (outcome.errorMessage.empty()) fail("host error without a message:", outcome.errorId);
        // The reverse is not required: kelvara:outOfMemory can also come from a failed array
        // creation, with no failed mxCalloc on record.
        if (allocationFailed && outcome.errorId != "kelvara:outOfMemory")
            fail("failed mxCalloc reported as", outcome.errorId);
    } else if (outcome.interrupted) {
        if (call.hook != Hook::interruptAtEval) fail("interrupted without an interrupt");
    } else {
        if (allocationFailed) fail("a call whose mxCalloc failed succeeded");
        // Goes first among the success checks: it confirms the seven inputs that displayOf and
        // solveWithCore index below.
        checkOutputs(call, first);
        const Display display = displayOf(call.inputs[6]);
        if (display == Display::bad) fail("a Display value that should be refused was taken");
        // The module computes what the core computes for the same arrays.
        const CoreAnswer core = solveWithCore(call);
        for (std::size_t k = 0; k < first.outputBits.size() && k < 3; ++k)
            if (first.outputBits[k] != core.outputBits[k])
                fail("an output differs from the core's:", std::to_string(k + 1));
        // checkOutputs has already failed calls with nlhs above 4, so this means exactly 4.
        if (call.nlhs >= 4) checkInfo(first.outcome.outputs[3], core.result);
        const std::string& wantText = display == Display::iter    ? core.text
                                      : display == Display::final ? core.finalText
                                                                  : std::string();
        if (first.text != wantText) fail("the console text differs from the core's");
        // first.text has lost its timing message, so the comparison above would miss one printed
        // under 'off'; the raw console text shows it.
        if (display == Display::off && !host::consoleText().empty())
            fail("Display 'off' printed text");
        // Nothing may depend on leftovers: the same call again gives the same bits.
        const Result again = callOnce(call, false);
        checkStorage(again.outcome);
        if (again.outcome.errored || again.outcome.interrupted) fail("a repeated call failed");
        if (again.outputBits != first.outputBits) fail("a repeated call gave other outputs");
        const std::string firstText = first.text;
        const std::string bothTexts = again.text;
        // consoleText() accumulates since reset(): the second call's text follows the first's.
        if (bothTexts != firstText + firstText) fail("a repeated call printed other text");
    }
    // Reached only by inputs that passed, since a failed check aborts earlier.
    if (std::getenv("KELVARA_FUZZ_TRACE") != nullptr)
        std::fprintf(stderr, "  %zu inputs, %d outputs: %s %s\n", call.inputs.size(), call.nlhs,
                     outcome.errored       ? "error"
                     : outcome.interrupted ? "interrupted"
                                           : "ran",
                     outcome.errored ? outcome.errorMessage.c_str() : first.text.c_str());
    // Frees the inputs and outputs, so the pointers in call and first are dangling from here on
    // and nothing may read through them.
    host::reset();
    return 0;
}
