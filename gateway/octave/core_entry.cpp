// kelvara_core as Octave's own kind of module (.oct), beside the MEX one.
//
// Octave copies every array a MEX function returns (a fit's G of 1.9 GB at
// 10^6 points needs 3.8 GB more at its return). This entry point runs the same
// gateway (core_gateway.cpp, compiled against Octave's mex.h as for the MEX
// module) on host operations of its own, defined here, whose arrays are
// Octave's arrays from the start: what the command writes is what Octave gets,
// without a copy. Inputs are read in place. The operations are hidden, so the
// gateway's calls bind to these and not to Octave's MEX layer.
//
// Their behaviour is that of Octave's MEX layer where the gateway can tell:
// memory from mxCalloc and arrays not returned are freed when the call ends,
// normally or by an error; an error in a called function passes through the
// gateway as Octave's exception; mexErrMsgIdAndTxt puts the module's name
// before its text; mexEvalString returns 1 after an error in the command, while
// an interrupt passes on.
#include <octave/interpreter.h>
#include <octave/oct-map.h>
#include <octave/oct.h>
#include <octave/parse.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One of the gateway's arrays: an Octave value given to the call or made by
// Octave (inputs, texts, a called function's outputs), a matrix made here and
// written in place, or a struct made here whose fields are other arrays.
struct HostArray {
    octave_value value;
    bool madeMatrix = false;
    NDArray matrix;
    double* data = nullptr;  // the matrix's, or an input's doubles once asked for
    octave_idx_type columns = 0;
    bool madeStruct = false;
    std::vector<std::pair<std::string, HostArray*>> fields;
    std::map<std::pair<octave_idx_type, std::string>, HostArray*> fieldViews;  // of a value
};

// Everything one call made, freed when it ends. Calls nest (a user's kernel
// may call the toolbox), each with its own.
class CallScope {
public:
    CallScope() : outer_(current_) { current_ = this; }
    ~CallScope() {
        current_ = outer_;
        for (void* block : blocks_) std::free(block);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    static CallScope& current() { return *current_; }

    HostArray* adopt(std::unique_ptr<HostArray> array) {
        std::lock_guard<std::mutex> lock(mutex_);
        HostArray* raw = array.get();
        arrays_.emplace(raw, std::move(array));
        return raw;
    }

    HostArray* wrap(const octave_value& value) {
        auto array = std::make_unique<HostArray>();
        array->value = value;
        return adopt(std::move(array));
    }

    void destroy(HostArray* array) {
        if (array == nullptr) return;
        for (auto& field : array->fields) destroy(field.second);
        for (auto& view : array->fieldViews) destroy(view.second);
        std::lock_guard<std::mutex> lock(mutex_);
        arrays_.erase(array);
    }

    void* allocate(std::size_t n, std::size_t size) {
        void* block = std::calloc(n, size);
        if (block != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.insert(block);
        }
        return block;
    }

    void release(void* block) {
        if (block == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (blocks_.erase(block) == 0) return;
        }
        std::free(block);
    }

private:
    static thread_local CallScope* current_;
    CallScope* outer_;
    std::mutex mutex_;
    std::map<HostArray*, std::unique_ptr<HostArray>> arrays_;
    std::set<void*> blocks_;
};

thread_local CallScope* CallScope::current_ = nullptr;

HostArray* asArray(const void* array) {
    return static_cast<HostArray*>(const_cast<void*>(array));
}

// A matrix made here, at the columns it was cut to: a slice of the same
// storage, no copy.
octave_value matrixValue(const HostArray& array) {
    if (array.columns == array.matrix.cols()) return octave_value(array.matrix);
    const NDArray leading =
        array.matrix.index(octave::idx_vector::colon, octave::idx_vector(0, array.columns));
    return octave_value(leading);
}

octave_value valueOf(const HostArray& array) {
    if (array.madeMatrix) return matrixValue(array);
    if (array.madeStruct) {
        octave_scalar_map map;
        for (const auto& field : array.fields)
            map.setfield(field.first,
                         field.second != nullptr ? valueOf(*field.second) : octave_value(Matrix()));
        return octave_value(map);
    }
    return array.value;
}

dim_vector dimsOf(const HostArray& array) {
    if (array.madeMatrix) return dim_vector(array.matrix.rows(), array.columns);
    if (array.madeStruct) return dim_vector(1, 1);
    return array.value.dims();
}

std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

#define KELVARA_HIDDEN __attribute__((visibility("hidden")))

// The host operations the gateway calls, under the names and with the types of
// Octave's mex.h (whose mxArray is void).
extern "C" {

KELVARA_HIDDEN double* mxGetPr(const void* a) {
    HostArray& array = *asArray(a);
    if (array.madeMatrix || array.data != nullptr) return array.data;
    if (!array.value.is_double_type() || array.value.iscomplex() || array.value.issparse())
        return nullptr;
    array.matrix = array.value.array_value();
    array.data = const_cast<double*>(array.matrix.data());
    return array.data;
}

KELVARA_HIDDEN std::size_t mxGetM(const void* a) {
    return static_cast<std::size_t>(dimsOf(*asArray(a))(0));
}

KELVARA_HIDDEN std::size_t mxGetN(const void* a) {
    const dim_vector dims = dimsOf(*asArray(a));
    std::size_t n = 1;
    for (int k = 1; k < dims.ndims(); ++k) n *= static_cast<std::size_t>(dims(k));
    return n;
}

KELVARA_HIDDEN std::int64_t mxGetNumberOfDimensions(const void* a) {
    return dimsOf(*asArray(a)).ndims();
}

KELVARA_HIDDEN std::size_t mxGetNumberOfElements(const void* a) {
    return static_cast<std::size_t>(dimsOf(*asArray(a)).numel());
}

KELVARA_HIDDEN bool mxIsDouble(const void* a) {
    const HostArray& array = *asArray(a);
    return array.madeMatrix || (!array.madeStruct && array.value.is_double_type());
}

KELVARA_HIDDEN bool mxIsComplex(const void* a) {
    const HostArray& array = *asArray(a);
    return !array.madeMatrix && !array.madeStruct && array.value.iscomplex();
}

KELVARA_HIDDEN bool mxIsSparse(const void* a) {
    const HostArray& array = *asArray(a);
    return !array.madeMatrix && !array.madeStruct && array.value.issparse();
}

KELVARA_HIDDEN bool mxIsStruct(const void* a) {
    const HostArray& array = *asArray(a);
    return array.madeStruct || (!array.madeMatrix && array.value.isstruct());
}

KELVARA_HIDDEN bool mxIsChar(const void* a) {
    const HostArray& array = *asArray(a);
    return !array.madeMatrix && !array.madeStruct && array.value.is_string();
}

KELVARA_HIDDEN bool mxIsClass(const void* a, const char* name) {
    const HostArray& array = *asArray(a);
    if (array.madeMatrix) return std::strcmp(name, "double") == 0;
    if (array.madeStruct) return std::strcmp(name, "struct") == 0;
    return array.value.class_name() == name;
}

KELVARA_HIDDEN void* mxCreateDoubleMatrix(std::int64_t m, std::int64_t n, int complexity) {
    if (complexity != 0 || m < 0 || n < 0) return nullptr;
    auto array = std::make_unique<HostArray>();
    array->madeMatrix = true;
    array->matrix = NDArray(dim_vector(m, n), 0.0);
    array->data = array->matrix.fortran_vec();
    array->columns = n;
    return CallScope::current().adopt(std::move(array));
}

KELVARA_HIDDEN void* mxCreateDoubleScalar(double value) {
    return CallScope::current().wrap(octave_value(value));
}

KELVARA_HIDDEN void* mxCreateString(const char* text) {
    return CallScope::current().wrap(octave_value(std::string(text != nullptr ? text : "")));
}

KELVARA_HIDDEN void* mxCreateStructMatrix(std::int64_t rows, std::int64_t cols, int count,
                                          const char** names) {
    if (rows != 1 || cols != 1) return nullptr;
    auto array = std::make_unique<HostArray>();
    array->madeStruct = true;
    for (int k = 0; k < count; ++k) array->fields.emplace_back(names[k], nullptr);
    return CallScope::current().adopt(std::move(array));
}

KELVARA_HIDDEN void* mxGetField(const void* a, std::int64_t index, const char* name) {
    HostArray& array = *asArray(a);
    if (array.madeStruct) {
        if (index != 0) return nullptr;
        for (auto& field : array.fields)
            if (field.first == name) return field.second;
        return nullptr;
    }
    if (array.madeMatrix || !array.value.isstruct() || index < 0 || index >= array.value.numel())
        return nullptr;
    const std::pair<octave_idx_type, std::string> key(index, name);
    auto found = array.fieldViews.find(key);
    if (found != array.fieldViews.end()) return found->second;
    const octave_map map = array.value.map_value();
    if (!map.isfield(name)) return nullptr;
    HostArray* view = CallScope::current().wrap(map.contents(name)(index));
    array.fieldViews.emplace(key, view);
    return view;
}

KELVARA_HIDDEN void mxSetField(void* a, std::int64_t index, const char* name, void* value) {
    HostArray& array = *asArray(a);
    if (!array.madeStruct || index != 0) return;
    for (auto& field : array.fields)
        if (field.first == name) {
            if (field.second != nullptr && field.second != value)
                CallScope::current().destroy(field.second);
            field.second = asArray(value);
            return;
        }
    array.fields.emplace_back(name, asArray(value));
}

KELVARA_HIDDEN int mxGetString(const void* a, char* buffer, std::int64_t length) {
    const HostArray& array = *asArray(a);
    if (length <= 0) return 1;
    buffer[0] = '\0';
    if (array.madeMatrix || array.madeStruct || !array.value.is_string()) return 1;
    const charNDArray chars = array.value.char_array_value();
    const std::int64_t n = chars.numel();
    const std::int64_t copied = n < length ? n : length - 1;
    std::memcpy(buffer, chars.data(), static_cast<std::size_t>(copied));
    buffer[copied] = '\0';
    return n < length ? 0 : 1;
}

KELVARA_HIDDEN void mxSetN(void* a, std::int64_t columns) {
    HostArray& array = *asArray(a);
    if (array.madeMatrix && columns >= 0 && columns <= array.matrix.cols()) array.columns = columns;
}

KELVARA_HIDDEN void mxDestroyArray(void* a) {
    CallScope::current().destroy(asArray(a));
}

KELVARA_HIDDEN void* mxCalloc(std::size_t n, std::size_t size) {
    return CallScope::current().allocate(n, size);
}

KELVARA_HIDDEN void mxFree(void* block) {
    CallScope::current().release(block);
}

KELVARA_HIDDEN int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    octave_stdout << text;
    return static_cast<int>(text.size());
}

KELVARA_HIDDEN int mexEvalString(const char* command) {
    octave::interpreter& interpreter = *octave::interpreter::the_interpreter();
    int status = 0;
    try {
        interpreter.eval_string(std::string(command), false, status, 0);
    } catch (const octave::execution_exception&) {
        interpreter.recover_from_exception();
        return 1;
    }
    return status != 0 ? 1 : 0;
}

[[noreturn]] KELVARA_HIDDEN void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    error_with_id(id, "%s", ("kelvara_core: " + text).c_str());
}

KELVARA_HIDDEN int mexCallMATLAB(int nout, void** out, int nin, void** in, const char* name) {
    octave_value_list args;
    for (int k = 0; k < nin; ++k) args(k) = valueOf(*asArray(in[k]));
    const octave_value_list results = octave::feval(std::string(name), args, nout);
    for (int k = 0; k < nout; ++k)
        out[k] = k < results.length() ? CallScope::current().wrap(results(k)) : nullptr;
    return 0;
}

// The gateway's entry, compiled from core_gateway.cpp.
void mexFunction(int nlhs, void** plhs, int nrhs, const void** prhs);

}  // extern "C"

// The help of kelvara_core.m, written beside the staged sources by kelvara_build.
static const char* const kCoreHelp =
#include "gateway/octave/core_help.inc"
    ;

DEFUN_DLD(kelvara_core, args, nargout, kCoreHelp) {
    CallScope scope;
    const int nrhs = args.length();
    std::vector<const void*> prhs(static_cast<std::size_t>(nrhs));
    for (int k = 0; k < nrhs; ++k) prhs[k] = scope.wrap(args(k));
    const int slots = nargout > 1 ? nargout : 1;
    std::vector<void*> plhs(static_cast<std::size_t>(slots), nullptr);
    mexFunction(nargout, plhs.data(), nrhs, prhs.data());
    octave_value_list results;
    for (int k = 0; k < slots && plhs[k] != nullptr; ++k) results(k) = valueOf(*asArray(plhs[k]));
    return results;
}
