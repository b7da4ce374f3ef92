// Dense products over column-major arrays of doubles: element (i, j) of an
// m×n matrix lies at offset i + j·m. Each output element is one accumulator
// starting at 0.0, adding one product per step in ascending inner index, every
// operation rounded on its own, so results repeat bit for bit.
#pragma once

#include <cstdint>

namespace kelvara {

// out (M×N) = A (M×K) · Bm (K×N). out must not overlap A or Bm.
void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N);

// One sum per row of the rows×cols block A (column t at A + t·lda):
//   products:            out[i] = Σ_t (A(i, t) − c_t)·x_t
//   squaredDifferences:  out[i] = Σ_t ((A(i, t) − c_t) − x_t)²
// in ascending t from 0.0, with c null meaning A(i, t) itself (subtracting
// nothing). A kernel's column over the points, or a factor's update, row by row.
enum class RowSum { products, squaredDifferences };
void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out);

// The same product; returns whether every element of out is finite (checked
// as the kernel stores them, not by a second pass over out).
bool multiplyMatricesFinite(const double* A, const double* Bm, double* out, std::int32_t M,
                            std::int32_t K, std::int32_t N);

// ---- Threads ----
//
// The rows of out are independent: each is computed by one thread, in the one
// fixed order of operations, so the bits are the same at any thread count. A
// product runs on at most productThreadLimit() threads (the calling one among
// them), fewer when it is small; every thread it starts has ended when it
// returns. If a thread cannot be started, the calling thread does its rows.

// The limit in force: the one set, or by default the processor's hardware
// threads, at most kDefaultProductThreads.
constexpr int kDefaultProductThreads = 8;
int productThreadLimit();

// Sets the limit, process-wide; 0 restores the default. Not meant to be called
// while a product runs.
void setProductThreadLimit(int threads);

}  // namespace kelvara
