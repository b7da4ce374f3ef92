// Whether an array holds only finite values: the exponent all ones means
// infinity or NaN. Read as bits, so that no comparison can be reordered or
// folded away whatever the floating-point flags.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvara::detail {

inline bool allFinite(const double* v, std::int64_t count) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000ull;
    std::uint64_t bad = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, v + k, sizeof bits);
        bad |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
    }
    return bad == 0;
}

}  // namespace kelvara::detail
