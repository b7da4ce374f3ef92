/*
 * Expands a small printf-like set of conversions into a caller's buffer, writing numbers with
 * std::to_chars so that no locale is consulted. A format is first checked as a whole, and only
 * then walked a second time to read the arguments. Both walks use the same directive parser, so
 * whatever passes the check can be expanded. The text goes through a collector that stores what
 * fits and goes on counting, which gives the full length to return.
 */
#include "solver/text_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kelvara {
namespace {

// Collects the text: keeps what fits in the buffer, counts all of it.
class Output {
public:
    Output(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
    // The test leaves the last byte for the NUL: with size 4, "abcdef" stores "abc" while length_
    // reaches 6. Adding to length_ instead of subtracting from size_ keeps size 0 from wrapping
    // around.
    void put(const char* text, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            if (length_ + 1 < size_) buffer_[length_] = text[k];
            ++length_;
        }
    }
    // Ends the text after its last character, or in the buffer's last byte if it was cut. With
    // size 0 the buffer is not touched.
    int finish() {
        if (size_ > 0) buffer_[length_ + 1 < size_ ? length_ : size_ - 1] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

enum class Conversion { none, integer, longLong, unsignedLongLong, size, text, general, fixed };

// `end` is set only together with a recognised conversion, so check `conversion` before using it.
struct Directive {
    Conversion conversion = Conversion::none;
    int precision = 6;          // decimals of %f, significant digits of %g
    const char* end = nullptr;  // the character after the directive
};

// Also sizes the stack buffer in putDouble, which grows along with it.
constexpr int kMaxPrecision = 17;

bool startsWith(const char* p, const char* prefix) {
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// The directive after a '%'; Conversion::none for one outside the set.
Directive parseDirective(const char* p) {
    Directive d;
    if (*p == '.') {
        ++p;
        int precision = 0, digits = 0;
        // Three digits at most keep the value below 1000, so it cannot overflow; in "%.1234f" the
        // loop stops at the 4, which the next test refuses.
        for (; *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits)
            precision = precision * 10 + (*p - '0');
        // Refuses "%.f" (no digits), "%.18g" (too precise) and "%.3d" (precision on something
        // other than f or g).
        if (digits == 0 || precision > kMaxPrecision || (*p != 'f' && *p != 'g')) return d;
        d.precision = precision;
    }
    // No entry is a prefix of another, so their order does not matter. "%ld" and "%%" match none
    // and are refused.
    const struct {
        const char* text;
        Conversion conversion;
    } forms[] = {{"d", Conversion::integer},
                 {"lld", Conversion::longLong},
                 {"llu", Conversion::unsignedLongLong},
                 {"zu", Conversion::size},
                 {"s", Conversion::text},
                 {"g", Conversion::general},
                 {"f", Conversion::fixed}};
    for (const auto& form : forms)
        if (startsWith(p, form.text)) {
            d.conversion = form.conversion;
            d.end = p + std::strlen(form.text);
            return d;
        }
    return d;
}

void putInteger(Output& out, long long value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    out.put(digits, static_cast<std::size_t>(
                        std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

void putUnsigned(Output& out, unsigned long long value) {
    char digits[24];
    out.put(digits, static_cast<std::size_t>(
                        std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// std::to_chars with a precision writes what printf writes in the "C" locale.
void putDouble(Output& out, double value, std::chars_format format, int precision) {
    // Room for the widest text: a sign, 309 digits before the point and the decimals.
    char text[16 + 309 + kMaxPrecision];
    const char* end = std::to_chars(text, text + sizeof text, value, format, precision).ptr;
    out.put(text, static_cast<std::size_t>(end - text));
}

}  // namespace

bool isSupportedFormat(const char* format) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const Directive d = parseDirective(p + 1);
        if (d.conversion == Conversion::none) return false;
        // Steps back to the directive's last character, because the loop's own ++p then moves past
        // it.
        p = d.end - 1;
    }
    return true;
}

int formatLocaleIndependentList(char* buffer, std::size_t size, const char* format,
                                std::va_list args) {
    Output out(buffer, size);
    // Must come before the first va_arg: an argument of unknown type cannot be skipped, and those
    // after it would be misread.
    if (!isSupportedFormat(format)) {
        out.put(format, std::strlen(format));
        out.finish();
        return -1;
    }
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            out.put(p++, 1);
            continue;
        }
        const Directive d = parseDirective(p + 1);
        // Not null here, since the whole format has passed the check.
        p = d.end;
        switch (d.conversion) {
            case Conversion::integer:
                putInteger(out, va_arg(args, int));
                break;
            case Conversion::longLong:
                putInteger(out, va_arg(args, long long));
                break;
            case Conversion::unsignedLongLong:
                putUnsigned(out, va_arg(args, unsigned long long));
                break;
            case Conversion::size:
                putUnsigned(out, va_arg(args, std::size_t));
                break;
            case Conversion::text: {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                out.put(s, std::strlen(s));
                break;
            }
            case Conversion::general:
                putDouble(out, va_arg(args, double), std::chars_format::general, d.precision);
                break;
            case Conversion::fixed:
                putDouble(out, va_arg(args, double), std::chars_format::fixed, d.precision);
                break;
            case Conversion::none:
                break;
        }
    }
    return out.finish();
}

int formatLocaleIndependent(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatLocaleIndependentList(buffer, size, format, args);
    va_end(args);
    return length;
}

}  // namespace kelvara
