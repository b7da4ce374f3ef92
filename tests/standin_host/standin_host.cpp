/*
 * Plays the host to a module under test: the mx, mex and ut functions a module calls, and the
 * functions a test uses to build arrays, set hooks and read logs, all work on one shared
 * HostState. A test makes its inputs, sets its hooks and hands the module's entry to callModule,
 * which runs it with guarded output slots and turns an exception or a jump into a CallOutcome. New
 * arrays are tracked in the state and working storage from mxCalloc is held there with a log
 * entry, so that callModule can reclaim what the call leaves behind. Errors and interrupts raised
 * by the mex functions go through leaveCall, which picks between throwing and jumping.
 */
#include "tests/standin_host/standin_host.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

using kelvara::host::ClassId;

// One struct serves arrays of every class; the members a class does not use stay empty. Code that
// makes one for the module or a test must pass it through track(), or destroyArray() and reset()
// will not know it.
struct mxArray {
    ClassId classId = ClassId::doubleClass;
    bool complex = false;
    bool sparse = false;
    // False for sparse arrays, shape-only arrays, structs and function handles, for which mxGetPr
    // answers null. An empty array keeps it true, and is caught by real being empty instead.
    bool hasData = true;
    // Two or more entries once normalDims has run, which mxGetM and mxGetN rely on when they read
    // without a check.
    std::vector<std::size_t> dims;
    // Held as doubles so that the data of every class is suitably aligned.
    std::vector<double> real;
    // As many words as real when the array is complex and has data, otherwise empty.
    std::vector<double> imag;
    // Structs: the field names, and the values element by element (field
    // fastest); each value is a tracked array of its own, freed with the struct.
    std::vector<std::string> fieldNames;
    std::vector<mxArray*> fieldValues;
    // Function handles: what a call of the handle runs.
    std::shared_ptr<kelvara::host::HostFunction> function;
};

namespace kelvara {
namespace host {
namespace {

// The countdown members are hooks where 0 means off.
struct HostState {
    // Owns every live array, struct field values included. Membership is also how destroyArray
    // tells a live pointer from one already freed.
    std::set<mxArray*> arrays;
    // An index rather than a pointer, because the vector of allocations moves its elements as it
    // grows.
    std::map<void*, std::size_t> held;  // pointer -> index into allocations
    std::vector<Allocation> allocations;
    std::size_t badFrees = 0;
    std::size_t allocationCountdown = 0;
    std::size_t creationCountdown = 0;
    std::size_t evalCountdown = 0;
    bool warningsAsErrors = false;
    std::vector<Event> events;
    bool echo = false;
    std::size_t freesWhileUnwinding = 0;
    // Compared with interruptQueries rather than counted down, so the answer stays true once it
    // has turned true.
    std::size_t pendingFromQuery = 0;
    std::size_t interruptQueries = 0;
    LeaveBy leaveBy = LeaveBy::exception;
    // The longjmp mode's way back into callModule, and why the call left.
    std::jmp_buf jump;
    // True only while the entry runs in the longjmp mode. leaveCall tests this and not leaveBy,
    // since jump is usable only while enterModule is still on the stack.
    bool jumpArmed = false;
    bool jumpedForInterrupt = false;
    std::string jumpId, jumpMessage;
    std::map<std::string, std::size_t> hostCalls;
};

HostState& state() {
    static HostState s;
    return s;
}

// Counts a hook down; true when this is the request it names.
bool hookFires(std::size_t& countdown) {
    // Zero is both the off setting and where a fired hook ends, so each setting fires once. Set to
    // 3, the count goes 2, 1, 0 over three requests and the third one fires.
    if (countdown == 0) return false;
    return --countdown == 0;
}

}  // namespace

std::size_t elementSize(ClassId classId) {
    switch (classId) {
        case ClassId::doubleClass:
        case ClassId::int64Class:
        case ClassId::uint64Class:
            return 8;
        case ClassId::structClass:
        case ClassId::functionHandleClass:
            return 8;
        case ClassId::singleClass:
        case ClassId::int32Class:
        case ClassId::uint32Class:
            return 4;
        case ClassId::int16Class:
        case ClassId::uint16Class:
        case ClassId::charClass:
            return 2;
        case ClassId::int8Class:
        case ClassId::uint8Class:
        case ClassId::logicalClass:
            return 1;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return 8;
}

namespace {

// The empty product is 1, but dims that went through normalDims have two or more entries. A zero
// in any dim gives 0.
std::size_t elementCount(const std::vector<std::size_t>& dims) {
    std::size_t count = 1;
    for (std::size_t d : dims) count *= d;
    return count;
}

// Ownership passes from the unique_ptr to the set in the state; from here on the array is freed by
// destroyArray() or reset().
mxArray* track(std::unique_ptr<mxArray> array) {
    mxArray* raw = array.release();
    state().arrays.insert(raw);
    return raw;
}

// {3, 1, 1} becomes {3, 1}, {5} becomes {5, 1}, and {2, 1, 4} stays, as only trailing ones go. An
// empty list first gets a 0 and then a 1, giving the empty shape {0, 1}.
std::vector<std::size_t> normalDims(std::vector<std::size_t> dims) {
    // Like the real hosts: at least two dims, trailing singleton dims dropped.
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
    return dims;
}

std::string formatText(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it works on a copy and args is left for
    // a second pass.
    va_copy(copy, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    // vsnprintf returns the length without the terminator, so 511 characters still fit in the 512
    // bytes. At 512 the text was cut, and it is formatted again below.
    if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
    // One extra byte for the terminator that vsnprintf writes; the resize afterwards drops it from
    // the string.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The event is logged whether or not echo is on. The echo comes first because the push moves id
// and text away.
void record(Event::Kind kind, std::string id, std::string text) {
    HostState& s = state();
    if (s.echo) {
        switch (kind) {
            case Event::Kind::print:
                std::fputs(text.c_str(), stdout);
                break;
            case Event::Kind::warning:
                std::printf("warning (%s): %s\n", id.c_str(), text.c_str());
                break;
            case Event::Kind::error:
                std::printf("error (%s): %s\n", id.c_str(), text.c_str());
                break;
            case Event::Kind::eval:
                std::fflush(stdout);
                break;
        }
    }
    s.events.push_back(Event{kind, std::move(id), std::move(text)});
}

// Calls the module; false when it left by longjmp. Nothing here has a
// destructor, so the jump skips nothing of the host's own.
bool enterModule(MexEntry entry, int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs) {
    HostState& s = state();
    if (s.leaveBy == LeaveBy::longjmp) {
        // setjmp returns 0 when it saves this point and nonzero when leaveCall jumps back to it.
        // The jump is valid only while this function has not returned, so setjmp and the call of
        // the entry have to stay together here.
        if (setjmp(s.jump) != 0) return false;
        s.jumpArmed = true;
    }
    entry(nlhs, plhs, nrhs, prhs);
    s.jumpArmed = false;
    return true;
}

// Leaves the module call: by exception, or in the longjmp mode by a jump that
// carries the reason in the state (moved there, so the skipped frames hold no
// heap memory of ours).
[[noreturn]] void leaveCall(bool interrupt, std::string id, std::string message) {
    HostState& s = state();
    if (s.jumpArmed) {
        // Disarmed before the jump, since the saved point is dead once enterModule returns. The
        // normal return path clears the flag itself.
        s.jumpArmed = false;
        s.jumpedForInterrupt = interrupt;
        s.jumpId = std::move(id);
        s.jumpMessage = std::move(message);
        std::longjmp(s.jump, 1);
    }
    // An interrupt carries no id or text, so both strings are dropped here.
    if (interrupt) throw HostInterrupt();
    throw HostError(std::move(id), std::move(message));
}

}  // namespace

mxArray* createArray(ClassId classId, const std::vector<std::size_t>& dims, bool complex,
                     bool sparse) {
    auto array = std::make_unique<mxArray>();
    array->classId = classId;
    array->complex = complex;
    array->sparse = sparse;
    array->dims = normalDims(dims);
    if (sparse) {
        // The dims are kept, but with no storage behind them both mxGetPr and rawData return null.
        array->hasData = false;
    } else {
        const std::size_t bytes = elementCount(array->dims) * elementSize(classId);
        // Rounds the bytes up to whole doubles. Five int16 elements take 10 bytes, and (10 + 7) /
        // 8 gives 2 words; an empty array gets 0 words.
        const std::size_t words = (bytes + 7) / 8;
        array->real.assign(words, 0.0);
        if (complex) array->imag.assign(words, 0.0);
    }
    return track(std::move(array));
}

mxArray* createMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
    mxArray* array = createArray(ClassId::doubleClass, {rows, columns});
    const std::size_t count = rows * columns;
    // Values beyond the matrix are ignored, and elements without a value keep the zero from
    // createArray.
    for (std::size_t k = 0; k < count && k < values.size(); ++k) array->real[k] = values[k];
    return array;
}

mxArray* createScalar(double value) {
    return createMatrix(1, 1, {value});
}

// Does not go through createArray, which would allocate the storage. Here the dims are only
// stored, so their product is never formed.
mxArray* createShapeOnly(ClassId classId, const std::vector<std::size_t>& dims) {
    auto array = std::make_unique<mxArray>();
    array->classId = classId;
    array->dims = normalDims(dims);
    array->hasData = false;
    return track(std::move(array));
}

mxArray* createString(const std::string& text) {
    mxArray* array = createArray(ClassId::charClass, {text.empty() ? 0u : 1u, text.size()});
    auto* chars = static_cast<std::uint16_t*>(rawData(array));
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended where char is
    // signed: 0xE9 is stored as 0x00E9, not 0xFFE9. textOf narrows each unit back to the same
    // byte.
    for (std::size_t k = 0; k < text.size(); ++k) chars[k] = static_cast<unsigned char>(text[k]);
    return array;
}

mxArray* createFunctionHandle(HostFunction function) {
    auto array = std::make_unique<mxArray>();
    array->classId = ClassId::functionHandleClass;
    array->dims = {1, 1};
    array->hasData = false;
    array->function = std::make_shared<HostFunction>(std::move(function));
    return track(std::move(array));
}

std::size_t hostCalls(const std::string& name) {
    // Looked up with find rather than the subscript operator, so asking about a function that was
    // not called adds no entry.
    const auto found = state().hostCalls.find(name);
    return found == state().hostCalls.end() ? 0 : found->second;
}

mxArray* createStruct(const std::vector<std::string>& fieldNames,
                      const std::vector<std::size_t>& dims) {
    auto array = std::make_unique<mxArray>();
    array->classId = ClassId::structClass;
    array->dims = normalDims(dims);
    array->hasData = false;
    array->fieldNames = fieldNames;
    // One slot per element and field, all null. Fields {a, b} over dims {1, 3} need 6 slots, and
    // field b of element 2 sits at 2 * 2 + 1 = 5.
    array->fieldValues.assign(elementCount(array->dims) * fieldNames.size(), nullptr);
    return track(std::move(array));
}

namespace {

// Index of element `index`'s value of field `name`, or -1.
std::ptrdiff_t fieldSlot(const mxArray* array, std::size_t index, const char* name) {
    // All lookups of field values pass through here, so a null array, another class, a null name
    // or an index past the end ends as -1 instead of a bad read.
    if (array == nullptr || array->classId != ClassId::structClass || name == nullptr) return -1;
    const std::size_t fields = array->fieldNames.size();
    if (index >= elementCount(array->dims)) return -1;
    for (std::size_t f = 0; f < fields; ++f)
        if (array->fieldNames[f] == name) return static_cast<std::ptrdiff_t>(index * fields + f);
    return -1;
}

}  // namespace

// Does nothing when the name is not a field. A value that was there before is not freed; it stays
// tracked on its own.
void setField(mxArray* structArray, const std::string& name, mxArray* value) {
    const std::ptrdiff_t slot = fieldSlot(structArray, 0, name.c_str());
    if (slot >= 0) structArray->fieldValues[static_cast<std::size_t>(slot)] = value;
}

mxArray* fieldOf(const mxArray* structArray, const std::string& name) {
    const std::ptrdiff_t slot = fieldSlot(structArray, 0, name.c_str());
    return slot < 0 ? nullptr : structArray->fieldValues[static_cast<std::size_t>(slot)];
}

std::vector<std::string> fieldNamesOf(const mxArray* structArray) {
    return structArray->fieldNames;
}

std::string textOf(const mxArray* array) {
    if (array->classId != ClassId::charClass || array->real.empty()) return std::string();
    const auto* chars = reinterpret_cast<const std::uint16_t*>(array->real.data());
    std::string text;
    for (std::size_t k = 0; k < elementCount(array->dims); ++k) text += static_cast<char>(chars[k]);
    return text;
}

ClassId classOf(const mxArray* array) {
    return array->classId;
}
std::vector<std::size_t> dimsOf(const mxArray* array) {
    return array->dims;
}
void* rawData(mxArray* array) {
    return array->real.empty() ? nullptr : array->real.data();
}

std::vector<double> valuesOf(const mxArray* array) {
    if (array->classId != ClassId::doubleClass || !array->hasData) return {};
    const std::size_t count = elementCount(array->dims);
    return std::vector<double>(array->real.begin(), array->real.begin() + count);
}

void destroyArray(mxArray* array) {
    // Erasing first makes the set the test of liveness: null, the static marker or an array
    // already freed is not found, and nothing is dereferenced. It also lets the recursion meet the
    // same field value twice without deleting it twice.
    if (state().arrays.erase(array) == 0) return;
    for (mxArray* value : array->fieldValues)
        if (value != nullptr) destroyArray(value);
    delete array;
}

std::size_t liveArrays() {
    return state().arrays.size();
}

// Refers to the live log. A later mxCalloc may move the elements, and reset() empties it, so a
// caller should not keep references to single entries across either.
const std::vector<Allocation>& allocations() {
    return state().allocations;
}
std::size_t heldAllocations() {
    return state().held.size();
}
std::size_t badFrees() {
    return state().badFrees;
}
void failAllocation(std::size_t nth) {
    state().allocationCountdown = nth;
}
void failArrayCreation(std::size_t nth) {
    state().creationCountdown = nth;
}
void interruptAtEval(std::size_t nth) {
    state().evalCountdown = nth;
}
void raiseWarningsAsErrors(bool on) {
    state().warningsAsErrors = on;
}
std::size_t freesWhileUnwinding() {
    return state().freesWhileUnwinding;
}
void setLeaveBy(LeaveBy how) {
    state().leaveBy = how;
}
void interruptPendingFromQuery(std::size_t nth) {
    state().pendingFromQuery = nth;
}
std::size_t interruptQueries() {
    return state().interruptQueries;
}

const std::vector<Event>& events() {
    return state().events;
}

std::string consoleText() {
    std::string text;
    for (const Event& e : state().events)
        if (e.kind == Event::Kind::print) text += e.text;
    return text;
}

void setEcho(bool echo) {
    state().echo = echo;
}

CallOutcome callModule(MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
    HostState& s = state();
    // Copies of what existed before the call, so that afterwards the inputs and the test's other
    // arrays can be told from those the module made.
    const std::set<mxArray*> before = s.arrays;
    const std::size_t heldBefore = s.held.size();

    CallOutcome outcome;
    // Slots past those the host guarantees hold a marker, to catch a module that
    // writes beyond them.
    const std::size_t guaranteed = static_cast<std::size_t>(nlhs > 1 ? nlhs : 1);
    // Only its address matters: a guard slot that no longer holds it was written to. It is not
    // tracked, so the cleanup never frees it.
    static mxArray marker;
    // With nlhs 0 or 1 there is one real slot, set to null, followed by four guards; with nlhs 3
    // there are three and four.
    std::vector<mxArray*> slots(guaranteed + 4, &marker);
    std::fill(slots.begin(), slots.begin() + guaranteed, nullptr);
    std::vector<const mxArray*> args(inputs);
    try {
        if (!enterModule(entry, nlhs, slots.data(), static_cast<int>(args.size()),
                         args.empty() ? nullptr : args.data())) {
            outcome.interrupted = s.jumpedForInterrupt;
            outcome.errored = !s.jumpedForInterrupt;
            if (outcome.errored) {
                outcome.errorId = std::move(s.jumpId);
                outcome.errorMessage = std::move(s.jumpMessage);
            }
        }
    } catch (const HostError& e) {
        outcome.errored = true;
        outcome.errorId = e.id;
        outcome.errorMessage = e.message;
    } catch (const HostInterrupt&) {
        outcome.interrupted = true;
    }

    // Like a host: storage the call still holds is reclaimed, and arrays it
    // created are freed unless they were returned by a call that succeeded.
    outcome.leakedAllocations = s.held.size() - heldBefore;
    // The leak count has to be taken before this loop empties held. Reclaimed entries are marked
    // released just like those passed to mxFree, so afterwards only leakedAllocations tells that
    // the module left them.
    for (auto& entryHeld : s.held) {
        std::free(entryHeld.first);
        s.allocations[entryHeld.second].released = true;
    }
    s.held.clear();

    // Must come before the resize, which cuts the guard slots off.
    for (std::size_t k = guaranteed; k < slots.size(); ++k)
        if (slots[k] != &marker) outcome.slotOverrun = true;
    slots.resize(guaranteed);

    const bool keepOutputs = !outcome.errored && !outcome.interrupted;
    std::set<mxArray*> returned;
    // A returned struct keeps its field values, at any depth.
    std::vector<mxArray*> pending;
    if (keepOutputs)
        for (mxArray* slot : slots)
            if (slot != nullptr && slot != &marker) pending.push_back(slot);
    while (!pending.empty()) {
        mxArray* a = pending.back();
        pending.pop_back();
        // An array already seen is not walked again, so one placed in two slots, or shared by two
        // structs, is handled once and the loop ends.
        if (!returned.insert(a).second) continue;
        for (mxArray* value : a->fieldValues)
            if (value != nullptr) pending.push_back(value);
    }
    // Collected first and destroyed afterwards, because destroyArray erases from s.arrays and
    // would invalidate the iterator of a loop over it. A field value listed here may already have
    // gone with its struct, which destroyArray tolerates.
    std::vector<mxArray*> created;
    for (mxArray* a : s.arrays)
        if (before.count(a) == 0 && returned.count(a) == 0) created.push_back(a);
    for (mxArray* a : created) destroyArray(a);
    // After an error or interrupt the arrays in the slots have just been freed, so the caller gets
    // nulls in place of dangling pointers.
    outcome.outputs = keepOutputs ? slots : std::vector<mxArray*>(slots.size(), nullptr);
    return outcome;
}

void reset() {
    HostState& s = state();
    // Deletes each array directly and not through destroyArray: field values are in the set
    // themselves, so following them would delete them twice, and erasing would break this loop.
    for (mxArray* a : s.arrays) delete a;
    s.arrays.clear();
    for (auto& entryHeld : s.held) std::free(entryHeld.first);
    s.held.clear();
    s.allocations.clear();
    s.badFrees = 0;
    s.allocationCountdown = 0;
    s.creationCountdown = 0;
    s.evalCountdown = 0;
    s.warningsAsErrors = false;
    s.events.clear();
    s.freesWhileUnwinding = 0;
    s.pendingFromQuery = 0;
    s.interruptQueries = 0;
    // The echo setting is not touched, so it carries over to the next test, as leaveBy does.
    s.hostCalls.clear();
}

}  // namespace host
}  // namespace kelvara

using kelvara::host::Event;
using kelvara::host::state;

extern "C" {

KELVARA_HOST_IMPORT bool utIsInterruptPending(void);

// ---- libmx ------------------------------------------------------------------------

double* mxGetPr(const mxArray* array) {
    if (array == nullptr || !array->hasData || array->real.empty()) return nullptr;
    return const_cast<double*>(array->real.data());
}

std::size_t mxGetM(const mxArray* array) {
    return array->dims[0];
}

// Folds all dims after the first into the column count, so {2, 3, 4} gives 12 and M times N is
// still the number of elements.
std::size_t mxGetN(const mxArray* array) {
    std::size_t n = 1;
    for (std::size_t k = 1; k < array->dims.size(); ++k) n *= array->dims[k];
    return n;
}

int mxGetNumberOfDimensions_700(const mxArray* array) {
    return static_cast<int>(array->dims.size());
}

bool mxIsDouble(const mxArray* array) {
    return array->classId == ClassId::doubleClass;
}
bool mxIsComplex(const mxArray* array) {
    return array->complex;
}
bool mxIsSparse(const mxArray* array) {
    return array->sparse;
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, int complexity) {
    // Runs before the size check, so a request with a negative size counts towards the hook too.
    // mxCreateDoubleScalar does not come this way and is not counted.
    if (kelvara::host::hookFires(state().creationCountdown)) return nullptr;
    if (m < 0 || n < 0) return nullptr;
    return kelvara::host::createArray(ClassId::doubleClass,
                                      {static_cast<std::size_t>(m), static_cast<std::size_t>(n)},
                                      complexity != 0);
}

bool mxIsStruct(const mxArray* array) {
    return array->classId == ClassId::structClass;
}
bool mxIsChar(const mxArray* array) {
    return array->classId == ClassId::charClass;
}

std::size_t mxGetNumberOfElements(const mxArray* array) {
    return kelvara::host::elementCount(array->dims);
}

mxArray* mxGetField_700(const mxArray* array, int index, const char* name) {
    // A negative index has to be stopped before the cast, which would turn it into a huge unsigned
    // one.
    if (index < 0) return nullptr;
    const std::ptrdiff_t slot =
        kelvara::host::fieldSlot(array, static_cast<std::size_t>(index), name);
    return slot < 0 ? nullptr : array->fieldValues[static_cast<std::size_t>(slot)];
}

int mxGetString_700(const mxArray* array, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 1;
    buffer[0] = '\0';
    if (array->classId != ClassId::charClass) return 1;
    const std::string text = kelvara::host::textOf(array);
    // length includes the terminator. With length 4 and the text hello, room is 3, the buffer gets
    // hel and the result is 1; 0 means the whole text fitted.
    const std::size_t room = static_cast<std::size_t>(length) - 1;
    const std::size_t copied = std::min(room, text.size());
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied < text.size() ? 1 : 0;
}

mxArray* mxCreateStructMatrix_700(int m, int n, int fieldCount, const char** fieldNames) {
    if (m < 0 || n < 0 || fieldCount < 0) return nullptr;
    std::vector<std::string> names;
    for (int f = 0; f < fieldCount; ++f) names.push_back(fieldNames[f]);
    return kelvara::host::createStruct(names,
                                       {static_cast<std::size_t>(m), static_cast<std::size_t>(n)});
}

// Stores the pointer itself, so the struct and the caller then share one array, which is freed
// with the struct. A replaced value is not freed.
void mxSetField_700(mxArray* array, int index, const char* name, mxArray* value) {
    if (index < 0) return;
    const std::ptrdiff_t slot =
        kelvara::host::fieldSlot(array, static_cast<std::size_t>(index), name);
    if (slot >= 0) array->fieldValues[static_cast<std::size_t>(slot)] = value;
}

mxArray* mxCreateDoubleScalar(double value) {
    return kelvara::host::createScalar(value);
}

mxArray* mxCreateString(const char* text) {
    return kelvara::host::createString(text == nullptr ? std::string() : std::string(text));
}

void* mxCalloc(std::size_t n, std::size_t size) {
    auto& s = state();
    const bool fail = kelvara::host::hookFires(s.allocationCountdown);
    // Logged before any way of failing, so each request has its entry. Only the hook sets failed;
    // a null from the overflow check or from calloc leaves it false.
    s.allocations.push_back(kelvara::host::Allocation{n, size, fail, false});
    if (fail) return nullptr;
    // n * size would wrap around when n exceeds SIZE_MAX / size. The test for zero comes first to
    // avoid dividing by it.
    if (size != 0 && n > SIZE_MAX / size) return nullptr;
    // A request for zero bytes still obtains at least one, so the caller gets a pointer of its own
    // that it must release like any other.
    void* p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    s.held[p] = s.allocations.size() - 1;
    return p;
}

void mxFree(void* ptr) {
    if (ptr == nullptr) return;
    auto& s = state();
    auto found = s.held.find(ptr);
    // A second free of the same pointer also ends here, since the first one removed it from held.
    if (found == s.held.end()) {
        ++s.badFrees;  // never ours to free: record it rather than corrupt the heap
        return;
    }
    if (std::uncaught_exceptions() > 0) ++s.freesWhileUnwinding;
    // The log entry is reached through the iterator, so it is marked before the erase.
    s.allocations[found->second].released = true;
    s.held.erase(found);
    std::free(ptr);
}

bool mxIsClass(const mxArray* array, const char* className) {
    static const std::map<std::string, ClassId> names = {
        {"double", ClassId::doubleClass},   {"single", ClassId::singleClass},
        {"int8", ClassId::int8Class},       {"uint8", ClassId::uint8Class},
        {"int16", ClassId::int16Class},     {"uint16", ClassId::uint16Class},
        {"int32", ClassId::int32Class},     {"uint32", ClassId::uint32Class},
        {"int64", ClassId::int64Class},     {"uint64", ClassId::uint64Class},
        {"logical", ClassId::logicalClass}, {"char", ClassId::charClass},
        {"struct", ClassId::structClass},   {"function_handle", ClassId::functionHandleClass}};
    // A name that is not in the table matches no array.
    const auto found = names.find(className == nullptr ? "" : className);
    return found != names.end() && found->second == array->classId;
}

void mxDestroyArray(mxArray* array) {
    kelvara::host::destroyArray(array);
}

// A negative count, or an array with more than two dims, leaves the shape unchanged.
void mxSetN_700(mxArray* array, int columns) {
    // The data stay as they are; only the shape changes, as in the hosts.
    if (columns >= 0 && array->dims.size() == 2) array->dims[1] = static_cast<std::size_t>(columns);
}

// ---- libmex -----------------------------------------------------------------------

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelvara::host::formatText(format, args);
    va_end(args);
    const int length = static_cast<int>(text.size());
    kelvara::host::record(Event::Kind::print, std::string(), std::move(text));
    return length;
}

// The command is only logged, not run. It is logged before the hook is tried, so the events also
// show the command at which an interrupt struck.
int mexEvalString(const char* command) {
    kelvara::host::record(Event::Kind::eval, std::string(), command ? command : "");
    if (kelvara::host::hookFires(state().evalCountdown))
        kelvara::host::leaveCall(true, std::string(), std::string());
    return 0;
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelvara::host::formatText(format, args);
    // va_end has to come before leaveCall, which does not return.
    va_end(args);
    std::string errorId = id ? id : "";
    // Gets copies, because leaveCall then moves both strings out of this frame; in the longjmp
    // mode their destructors here do not run.
    kelvara::host::record(Event::Kind::error, errorId, text);
    kelvara::host::leaveCall(false, std::move(errorId), std::move(text));
}

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = kelvara::host::formatText(format, args);
    va_end(args);
    std::string warningId = id ? id : "";
    // A warning raised to an error is logged as an error only, with no warning event beside it.
    if (state().warningsAsErrors) {
        kelvara::host::record(Event::Kind::error, warningId, text);
        kelvara::host::leaveCall(false, std::move(warningId), std::move(text));
    }
    kelvara::host::record(Event::Kind::warning, warningId, std::move(text));
}

namespace {

// A host call's outcome: the output, or the error it raised.
struct CallResult {
    mxArray* output = nullptr;
    bool failed = false;
    std::string id, message;
};

// Does the work of both mexCallMATLAB functions and reports a failure as data. The callers decide
// whether to leave the module call or hand the error back.
CallResult callHostFunction(int nrhs, mxArray* prhs[], const char* name) {
    CallResult result;
    const std::string function = name == nullptr ? "" : name;
    // Counted before any check, so calls that fail and calls of unknown functions are included.
    ++state().hostCalls[function];
    if (function == "rethrow" && nrhs == 1) {
        result.failed = true;
        result.id = kelvara::host::textOf(kelvara::host::fieldOf(prhs[0], "identifier"));
        result.message = kelvara::host::textOf(kelvara::host::fieldOf(prhs[0], "message"));
        return result;
    }
    if (function != "feval" || nrhs < 1 || prhs[0]->function == nullptr) {
        result.failed = true;
        result.id = "standin:undefinedFunction";
        result.message = "the stand-in host can only feval a function handle";
        return result;
    }
    try {
        // The handle itself is not passed on: with nrhs 3 the function receives two inputs.
        result.output = (*prhs[0]->function)(std::vector<const mxArray*>(prhs + 1, prhs + nrhs));
    } catch (const kelvara::host::HostError& e) {
        result.failed = true;
        result.id = e.id;
        result.message = e.message;
    }
    return result;
}

}  // namespace

int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* name) {
    CallResult result = callHostFunction(nrhs, prhs, name);
    if (result.failed) {
        kelvara::host::record(Event::Kind::error, result.id, result.message);
        // Leaves only after callHostFunction has returned and its handler is finished; a longjmp
        // from inside the catch block would skip the end of the exception's life.
        kelvara::host::leaveCall(false, std::move(result.id), std::move(result.message));
    }
    // A host function has one output, so slots after the first are left as they were. With nlhs 0
    // the output is not handed over but stays tracked.
    if (nlhs > 0) plhs[0] = result.output;
    return 0;
}

// Null means success. A trapped failure adds no error event, unlike one in mexCallMATLAB.
mxArray* mexCallMATLABWithTrap(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                               const char* name) {
    CallResult result = callHostFunction(nrhs, prhs, name);
    if (!result.failed) {
        if (nlhs > 0) plhs[0] = result.output;
        return nullptr;
    }
    // The exception object, as MATLAB's MException holds its identifier and message.
    mxArray* exception = kelvara::host::createStruct({"identifier", "message"});
    kelvara::host::setField(exception, "identifier", kelvara::host::createString(result.id));
    kelvara::host::setField(exception, "message", kelvara::host::createString(result.message));
    return exception;
}

// ---- libut --------------------------------------------------------------------------

bool utIsInterruptPending(void) {
    auto& s = state();
    ++s.interruptQueries;
    // Counts queries since reset(), not since the hook was set. Set to 3 after two queries have
    // been made, the very next one answers true, and so do those after it.
    return s.pendingFromQuery != 0 && s.interruptQueries >= s.pendingFromQuery;
}

}  // extern "C"
