// The host operations the module uses, and nothing more.
//
// Built by the host's own tool (Octave's `mkoctfile --mex`, MATLAB's `mex`), the
// host's mex.h supplies them; the build defines KELVARA_HOST_MEX_H, or MATLAB's
// tool defines MATLAB_MEX_FILE. Otherwise the declarations below stand in, written
// from the documented signatures; the stand-in host of the tests (tests/standin_host/)
// implements exactly
// them with a C ABI, so that it can also be built as the host's two libraries:
//
//   libmx:  mxGetPr, mxGetM, mxGetN, mxGetNumberOfDimensions_700, mxIsDouble,
//           mxIsComplex, mxIsSparse, mxCreateDoubleMatrix_700, mxCalloc, mxFree,
//           mxIsStruct, mxIsChar, mxGetNumberOfElements, mxGetField_700,
//           mxGetString_700, mxCreateStructMatrix_700, mxSetField_700,
//           mxCreateDoubleScalar, mxCreateString, mxIsClass, mxDestroyArray,
//           mxSetN_700
//   libmex: mexPrintf, mexEvalString, mexErrMsgIdAndTxt, mexWarnMsgIdAndTxt,
//           mexCallMATLAB, mexCallMATLABWithTrap
//
// (kelvara_mex uses the operations up to mxCreateString and up to
// mexWarnMsgIdAndTxt; kelvara_core all of them.)
//
// A new operation in the gateway must be added here, in the stand-in host and
// in the lists above. Building the stand-in host itself as those libraries on Windows,
// define KELVARA_BUILDING_HOST so that the operations are exported.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)

#include "mex.h"

#else

#if defined(_WIN32) && defined(KELVARA_BUILDING_HOST)
#define KELVARA_HOST_IMPORT __declspec(dllexport)
#define KELVARA_MODULE_EXPORT
#elif defined(_WIN32)
#define KELVARA_HOST_IMPORT __declspec(dllimport)
#define KELVARA_MODULE_EXPORT __declspec(dllexport)
#else
#define KELVARA_HOST_IMPORT
#define KELVARA_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// Opaque: the gateway only ever holds pointers to host arrays.
struct mxArray;

extern "C" {

// libmx
KELVARA_HOST_IMPORT double* mxGetPr(const mxArray* array);
KELVARA_HOST_IMPORT std::size_t mxGetM(const mxArray* array);
KELVARA_HOST_IMPORT std::size_t mxGetN(const mxArray* array);  // product of dims 2..end
// The variant of the 32-bit interface, as for mxCreateDoubleMatrix_700: at least 2.
KELVARA_HOST_IMPORT int mxGetNumberOfDimensions_700(const mxArray* array);
KELVARA_HOST_IMPORT bool mxIsDouble(const mxArray* array);
KELVARA_HOST_IMPORT bool mxIsComplex(const mxArray* array);
KELVARA_HOST_IMPORT bool mxIsSparse(const mxArray* array);
// The variant with 32-bit dimension arguments; complexity 0 is real.
KELVARA_HOST_IMPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, int complexity);
KELVARA_HOST_IMPORT void* mxCalloc(std::size_t n, std::size_t size);
KELVARA_HOST_IMPORT void mxFree(void* ptr);
KELVARA_HOST_IMPORT bool mxIsStruct(const mxArray* array);
KELVARA_HOST_IMPORT bool mxIsChar(const mxArray* array);
KELVARA_HOST_IMPORT std::size_t mxGetNumberOfElements(const mxArray* array);
// The variants with 32-bit index and size arguments, like mxCreateDoubleMatrix_700.
// Null when the array is no struct, the index is out of range or there is no such field.
KELVARA_HOST_IMPORT mxArray* mxGetField_700(const mxArray* array, int index, const char* name);
// Copies a char array's text, NUL-terminated, into buffer; non-zero when it is no
// char array or the text did not fit.
KELVARA_HOST_IMPORT int mxGetString_700(const mxArray* array, char* buffer, int length);
KELVARA_HOST_IMPORT mxArray* mxCreateStructMatrix_700(int m, int n, int fieldCount,
                                                      const char** fieldNames);
// The struct takes ownership of value.
KELVARA_HOST_IMPORT void mxSetField_700(mxArray* array, int index, const char* name,
                                        mxArray* value);
KELVARA_HOST_IMPORT mxArray* mxCreateDoubleScalar(double value);
KELVARA_HOST_IMPORT mxArray* mxCreateString(const char* text);
// Whether the array is of the named class ("function_handle", "double", ...).
KELVARA_HOST_IMPORT bool mxIsClass(const mxArray* array, const char* className);
// Frees an array the module made and did not return.
KELVARA_HOST_IMPORT void mxDestroyArray(mxArray* array);
// Sets the column count of an array in place (the 32-bit variant); the data
// stay where they are, so an array can shrink to its leading columns.
KELVARA_HOST_IMPORT void mxSetN_700(mxArray* array, int columns);

// libmex
KELVARA_HOST_IMPORT int mexPrintf(const char* format, ...);
KELVARA_HOST_IMPORT int mexEvalString(const char* command);
// Does not return: the host abandons the call (by an exception in Octave and in
// the stand-in host).
KELVARA_HOST_IMPORT void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
KELVARA_HOST_IMPORT void mexWarnMsgIdAndTxt(const char* id, const char* format, ...);
// Calls the host's function `name` (as "feval" with a function handle first);
// 0 on success. On an error in the function the host abandons the call, as
// mexErrMsgIdAndTxt does.
KELVARA_HOST_IMPORT int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                                      const char* name);
// The same, but an error in the function comes back as the host's exception
// object (null on success), which the module raises again later with
// mexCallMATLAB(0, nullptr, 1, &exception, "rethrow").
KELVARA_HOST_IMPORT mxArray* mexCallMATLABWithTrap(int nlhs, mxArray* plhs[], int nrhs,
                                                   mxArray* prhs[], const char* name);

// The module's one export, called by the host.
KELVARA_MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // extern "C"

#endif

namespace kelvara {

// A new real double matrix; rows and columns already fit in 32 bits. Null when
// the host cannot provide it.
inline mxArray* createRealMatrix(std::int32_t rows, std::int32_t columns) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
#else
    return mxCreateDoubleMatrix_700(rows, columns, 0);
#endif
}

// The host's struct and text operations, through whichever variant its header maps
// them to; indices and lengths are small.
inline mxArray* getField(const mxArray* array, const char* name) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    return mxGetField(array, 0, name);
#else
    return mxGetField_700(array, 0, name);
#endif
}

inline int getString(const mxArray* array, char* buffer, int length) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    return mxGetString(array, buffer, static_cast<mwSize>(length));
#else
    return mxGetString_700(array, buffer, length);
#endif
}

// A 1×1 struct with the given fields, all empty. Null when the host cannot provide it.
inline mxArray* createScalarStruct(int fieldCount, const char** fieldNames) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    return mxCreateStructMatrix(1, 1, fieldCount, fieldNames);
#else
    return mxCreateStructMatrix_700(1, 1, fieldCount, fieldNames);
#endif
}

inline void setField(mxArray* array, const char* name, mxArray* value) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    mxSetField(array, 0, name, value);
#else
    mxSetField_700(array, 0, name, value);
#endif
}

// Shrinks an array to its first `columns` columns in place.
inline void setColumns(mxArray* array, std::int32_t columns) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    mxSetN(array, static_cast<mwSize>(columns));
#else
    mxSetN_700(array, columns);
#endif
}

// The number of dimensions of an array, at least 2 (trailing singleton ones
// dropped, as the hosts do).
inline std::size_t dimensionCount(const mxArray* array) {
#if defined(KELVARA_HOST_MEX_H) || defined(MATLAB_MEX_FILE)
    return static_cast<std::size_t>(mxGetNumberOfDimensions(array));
#else
    const int dims = mxGetNumberOfDimensions_700(array);
    return dims > 2 ? static_cast<std::size_t>(dims) : 2;
#endif
}

}  // namespace kelvara
