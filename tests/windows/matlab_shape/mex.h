// Compile-only stand-in for the header that MATLAB's mex tool provides, written
// from the documented signatures, in the shapes the real one gives them: mxArray
// a typedef of an opaque struct, sizes as mwSize (size_t), the complexity flag
// an enum, and mxCreateDoubleMatrix a name the header maps to the variant of
// its choice (here the 64-bit-size one). Used only to build the gateway the way
// MATLAB's mex would (MATLAB_MEX_FILE defined) and to see what it then imports.
#pragma once

#include <cstddef>

typedef std::size_t mwSize;
typedef struct mxArray_tag mxArray;
typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730

extern "C" {
double* mxGetPr(const mxArray* pm);
std::size_t mxGetM(const mxArray* pm);
std::size_t mxGetN(const mxArray* pm);
mwSize mxGetNumberOfDimensions_730(const mxArray* pm);
bool mxIsDouble(const mxArray* pm);
bool mxIsComplex(const mxArray* pm);
bool mxIsSparse(const mxArray* pm);
mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity flag);
void* mxCalloc(mwSize n, mwSize size);
void mxFree(void* ptr);
int mexPrintf(const char* message, ...);
int mexEvalString(const char* command);
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...);
void mexWarnMsgIdAndTxt(const char* warningid, const char* warningmsg, ...);
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}
