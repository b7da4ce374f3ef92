// How many vectors each x86 variant keeps in flight in each kernel body: the
// template arguments its install function passes, named once so that the tests
// that run the same bodies on a portable lanes type use the same blocking.
#pragma once

namespace kelvara::detail {

struct Sse2Blocks {
    static constexpr int productVectors = 4;  // multiplyMatricesLanes: row vectors
    static constexpr int productColumns = 2;  //   and output columns per block
    static constexpr int updateVectors = 4;   // updateProjectionFactorLanes
    static constexpr bool wovenProduct = false;
    static constexpr int panelVectors = 4;  // multiplyPanelsLanes: point vectors
    static constexpr int panelQueries = 2;  //   and queries per block
};

struct Avx2Blocks {
    static constexpr int productVectors = 4;
    static constexpr int productColumns = 2;
    static constexpr int updateVectors = 4;
    static constexpr bool wovenProduct = false;
    static constexpr int panelVectors = 2;
    static constexpr int panelQueries = 4;
};

// The AVX-512 table replaces G·B, the panel products and the step on the
// panels, whose rows go 16 to a panel whatever the width; updateVectors is for
// the column-major form, which it keeps at AVX2's.
struct Avx512Blocks {
    // 5×4 accumulators: 9 loads per 20 multiplies instead of 8 per 16 (2–4 %
    // faster than 4×4 on a Zen 5, in cache and at n = 200,000).
    static constexpr int productVectors = 5;
    static constexpr int productColumns = 4;
    static constexpr int updateVectors = 2;
    static constexpr bool wovenProduct = true;
    static constexpr int panelVectors = 3;
    static constexpr int panelQueries = 8;
};

}  // namespace kelvara::detail
