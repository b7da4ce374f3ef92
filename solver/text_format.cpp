#include "solver/text_format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvara {
namespace {

// Collects the text: keeps what fits in the buffer, counts all of it.
class Output {
public:
    Output(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
    void put(char c, std::size_t count = 1) {
        for (std::size_t k = 0; k < count; ++k) {
            if (length_ + 1 < size_) buffer_[length_] = c;
            ++length_;
        }
    }
    void put(const char* text, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) put(text[k]);
    }
    int finish() {
        if (size_ > 0) buffer_[length_ + 1 < size_ ? length_ : size_ - 1] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

struct Directive {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
    int precision = -1;  // none given
    char length[3] = {0, 0, 0};
    char conversion = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The longest width and precision taken; beyond them (never in the module's own
// formats) std::vsnprintf formats the text.
constexpr int kMaxWidth = 400;
constexpr int kMaxPrecision = 300;

// Parses the conversion after a '%'; returns the character after it, or null for
// a form that is not taken.
const char* parseDirective(const char* p, Directive* directive) {
    for (;; ++p) {
        if (*p == '-')
            directive->left = true;
        else if (*p == '+')
            directive->plus = true;
        else if (*p == ' ')
            directive->space = true;
        else if (*p == '0')
            directive->zero = true;
        else
            break;
    }
    for (; isDigit(*p) && directive->width <= kMaxWidth; ++p)
        directive->width = directive->width * 10 + (*p - '0');
    if (*p == '.') {
        ++p;
        directive->precision = 0;
        for (; isDigit(*p) && directive->precision <= kMaxPrecision; ++p)
            directive->precision = directive->precision * 10 + (*p - '0');
    }
    if (directive->width > kMaxWidth || directive->precision > kMaxPrecision) return nullptr;
    int n = 0;
    if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
        directive->length[n++] = *p++;
        directive->length[n++] = *p++;
    } else if (*p != '\0' && std::strchr("hljzt", *p) != nullptr) {
        directive->length[n++] = *p++;
    }
    if (*p == '\0' || std::strchr("diuoxXcsfFeEgG%", *p) == nullptr) return nullptr;
    directive->conversion = *p;
    return p + 1;
}

// Every conversion of the format is one that formatSpec takes.
bool formatIsSupported(const char* p) {
    for (; *p != '\0'; ++p) {
        if (*p != '%') continue;
        Directive directive;
        p = parseDirective(p + 1, &directive);
        if (p == nullptr) return false;
        --p;
    }
    return true;
}

// Sign (or its stand-in), then the body, padded to the width.
void emitPadded(Output& out, const Directive& directive, char sign, const char* body,
                std::size_t count, bool zeroPad) {
    const std::size_t used = count + (sign != 0 ? 1 : 0);
    const std::size_t pad = directive.width > 0 && static_cast<std::size_t>(directive.width) > used
                                ? static_cast<std::size_t>(directive.width) - used
                                : 0;
    if (!directive.left && !zeroPad) out.put(' ', pad);
    if (sign != 0) out.put(sign);
    if (!directive.left && zeroPad) out.put('0', pad);
    out.put(body, count);
    if (directive.left) out.put(' ', pad);
}

char signFor(bool negative, const Directive& directive) {
    if (negative) return '-';
    if (directive.plus) return '+';
    if (directive.space) return ' ';
    return 0;
}

void emitInteger(Output& out, const Directive& directive, bool negative, std::uint64_t magnitude) {
    int base = 10;
    if (directive.conversion == 'o') base = 8;
    if (directive.conversion == 'x' || directive.conversion == 'X') base = 16;
    char digits[80];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    std::size_t count = static_cast<std::size_t>(end - digits);
    if (directive.conversion == 'X')
        for (std::size_t k = 0; k < count; ++k)
            if (digits[k] >= 'a' && digits[k] <= 'f') digits[k] = static_cast<char>(digits[k] - 32);
    // A precision is the least number of digits; precision 0 writes no digit for 0.
    if (directive.precision == 0 && magnitude == 0) count = 0;
    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    const char sign = isSigned ? signFor(negative, directive) : 0;
    const std::size_t least =
        directive.precision > 0 ? static_cast<std::size_t>(directive.precision) : 0;
    const std::size_t leading = least > count ? least - count : 0;
    char body[kMaxPrecision + sizeof digits];
    std::memset(body, '0', leading);
    std::memcpy(body + leading, digits, count);
    emitPadded(out, directive, sign, body, leading + count,
               directive.zero && directive.precision < 0);
}

void emitFloating(Output& out, const Directive& directive, double value) {
    const char lower = static_cast<char>(directive.conversion | 0x20);
    const std::chars_format format = lower == 'f'   ? std::chars_format::fixed
                                     : lower == 'e' ? std::chars_format::scientific
                                                    : std::chars_format::general;
    // std::to_chars with a precision writes what printf writes in the "C" locale.
    // Room for the widest text: 309 digits before the point and the precision after.
    char text[16 + 309 + kMaxPrecision];
    const std::to_chars_result result = std::to_chars(
        text, text + sizeof text, value, format, directive.precision < 0 ? 6 : directive.precision);
    std::size_t count = static_cast<std::size_t>(result.ptr - text);
    if (directive.conversion != lower)
        for (std::size_t k = 0; k < count; ++k)
            if (text[k] >= 'a' && text[k] <= 'z') text[k] = static_cast<char>(text[k] - 32);
    const bool negative = count > 0 && text[0] == '-';
    const char* body = negative ? text + 1 : text;
    if (negative) --count;
    // Zero padding applies to numbers only; inf and nan are padded with blanks.
    const bool finite = count > 0 && isDigit(body[0]);
    emitPadded(out, directive, signFor(negative, directive), body, count, directive.zero && finite);
}

}  // namespace

int formatLocaleIndependentList(char* buffer, std::size_t size, const char* format,
                                std::va_list args) {
    if (!formatIsSupported(format)) return std::vsnprintf(buffer, size, format, args);
    Output out(buffer, size);
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        Directive directive;
        p = parseDirective(p + 1, &directive);
        const char c = directive.conversion;
        const char* len = directive.length;
        if (c == '%') {
            out.put('%');
        } else if (c == 'c') {
            const char ch = static_cast<char>(va_arg(args, int));
            emitPadded(out, directive, 0, &ch, 1, false);
        } else if (c == 's') {
            const char* s = va_arg(args, const char*);
            if (s == nullptr) s = "(null)";
            std::size_t count = 0;
            while (s[count] != '\0' && (directive.precision < 0 ||
                                        count < static_cast<std::size_t>(directive.precision)))
                ++count;
            emitPadded(out, directive, 0, s, count, false);
        } else if (c == 'd' || c == 'i') {
            long long v;
            if (std::strcmp(len, "ll") == 0)
                v = va_arg(args, long long);
            else if (std::strcmp(len, "l") == 0)
                v = va_arg(args, long);
            else if (std::strcmp(len, "j") == 0)
                v = static_cast<long long>(va_arg(args, std::intmax_t));
            else if (std::strcmp(len, "z") == 0 || std::strcmp(len, "t") == 0)
                v = static_cast<long long>(va_arg(args, std::ptrdiff_t));
            else
                v = va_arg(args, int);
            if (std::strcmp(len, "hh") == 0) v = static_cast<signed char>(v);
            if (std::strcmp(len, "h") == 0) v = static_cast<short>(v);
            // The magnitude in unsigned arithmetic, so that the most negative value has one.
            const std::uint64_t magnitude =
                v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            emitInteger(out, directive, v < 0, magnitude);
        } else if (c == 'u' || c == 'o' || c == 'x' || c == 'X') {
            unsigned long long v;
            if (std::strcmp(len, "ll") == 0)
                v = va_arg(args, unsigned long long);
            else if (std::strcmp(len, "l") == 0)
                v = va_arg(args, unsigned long);
            else if (std::strcmp(len, "j") == 0)
                v = va_arg(args, std::uintmax_t);
            else if (std::strcmp(len, "z") == 0 || std::strcmp(len, "t") == 0)
                v = va_arg(args, std::size_t);
            else
                v = va_arg(args, unsigned int);
            if (std::strcmp(len, "hh") == 0) v = static_cast<unsigned char>(v);
            if (std::strcmp(len, "h") == 0) v = static_cast<unsigned short>(v);
            emitInteger(out, directive, false, v);
        } else {
            emitFloating(out, directive, va_arg(args, double));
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
