// Compile-only stand-in for the header that MATLAB's mex tool provides, written
// from the documented signatures, in the shapes the real one gives them: mxArray
// a typedef of an opaque struct, sizes as mwSize (size_t), the complexity flag
// an enum, and mxCreateDoubleMatrix and the other operations with size or index
// arguments names the header maps to the variant of its choice (here the
// 64-bit one). Used only to build the gateway the way
// MATLAB's mex would (MATLAB_MEX_FILE defined) and to see what it then imports.
#pragma once

#include <cstddef>

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef struct mxArray_tag mxArray;
typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxGetField mxGetField_730
#define mxGetString mxGetString_730
#define mxCreateStructMatrix mxCreateStructMatrix_730
#define mxSetField mxSetField_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxSetN mxSetN_730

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
bool mxIsStruct(const mxArray* pm);
bool mxIsChar(const mxArray* pm);
std::size_t mxGetNumberOfElements(const mxArray* pm);
mxArray* mxGetField_730(const mxArray* pm, mwIndex index, const char* fieldname);
int mxGetString_730(const mxArray* pm, char* str, mwSize strlen);
mxArray* mxCreateStructMatrix_730(mwSize m, mwSize n, int nfields, const char** fieldnames);
void mxSetField_730(mxArray* pm, mwIndex index, const char* fieldname, mxArray* pvalue);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateString(const char* str);
bool mxIsClass(const mxArray* pm, const char* classname);
void mxDestroyArray(mxArray* pm);
void mxSetN_730(mxArray* pm, mwSize n);
int mexPrintf(const char* message, ...);
int mexEvalString(const char* command);
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...);
void mexWarnMsgIdAndTxt(const char* warningid, const char* warningmsg, ...);
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName);
mxArray* mexCallMATLABWithTrap(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                               const char* functionName);
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}
