// The read-only host operations gateway/argument_checks.cpp calls, over the
// views of argument_views.h. They have internal visibility in the extension
// (its symbols are hidden), so they can never stand in for a real host's.
#include "argument_views.h"

#include <cstring>

extern "C" {

// The const_cast only fits the host's signature: the doubles belong to whoever made the view and
// must not be written through this pointer. It is null for a view whose data was never set.
double* mxGetPr(const mxArray* array) {
    return const_cast<double*>(array->data);
}
std::size_t mxGetM(const mxArray* array) {
    return array->rows;
}
std::size_t mxGetN(const mxArray* array) {
    return array->columns;
}
int mxGetNumberOfDimensions_700(const mxArray* array) {
    return array->dimensions;
}
bool mxIsDouble(const mxArray* array) {
    using Kind = mxArray::Kind;
    // Complex and sparse doubles count as double too, so a caller that wants a full real array
    // must also ask mxIsComplex and mxIsSparse.
    return array->kind == Kind::realDouble || array->kind == Kind::complexDouble ||
           array->kind == Kind::sparseDouble;
}
bool mxIsComplex(const mxArray* array) {
    return array->kind == mxArray::Kind::complexDouble;
}
bool mxIsSparse(const mxArray* array) {
    return array->kind == mxArray::Kind::sparseDouble;
}
bool mxIsStruct(const mxArray* array) {
    return array->kind == mxArray::Kind::structure;
}
bool mxIsChar(const mxArray* array) {
    return array->kind == mxArray::Kind::text;
}
std::size_t mxGetNumberOfElements(const mxArray* array) {
    if (array->kind == mxArray::Kind::structure) return 1;
    if (array->kind == mxArray::Kind::text) return array->text.size();
    // Since columns already holds the product of the later dimensions, a 2×3×4 input has rows 2
    // and columns 12, giving 24.
    return array->rows * array->columns;
}
mxArray* mxGetField_700(const mxArray* array, int index, const char* name) {
    // Any other name, index or kind gets null, the same answer as a structure whose display is
    // unset.
    if (array->kind != mxArray::Kind::structure || index != 0 || std::strcmp(name, "Display") != 0)
        return nullptr;
    return const_cast<mxArray*>(array->display);
}
int mxGetString_700(const mxArray* array, char* buffer, int length) {
    // With no room even for the terminator, the buffer is left untouched.
    if (array->kind != mxArray::Kind::text || length <= 0) return 1;
    const std::size_t size = array->text.size();
    const bool fits =
        size < static_cast<std::size_t>(length) && array->text.find('\0') == std::string::npos;
    const std::size_t copied = fits ? size : static_cast<std::size_t>(length) - 1;
    std::memcpy(buffer, array->text.data(), copied);
    buffer[copied] = '\0';
    return fits ? 0 : 1;
}

}  // extern "C"
