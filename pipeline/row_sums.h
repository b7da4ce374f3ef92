// Sums along the columns of a column-major block, one per row: out[i] +=
// term(k, i) for k = 0, 1, ..., columns - 1 in that order. Rows are the inner
// loop, so the block is read down its columns; four columns are taken at a
// time, each row still adding its terms one by one in ascending k, so the
// grouping changes no bit and only saves trips through out.
#pragma once

#include <cstdint>

namespace kelvara::pipeline {

template <class Term>
inline void addColumnTerms(std::int64_t columns, std::int64_t begin, std::int64_t end, double* out,
                           Term term) {
    std::int64_t k = 0;
    for (; k + 4 <= columns; k += 4)
        for (std::int64_t i = begin; i < end; ++i) {
            double sum = out[i];
            sum += term(k, i);
            sum += term(k + 1, i);
            sum += term(k + 2, i);
            sum += term(k + 3, i);
            out[i] = sum;
        }
    for (; k < columns; ++k)
        for (std::int64_t i = begin; i < end; ++i) out[i] += term(k, i);
}

}  // namespace kelvara::pipeline
