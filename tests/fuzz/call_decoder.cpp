/*
 * Turns a byte string into one call of the module: input arrays, an output count and an optional
 * fault to inject. The first byte chooses between a call of unrelated arrays and one shaped like a
 * real call with awkward values mixed in. Both routes draw from one shared reader, so the order of
 * reads is part of the input format, and an added or moved read changes what later bytes mean.
 * Value helpers map one byte to a double and may take eight more for an arbitrary one. A last step
 * caps the iteration limit once the inputs are final.
 */
#include "tests/fuzz/call_decoder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/standin_host/standin_host.h"

namespace kelvara::fuzz {
namespace {

namespace host = kelvara::host;
using host::ClassId;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = 4.9406564584124654e-324;  // smallest subnormal

constexpr std::size_t kClassCount = 12;
constexpr ClassId kClasses[kClassCount] = {
    ClassId::doubleClass, ClassId::singleClass, ClassId::int8Class,    ClassId::uint8Class,
    ClassId::int16Class,  ClassId::uint16Class, ClassId::int32Class,   ClassId::uint32Class,
    ClassId::int64Class,  ClassId::uint64Class, ClassId::logicalClass, ClassId::charClass,
};

// Sizes a host reports for arrays that hold no data; all but the first two lie
// beyond the 32-bit range, and even those two make r·r too large.
constexpr std::size_t kHugeDims[] = {46341,       65536,       2147483648u,         2147483649u,
                                     4294967296u, 4294967297u, std::size_t(1) << 40};
constexpr std::size_t kHugeCount = sizeof kHugeDims / sizeof kHugeDims[0];

// A token byte picks a value: 0 the position's default, 1..191 an ordinary value
// of the field's kind, 192..255 one of the awkward values listed for the field.
template <std::size_t N>
double special(std::uint8_t t, const double (&list)[N], ByteReader& in) {
    // t must be at least 192. One choice past the list reads eight raw bytes instead: with ten
    // entries, t = 202 gives k = 10 and so in.f64(), while t = 203 wraps to list[0].
    const std::size_t k = static_cast<std::size_t>(t - 192) % (N + 1);
    return k == N ? in.f64() : list[k];
}

double indexValue(std::uint8_t t, ByteReader& in, std::int64_t n, double fallback) {
    const double dn = static_cast<double>(n);
    const double awkward[] = {kNaN,
                              kInf,
                              -kInf,
                              0.0,
                              -0.0,
                              -1.0,
                              0.5,
                              0.999,
                              1.5,
                              dn + 0.5,
                              dn + 1.0,
                              dn + 0.9999999,
                              dn,
                              2147483647.0,
                              2147483648.0,
                              -2147483648.0,
                              -2147483649.0,
                              4294967297.0,
                              1e300,
                              -1e300,
                              kTiny,
                              DBL_MAX,
                              1.0 + DBL_EPSILON};
    if (t == 0) return fallback;
    // Stays within 1..n: for n = 5, t = 7 gives 1 + 6 % 5 = 2. The divisor of 1 avoids a remainder
    // by zero when n is 0, and the result is then 1.
    if (t < 192) return static_cast<double>(1 + (t - 1) % (n > 0 ? n : 1));
    return special(t, awkward, in);
}

double directionValue(std::uint8_t t, ByteReader& in, double fallback) {
    const double awkward[] = {0.0,          -0.0,          2.0,           -2.0, 0.5,   -0.5,
                              1.9,          -1.9,          kNaN,          kInf, -kInf, 2147483647.5,
                              2147483648.0, -2147483648.5, -2147483649.0, 1e10};
    if (t == 0) return fallback;
    if (t < 192) return (t % 2) ? 1.0 : -1.0;
    return special(t, awkward, in);
}

double boundValue(std::uint8_t t, ByteReader& in) {
    const double awkward[] = {0.0, -0.0, -1.0, kNaN, kInf, -kInf, kTiny, 1e-300, 1e300, DBL_MAX};
    if (t == 0) return 1.0;
    // Powers of two from 2^-20 to 2^19; t = 20 gives 1.
    if (t < 192) return std::ldexp(1.0, (t % 40) - 20);
    return special(t, awkward, in);
}

double factorValue(std::uint8_t t, ByteReader& in, std::size_t position) {
    const double awkward[] = {kNaN,  kInf,  -kInf,  0.0,   -0.0,   1e-300,
                              1e300, 1e154, -1e154, kTiny, DBL_MAX};
    // The default varies with the position, so that rows differ.
    if (t == 0) return static_cast<double>(static_cast<int>((position * 37 + 11) % 64) - 32) / 8.0;
    if (t < 192) return static_cast<double>(static_cast<int>(t % 64) - 32) / 8.0;
    return special(t, awkward, in);
}

double threshValue(std::uint8_t t, ByteReader& in) {
    const double list[] = {1e-3, 0.0, -1.0, 1e-12, 1.0, 1e300, kNaN, kInf, -kInf, kTiny};
    // There is no ordinary range here: a nonzero byte is folded into 192..255 first, so t = 3
    // becomes 195 and picks 1e-12.
    return t == 0 ? 1e-3 : special(static_cast<std::uint8_t>(192 + t % 64), list, in);
}

double gammaValue(std::uint8_t t, ByteReader& in) {
    const double list[] = {1.0,  0.5,   10.0,   1e-3,  0.0,   -1.0,    kNaN,
                           kInf, -kInf, 1e-300, 1e300, kTiny, DBL_MAX, -0.0};
    return t == 0 ? 1.0 : special(static_cast<std::uint8_t>(192 + t % 64), list, in);
}

double iterationValue(std::uint8_t t, ByteReader& in) {
    const double list[] = {100.0,  0.0,  1.0,     2.0,          3.0,           10.0,
                           1000.0, 2.9,  -0.5,    -1.0,         -kInf,         kInf,
                           kNaN,   1e10, 30000.0, 2147483647.0, -2147483649.0, 60000.0};
    return t == 0 ? 100.0 : special(static_cast<std::uint8_t>(192 + t % 64), list, in);
}

// Any double, for arrays decoded without a role.
double anyValue(std::uint8_t t, ByteReader& in) {
    const double awkward[] = {kNaN, kInf,         -kInf,         0.0,   -0.0,  -1.0,    0.5,
                              1.5,  2147483648.0, -2147483649.0, 1e300, kTiny, DBL_MAX, 1e154};
    if (t < 96) return static_cast<double>(t % 16 + 1);
    if (t < 192) return static_cast<double>(static_cast<int>(t % 64) - 32) / 8.0;
    return special(t, awkward, in);
}

mxArray* scalar(double value) {
    return host::createScalar(value);
}

// Display values for an options struct: the three the module takes, near misses,
// and values of other kinds.
mxArray* displayValue(std::uint8_t t) {
    switch (t % 10) {
        case 0:
            return host::createString("iter");
        case 1:
            return host::createString("final");
        case 2:
            return host::createString("off");
        case 3:
            return host::createString("Off");
        case 4:
            return host::createString("offx");
        case 5:
            return host::createString("");
        case 6:
            return host::createScalar(1.0);
        case 7: {
            mxArray* column = host::createArray(ClassId::charClass, {3, 1});
            auto* chars = static_cast<std::uint16_t*>(host::rawData(column));
            chars[0] = 'o', chars[1] = 'f', chars[2] = 'f';
            return column;
        }
        case 8:
            return host::createString("fi");
        default: {
            mxArray* nested = host::createStruct({"Display"});
            host::setField(nested, "Display", host::createString("off"));
            return nested;
        }
    }
}

// An options struct of small dims; element 1 holds the fields' values.
mxArray* decodeStruct(ByteReader& in, std::vector<std::size_t> dims) {
    for (std::size_t& d : dims) d %= 3;
    const std::uint8_t fields = in.u8();
    // Read even when no Display field is wanted, so that the field bits do not shift the bytes
    // that follow.
    const std::uint8_t value = in.u8();
    std::vector<std::string> names;
    if (fields & 2) names.push_back("MaxIter");
    if (fields & 1) names.push_back("Display");
    mxArray* options = host::createStruct(names, dims);
    if (fields & 2) host::setField(options, "MaxIter", host::createScalar(5.0));
    if (fields & 1) host::setField(options, "Display", displayValue(value));
    return options;
}

// One array of any class and shape. `slot` is its 0-based input position:
// arrays too large to hold appear only where the module refuses them by size
// before it could read any data (the table's rows, input 2, and inputs past 6).
mxArray* decodeArray(ByteReader& in, std::size_t slot) {
    const ClassId classId = kClasses[in.u8() % kClassCount];
    // Bits 0, 1 and 2 mean complex, sparse and struct; bits 4 and 5 hold the number of dims less
    // one. For example, 0x21 is complex with 1 + 2 = 3 dims.
    const std::uint8_t flags = in.u8();
    const bool complex = (flags & 1) != 0;
    const bool sparse = (flags & 2) != 0;
    const std::size_t dimCount = 1 + ((flags >> 4) & 3);

    std::vector<std::size_t> dims(dimCount);
    // A value equal to dimCount means no huge dim. Later tests compare against dimCount, not
    // dims.size(), which grows when a lone dim is padded to two.
    std::size_t hugeAt = dimCount;  // at most one huge dim, so products do not wrap
    for (std::size_t k = 0; k < dimCount; ++k) {
        const std::uint8_t b = in.u8();
        if (b >= 224 && hugeAt == dimCount) {
            dims[k] = kHugeDims[(b - 224) % kHugeCount];
            hugeAt = k;
        } else {
            dims[k] = b % (kMaxDim + 1);
        }
    }
    if (dims.size() < 2) dims.push_back(1);
    if (flags & 4) {
        for (std::size_t& d : dims)
            if (d > kMaxDim) d = 1;
        return decodeStruct(in, dims);
    }
    const bool empty = std::find(dims.begin(), dims.end(), std::size_t(0)) != dims.end();

    bool shapeOnly = false;
    if (hugeAt != dimCount && !sparse && !empty) {
        // A table qualifies by its rows alone, and they must pass the 32-bit range: 65536 rows do
        // not, so that dim is folded back to a small one below and the array gets data.
        const bool refusedBySize =
            slot == 1 || slot >= 6 || (slot == 0 && hugeAt == 0 && dims[0] > 2147483647u);
        if (refusedBySize) {
            shapeOnly = true;
        } else {
            dims[hugeAt] = dims[hugeAt] % (kMaxDim + 1);
            hugeAt = dimCount;
        }
    }
    if (hugeAt == dimCount && !sparse) {
        // Arrays with data: at most 64 rows and 64 columns (dims past the first
        // count as columns), so that a run stays small.
        for (;;) {
            // Halves the widest trailing dim until the columns fit: 3×8×32 has 256 columns, 3×8×16
            // has 128 and 3×8×8 has 64. A product above the limit means that dim is at least 2, so
            // halving never makes it zero.
            std::size_t columns = 1, widest = 1;
            for (std::size_t j = 1; j < dims.size(); ++j) {
                columns *= dims[j];
                if (dims[j] > dims[widest]) widest = j;
            }
            if (columns <= kMaxDim) break;
            dims[widest] /= 2;
        }
    }

    if (shapeOnly) return host::createShapeOnly(classId, dims);
    mxArray* array = host::createArray(classId, dims, complex, sparse);
    if (sparse || empty) return array;

    std::size_t count = 1;
    for (std::size_t d : host::dimsOf(array)) count *= d;
    if (classId == ClassId::doubleClass) {
        double* x = mxGetPr(array);
        for (std::size_t k = 0; k < count; ++k) x[k] = anyValue(in.u8(), in);
    } else {
        auto* bytes = static_cast<std::uint8_t*>(host::rawData(array));
        // Bytes are taken raw, so integer, single, char and logical arrays can hold any bit
        // pattern, such as a logical that is neither 0 nor 1.
        for (std::size_t k = 0; k < count * host::elementSize(classId); ++k) bytes[k] = in.u8();
    }
    return array;
}

// Both bytes are read whatever the hook. Half the values of h inject nothing, and hookAt counts
// from 1: at = 12 for an allocation failure gives 1 + 12 % 10 = 3.
void decodeHook(ByteReader& in, DecodedCall* call) {
    const std::uint8_t h = in.u8() % 8;
    const std::uint8_t at = in.u8();
    switch (h) {
        case 4:
            call->hook = Hook::warningsAsErrors;
            break;
        case 5:
            call->hook = Hook::failAllocation;
            call->hookAt = 1 + at % 10;
            break;
        case 6:
            call->hook = Hook::failArrayCreation;
            call->hookAt = 1 + at % 4;
            break;
        case 7:
            call->hook = Hook::interruptAtEval;
            call->hookAt = 1 + at % 3;
            break;
        default:
            call->hook = Hook::none;
            break;
    }
}

// nrhs runs from 0 to 9, on both sides of the seven inputs of a shaped call. Each array is told
// its slot because huge shapes are allowed by position.
void decodeFree(ByteReader& in, DecodedCall* call) {
    const std::size_t nrhs = in.u8() % 10;
    call->nlhs = in.u8() % 6;
    decodeHook(in, call);
    for (std::size_t slot = 0; slot < nrhs; ++slot) call->inputs.push_back(decodeArray(in, slot));
}

// A call shaped like a real one: n points, G n×r, a c-row table and three
// scalars, each field drawn from values of its kind and awkward ones; then
// G's rows may be duplicated, one input replaced by an arbitrary array, and
// the input count changed.
void decodeShaped(ByteReader& in, DecodedCall* call) {
    const std::int64_t n = in.u8() % (kMaxDim + 1);
    const std::uint8_t rb = in.u8();
    // r is at least 1. Bytes below 224 keep it to 12 or less, and the rest reach up to kMaxDim; n,
    // by contrast, may be 0.
    const std::int64_t r = 1 + (rb < 224 ? rb % 12 : rb % kMaxDim);
    const std::int64_t c = in.u8() % 33;
    const std::size_t tableColumns = 4 + in.u8() % 3;
    call->nlhs = in.u8() % 6;
    decodeHook(in, call);

    mxArray* table =
        host::createArray(ClassId::doubleClass, {static_cast<std::size_t>(c), tableColumns});
    double* t = mxGetPr(table);
    for (std::int64_t i = 0; i < c; ++i) {
        // The defaults pair each point with the next and wrap at the end: for n = 5, row i = 4
        // gives 5 and 1. With n = 1 both are 1, a point paired with itself.
        const double first = static_cast<double>(1 + (n > 0 ? i % n : 0));
        const double second = static_cast<double>(1 + (n > 0 ? (i + 1) % n : 0));
        // Columns of the table lie c entries apart: two indices, a direction and a bound, then
        // filler when the table is wider than four.
        t[i] = indexValue(in.u8(), in, n, first);
        t[i + c] = indexValue(in.u8(), in, n, second);
        t[i + 2 * c] = directionValue(in.u8(), in, (i % 2) ? -1.0 : 1.0);
        t[i + 3 * c] = boundValue(in.u8(), in);
        for (std::size_t col = 4; col < tableColumns; ++col) t[i + col * c] = anyValue(in.u8(), in);
    }

    const std::uint8_t pointsByte = in.u8();
    const ClassId pointsClass =
        pointsByte < 200 ? ClassId::doubleClass : kClasses[pointsByte % kClassCount];
    mxArray* points = host::createArray(
        pointsClass, {static_cast<std::size_t>(n), static_cast<std::size_t>(pointsByte % 3)});

    mxArray* factor = host::createArray(ClassId::doubleClass,
                                        {static_cast<std::size_t>(n), static_cast<std::size_t>(r)});
    double* G = mxGetPr(factor);
    const std::size_t gCount = static_cast<std::size_t>(n * r);
    for (std::size_t k = 0; k < gCount; ++k) G[k] = factorValue(in.u8(), in, k);
    const int duplicates = in.u8() % 4;
    for (int d = 0; d < duplicates && n > 0; ++d) {
        // from and to may be equal, which leaves the row as it is, and a later copy can take a row
        // that an earlier one overwrote.
        const std::int64_t from = in.u8() % n, to = in.u8() % n;
        for (std::int64_t k = 0; k < r; ++k) G[to + k * n] = G[from + k * n];
    }

    const double thresh = threshValue(in.u8(), in);
    const double gamma = gammaValue(in.u8(), in);
    const double maxIters = iterationValue(in.u8(), in);
    call->inputs = {
        table, points, factor, scalar(thresh), scalar(gamma), scalar(maxIters), decodeArray(in, 6)};

    const std::uint8_t replace = in.u8();
    if (replace >= 200) {
        // Any of the seven can be replaced; 203 picks slot 3, the threshold. The slot is passed on
        // so that the new array obeys that position's size rules.
        const std::size_t slot = (replace - 200) % 7;
        call->inputs[slot] = decodeArray(in, slot);
    }
    const std::uint8_t count = in.u8();
    // Three quarters of the byte values keep seven inputs. The others give 0 to 9: 199 gives 9, so
    // two arrays are appended, and 192 gives 2, so five are dropped.
    const std::size_t nrhs = count < 192 ? 7 : count % 10;
    while (call->inputs.size() > nrhs) call->inputs.pop_back();
    while (call->inputs.size() < nrhs) call->inputs.push_back(decodeArray(in, call->inputs.size()));
}

// Keeps every run short: maxIters, when the module could read it, is lowered to
// a projection budget that shrinks with r² (the cost of one projection).
void boundIterations(DecodedCall* call) {
    if (call->inputs.size() < 6) return;
    auto* limit = const_cast<mxArray*>(call->inputs[5]);
    if (!mxIsDouble(limit) || mxIsComplex(limit) || mxIsSparse(limit)) return;
    double* x = mxGetPr(limit);
    if (x == nullptr) return;
    std::size_t r = kMaxDim;
    // The cap keeps r * r from overflowing when the third input reports a huge column count.
    if (call->inputs.size() > 2) r = std::min<std::size_t>(mxGetN(call->inputs[2]), kMaxDim);
    // The division is whole: r = 12 gives 240000 / 148 = 1621. Adding 4 keeps the divisor from
    // being zero when r is 0, where the budget is 60000.
    const double budget = static_cast<double>(240000 / (r * r + 4));
    if (x[0] > budget) x[0] = budget;  // NaN stays, for the module to refuse
}

}  // namespace

double ByteReader::f64() {
    std::uint64_t bits = 0;
    // The first byte is the lowest, whatever the machine's byte order. The cast comes before the
    // shift because shifting a promoted 32-bit int by 32 or more is undefined.
    for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(u8()) << (8 * k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

DecodedCall decodeCall(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    DecodedCall call;
    if (in.u8() < 96)
        decodeFree(in, &call);
    else
        decodeShaped(in, &call);
    // Runs last because a replaced or appended array may have become the limit, and because the
    // budget depends on the final third input.
    boundIterations(&call);
    return call;
}

}  // namespace kelvara::fuzz
