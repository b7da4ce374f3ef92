// A lanes type made of plain doubles, for running the x86 vector bodies
// (kernels/x86/simd_kernels.h) on any processor: each lane does what one lane
// of a vector instruction does, with the operand order of kernels/exact_ops.h.
// It has every member a lanes type of the bodies may have (masks as 8-bit
// integers, bit l for lane l); at width 8 it runs the AVX-512 table's G·B and
// panel step on processors without those instructions.
#pragma once

#include <cstdint>

#include "kernels/exact_ops.h"

namespace kelvara::testing {

// A deliberate fault in one member, for showing that comparing against the
// scalar reference notices it.
enum class LaneFault { none, swappedAdd, selectInverted, transposeSkipped };

// What a lanes type may be told of each element its loads read (a test that
// audits reads passes its own); by default nothing.
struct IgnoreReads {
    static void read(const double*) {}
};

// Outside the lanes type, which has the AVX-512 lanes' members and no others.
inline bool laneActive(std::uint8_t mask, int l) {
    return ((mask >> l) & 1u) != 0;
}

template <int W, LaneFault fault = LaneFault::none, class Reads = IgnoreReads>
struct PortableLanes {
    static_assert(W >= 1 && W <= 8, "a mask has 8 bits");
    struct type {
        double lane[W];
    };
    static constexpr int width = W;

    static type load(const double* p) {
        type x;
        for (int l = 0; l < W; ++l) Reads::read(p + l), x.lane[l] = p[l];
        return x;
    }
    static void store(double* p, type x) {
        for (int l = 0; l < W; ++l) p[l] = x.lane[l];
    }
    static type set1(double v) {
        type x;
        for (int l = 0; l < W; ++l) x.lane[l] = v;
        return x;
    }
    static type zero() { return set1(0.0); }
    // x's lane is the first operand, as in the vector instructions' asm.
    static type add(type x, type y) {
        type r;
        for (int l = 0; l < W; ++l)
            r.lane[l] = fault == LaneFault::swappedAdd ? exact::add(y.lane[l], x.lane[l])
                                                       : exact::add(x.lane[l], y.lane[l]);
        return r;
    }
    static type mul(type x, type y) {
        type r;
        for (int l = 0; l < W; ++l) r.lane[l] = exact::mul(x.lane[l], y.lane[l]);
        return r;
    }
    // Lanes l > m; the bodies ask for 0 <= m < W - 1 only.
    static std::uint8_t lanesAbove(int m) { return static_cast<std::uint8_t>(0xFFu << (m + 1)); }
    // Inactive lanes read as +0.0 and their memory is not touched.
    static type maskLoad(const double* p, std::uint8_t mask) {
        type x;
        for (int l = 0; l < W; ++l) {
            x.lane[l] = 0.0;
            if (laneActive(mask, l)) Reads::read(p + l), x.lane[l] = p[l];
        }
        return x;
    }
    static type select(std::uint8_t mask, type activeLanes, type inactiveLanes) {
        type r;
        for (int l = 0; l < W; ++l)
            r.lane[l] = laneActive(mask, l) != (fault == LaneFault::selectInverted)
                            ? activeLanes.lane[l]
                            : inactiveLanes.lane[l];
        return r;
    }
    // Lane l from p[l·stride].
    static type loadStrided(const double* p, std::int64_t stride) {
        type x;
        for (int l = 0; l < W; ++l) Reads::read(p + l * stride), x.lane[l] = p[l * stride];
        return x;
    }
    // The W×W block of columns p, p + stride, …: out[row] holds row `row` of
    // it, lane l from column l.
    static void loadTransposed(const double* p, std::int64_t stride, type out[W]) {
        for (int row = 0; row < W; ++row)
            for (int column = 0; column < W; ++column) {
                const double* at = fault == LaneFault::transposeSkipped ? p + column + row * stride
                                                                        : p + row + column * stride;
                Reads::read(at);
                out[row].lane[column] = *at;
            }
    }
};

}  // namespace kelvara::testing
