// Turns fuzz bytes into one module call on our host layer: the inputs as host
// arrays, the number of outputs asked for, and host faults to inject.
//
// Byte format (every read past the end yields 0, so any byte string decodes):
//   byte 0   mode: below 96 decodes freely, otherwise a call shaped like a real
//            one whose fields the following bytes bend (see decodeShaped).
//   free:    nrhs (mod 10), nlhs (mod 6), hook, then each array in turn.
//   array:   class (mod 12), flags (bit 0 complex, bit 1 sparse, bit 2 struct,
//            bits 4-5 dims-1), one byte per dim (mod 65; from 224 on, one size
//            beyond 46340 for an array without data), then one value byte per
//            element (doubles) or the raw element bytes (other classes).
//   struct:  (flag bit 2; class, complex and sparse ignored) each dim mod 3, then
//            a fields byte (bit 0 a Display field, bit 1 a MaxIter field before
//            it) and a value byte for element 1's Display (mod 10, see
//            kDisplayValues in call_decoder.cpp).
//   hook:    mod 8: 4 turns host warnings into errors, 5 fails the nth mxCalloc,
//            6 the nth array creation, 7 interrupts at the nth "drawnow;", with n
//            from the next byte.
// tests/fuzz/make_seeds.py writes seeds in this format; keep the two in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gateway/mex_interface.h"

namespace kelvara::fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    double f64();  // eight bytes, little-endian bit pattern
    bool exhausted() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class Hook { none, warningsAsErrors, failAllocation, failArrayCreation, interruptAtEval };

struct DecodedCall {
    int nlhs = 0;
    std::vector<const mxArray*> inputs;
    Hook hook = Hook::none;
    std::size_t hookAt = 0;  // 1-based request the hook fires on
};

// Builds the inputs in the host layer (freed by host::reset()). maxIters, when it
// is a readable double, is lowered so that the run stays short.
DecodedCall decodeCall(const std::uint8_t* data, std::size_t size);

// Largest element count of an array that holds data; sizes beyond it occur only
// in arrays without data (empty, sparse, or too large for the host to hold).
constexpr std::size_t kMaxElements = 4096;
constexpr std::size_t kMaxDim = 64;

}  // namespace kelvara::fuzz
