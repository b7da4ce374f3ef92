// Our own stand-in for the host: the mx/mex operations that gateway/mex_interface.h
// declares, over a simple array model, with hooks for tests and fuzzing.
//
// mexErrMsgIdAndTxt and mexEvalString throw C++ exceptions through extern "C"
// functions, as Octave does: a compiler that assumes such functions never throw
// (MSVC's /EHsc) must be told otherwise (/EHs). In the longjmp mode they leave
// the call as MATLAB does through frames built by MinGW: no destructor runs.
//
// All state is process-wide (the host is single-threaded, like the real ones).
// A test or fuzz iteration calls reset() between module calls; reset() frees
// every array and every piece of working storage still held.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "gateway/mex_interface.h"

namespace kelvara {
namespace host {

enum class ClassId {
    doubleClass,
    singleClass,
    int8Class,
    uint8Class,
    int16Class,
    uint16Class,
    int32Class,
    uint32Class,
    int64Class,
    uint64Class,
    logicalClass,
    charClass,
    structClass,
    functionHandleClass,
};

// mexErrMsgIdAndTxt throws this: the host abandons the module call.
struct HostError : std::exception {
    HostError(std::string errorId, std::string errorText)
        : id(std::move(errorId)), message(std::move(errorText)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string id;
    std::string message;
};

// Stands in for a user interrupt, which a host delivers while it evaluates a
// command such as "drawnow;".
struct HostInterrupt : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// ---- Arrays ---------------------------------------------------------------

// A new array of the class and dims, its data zero-filled (real part, and an
// imaginary part when complex). Sparse arrays hold no data: their data pointer
// is null, so a module that reads it fails loudly.
mxArray* createArray(ClassId classId, const std::vector<std::size_t>& dims, bool complex = false,
                     bool sparse = false);
// A real double matrix from column-major values (values.size() == rows·columns).
mxArray* createMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values);
mxArray* createScalar(double value);
// Dims only, no data at all: for sizes too large to allocate. The data pointer is null.
mxArray* createShapeOnly(ClassId classId, const std::vector<std::size_t>& dims);

// A char row of the text (one character per byte of it).
mxArray* createString(const std::string& text);
// A struct of the dims (1×1 by default) with the fields, every value null; a
// field is then set for element 0 with setField.
mxArray* createStruct(const std::vector<std::string>& fieldNames,
                      const std::vector<std::size_t>& dims = {1, 1});
void setField(mxArray* structArray, const std::string& name, mxArray* value);
// Element 0's value of a field, null if there is no such field (or no element).
mxArray* fieldOf(const mxArray* structArray, const std::string& name);
std::vector<std::string> fieldNamesOf(const mxArray* structArray);
// The text of a char array, column-major.
std::string textOf(const mxArray* array);

ClassId classOf(const mxArray* array);
// Bytes per element of an array of the class.
std::size_t elementSize(ClassId classId);
std::vector<std::size_t> dimsOf(const mxArray* array);
// Raw bytes of the real part (for filling arrays of any class).
void* rawData(mxArray* array);
// The real double values, column-major (array must be a double array with data).
std::vector<double> valuesOf(const mxArray* array);
// Frees an array before reset(); the module never calls this.
void destroyArray(mxArray* array);
// Arrays alive now (made by tests or created by the module).
std::size_t liveArrays();

// A function of the host's language, as a handle holds it: called by
// mexCallMATLAB("feval", handle, inputs...) with the inputs, it returns its one
// output (an array it made with the functions above) or throws HostError, the
// error the function raises.
using HostFunction = std::function<mxArray*(const std::vector<const mxArray*>& inputs)>;
mxArray* createFunctionHandle(HostFunction function);
// mexCallMATLAB and mexCallMATLABWithTrap calls since reset(), by the function
// called ("feval", "rethrow").
std::size_t hostCalls(const std::string& name);

// ---- Working storage (mxCalloc / mxFree) ------------------------------------

struct Allocation {
    std::size_t count;  // mxCalloc's n
    std::size_t size;   // mxCalloc's size
    bool failed;        // the hook made this request return null
    bool released;      // mxFree has been called on it
};
// Every mxCalloc request since reset(), in order.
const std::vector<Allocation>& allocations();
// Obtained and not yet released.
std::size_t heldAllocations();
// mxFree calls on pointers that mxCalloc never returned (or freed twice).
std::size_t badFrees();
// The nth mxCalloc request from now (1-based) returns null; 0 turns it off.
void failAllocation(std::size_t nth);
// The nth mxCreateDoubleMatrix_700 from now returns null; 0 turns it off.
void failArrayCreation(std::size_t nth);
// The nth mexEvalString from now throws HostInterrupt; 0 turns it off.
void interruptAtEval(std::size_t nth);
// Makes mexWarnMsgIdAndTxt raise a HostError with the warning's id and text, as
// a host does for warnings the user turned into errors; reset() turns it off.
void raiseWarningsAsErrors(bool on);

// MATLAB's libut query of a pending Ctrl-C, utIsInterruptPending (defined here
// too): from its nth call on (1-based) it answers true; 0 turns that off.
void interruptPendingFromQuery(std::size_t nth);
// Its calls since reset().
std::size_t interruptQueries();

// mxFree calls made while an exception was unwinding (MATLAB forbids them).
std::size_t freesWhileUnwinding();

// How mexErrMsgIdAndTxt and an interrupt leave the module call: by a C++
// exception, or by longjmp back into callModule, skipping every destructor.
// Kept across reset().
enum class LeaveBy { exception, longjmp };
void setLeaveBy(LeaveBy how);

// ---- Console and messages -----------------------------------------------------

struct Event {
    enum class Kind { print, eval, warning, error };
    Kind kind;
    std::string id;    // warnings and errors
    std::string text;  // printed text, evaluated command, or message
};
const std::vector<Event>& events();
// Everything mexPrintf printed since reset(), concatenated.
std::string consoleText();
// Also write printed text, warnings and errors to standard output (for a
// stand-in host run by hand).
void setEcho(bool echo);

// ---- Calls ----------------------------------------------------------------------

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct CallOutcome {
    bool errored = false;
    bool interrupted = false;
    std::string errorId;
    std::string errorMessage;
    std::vector<mxArray*> outputs;      // the output slots (max(nlhs, 1) of them), null if unset
    std::size_t leakedAllocations = 0;  // working storage still held when the call ended
    bool slotOverrun = false;           // the module wrote to a slot past the guaranteed ones
};

// Calls the module as a host does: max(nlhs, 1) output slots, the inputs as
// given. Afterwards, like a host, it reclaims working storage still held (counted
// in leakedAllocations) and frees arrays the module created but did not place.
CallOutcome callModule(MexEntry entry, int nlhs, const std::vector<const mxArray*>& inputs);

// Frees all arrays and held storage, clears the logs and turns the hooks off.
void reset();

}  // namespace host
}  // namespace kelvara
