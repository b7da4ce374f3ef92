#include "gateway/argument_checks.h"

#include <cstring>

namespace kelvara {
namespace {

InputKind kindOf(const mxArray* array) {
    if (mxIsDouble(array))
        return mxIsComplex(array)  ? InputKind::complexDouble
               : mxIsSparse(array) ? InputKind::sparseDouble
                                   : InputKind::realDouble;
    if (mxIsChar(array)) return InputKind::text;
    if (mxIsStruct(array)) return InputKind::structure;
    return InputKind::other;
}

// The shape and doubles are asked of a real double only: Octave's mxGetN of a
// struct leaks its dimensions.
InputView viewOf(const mxArray* array) {
    InputView view;
    view.kind = kindOf(array);
    view.rows = mxGetM(array);
    if (view.kind == InputKind::realDouble) {
        view.columns = mxGetN(array);
        view.dimensions = dimensionCount(array);
        view.values = mxGetPr(array);
    }
    return view;
}

// The options with their Display field; its text is read into `text` (room
// for kOptionTextRoom characters), or left unread when it does not fit.
InputView optionsView(const mxArray* array, InputView* displayField, char* text) {
    InputView view = viewOf(array);
    if (view.kind != InputKind::structure) return view;
    view.elements = mxGetNumberOfElements(array);
    const mxArray* value = view.elements == 0 ? nullptr : getField(array, "Display");
    if (value == nullptr) return view;
    *displayField = viewOf(value);
    if (displayField->kind == InputKind::text && displayField->rows == 1 &&
        getString(value, text, static_cast<int>(kOptionTextRoom)) == 0) {
        displayField->text = text;
        displayField->textLength = std::strlen(text);
    }
    view.displayField = displayField;
    return view;
}

}  // namespace

bool readHostArguments(int nlhs, int nrhs, const mxArray* const prhs[], WorkingStorage& storage,
                       CallArguments* arguments, ArgumentFault* fault) {
    if (!checkCallCounts(nlhs, nrhs, fault)) return false;
    InputView displayField;
    char displayText[kOptionTextRoom] = {0};
    const ModuleInputs inputs{viewOf(prhs[0]),
                              viewOf(prhs[1]),
                              viewOf(prhs[2]),
                              viewOf(prhs[3]),
                              viewOf(prhs[4]),
                              viewOf(prhs[5]),
                              optionsView(prhs[6], &displayField, displayText)};
    return readArguments(inputs, storage, arguments, fault);
}

}  // namespace kelvara
