/*
 * Draws a line chart with logarithmic axes into an in-memory RGB image and writes it as a PNG,
 * building the font, checksums and container by hand. writeLogLogPng takes the data range, widens
 * it to whole powers of two in x and of ten in y, then paints grid, axes, labels and series onto a
 * Canvas, where later strokes cover earlier ones. writePng turns the finished canvas into
 * scanlines, a zlib stream and PNG chunks. The fixed image size ties the canvas, the layout and
 * the PNG header together.
 */
#include "png_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelvara::bench {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 620;

struct Rgb {
    std::uint8_t r, g, b;
};

// Rows run top to bottom, three bytes per pixel without padding, which is the order writePng
// copies them in. The fill of 255 makes the background white.
struct Canvas {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kWidth * kHeight * 3, 255);
    void set(int x, int y, Rgb c) {
        // Clipping here lets lines, markers and text run past the edge without writing outside the
        // vector.
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Bresenham's integer line, both end points included, with a square brush: thickness 1 paints
    // one pixel per step, 3 paints 3×3. Dashes are 8 steps on and 8 off, counted afresh in each
    // call, so every segment starts with ink.
    void line(int x0, int y0, int x1, int y1, Rgb c, int thickness, bool dashed) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy, step = 0;
        for (;;) {
            if (!dashed || (step / 8) % 2 == 0)
                for (int a = -thickness / 2; a <= thickness / 2; ++a)
                    for (int b = -thickness / 2; b <= thickness / 2; ++b) set(x0 + a, y0 + b, c);
            ++step;
            if (x0 == x1 && y0 == y1) break;
            // Both tests must use the error from before either move, so one step can go
            // diagonally. From (0,0) to (4,2) the pixels are (0,0), (1,1), (2,1), (3,2), (4,2).
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
};

// 5×7 glyphs, one string of 7 rows of 5 columns each ('#' set).
struct Glyph {
    char c;
    // text() reads 35 cells without checking for the terminator, so a new glyph needs its full 35
    // characters, blanks included.
    const char* rows;
};

const Glyph kFont[] = {
    {'0', " ### #   ##  ### # ###  ##   # ### "}, {'1', "  #   ##    #    #    #    #   ### "},
    {'2', " ### #   #    #   #   #   #   #####"}, {'3', "#####   #   #     #     ##   # ### "},
    {'4', "   #   ##  # # #  # #####   #    # "}, {'5', "######    ####     #    ##   # ### "},
    {'6', "  ##  #   #    #### #   ##   # ### "}, {'7', "#####    #   #   #   #    #    #   "},
    {'8', " ### #   ##   # ### #   ##   # ### "}, {'9', " ### #   ##   # ####    #   #  ##  "},
    {'a', "           ###     # #####   # ####"}, {'b', "#    #    # ## ##  ##   ##   ##### "},
    {'c', "           ### #    #    #   # ### "}, {'d', "    #    # ## ##  ###   ##   # ####"},
    {'e', "           ### #   #######     ### "}, {'f', "  ##  #  # #   ###   #    #    #   "},
    {'g', "      #####   ##   # ####    # ### "}, {'h', "#    #    # ## ##  ##   ##   ##   #"},
    {'i', "  #        ##    #    #    #   ### "}, {'j', "   #        ##    #    # #  #  ##  "},
    {'k', "#    #    #  # # #  ##   # #  #  # "}, {'l', " ##    #    #    #    #    #   ### "},
    {'m', "          ## # # # ## # ##   ##   #"}, {'n', "          # ## ##  ##   ##   ##   #"},
    {'o', "           ### #   ##   ##   # ### "}, {'p', "          #### #   ##### #    #    "},
    {'q', "           ## ##  ## ####    #    #"}, {'r', "          # ## ##  ##    #    #    "},
    {'s', "           #####     ###     ##### "}, {'t', " #    #   ###   #    #    #  #  ## "},
    {'u', "          #   ##   ##   ##  ## ## #"}, {'v', "          #   ##   ##   # # #   #  "},
    {'w', "          #   ##   ## # ## # # # # "}, {'x', "          #   # # #   #   # # #   #"},
    {'y', "          #   ##   # ####    # ### "}, {'z', "          #####   #   #   #   #####"},
    {'.', "                          ##   ##  "}, {'=', "          #####     #####          "},
    {'/', "         #   #   #   #   #         "}, {'-', "               #####               "},
    {',', "                     ##    #   #   "}, {'(', "   #   #   #    #    #     #     # "},
    {')', " #     #     #    #    #   #   #   "}, {'G', " ### #   ##    # ####   ##   # ####"},
    {'B', "#### #   ##   ##### #   ##   ##### "}, {'L', "#    #    #    #    #    #    #####"},
    {'P', "#### #   ##   ##### #    #    #    "}, {':', "      ##   ##        ##   ##       "},
    {'+', "       #    #  #####  #    #       "}, {'_', "                              #####"},
};

// Returns null for a character the table lacks, such as a space; text() then leaves a gap of
// normal width.
const char* glyphRows(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return g.rows;
    return nullptr;
}

// (x, y) is the top left corner. Each cell becomes 2×2 pixels, so a glyph is 10 wide and 14 high,
// and the advance of 12 leaves 2 blank columns. The label offsets in writeLogLogPng rely on these
// sizes.
void text(Canvas& canvas, int x, int y, const std::string& s, Rgb color) {
    for (char c : s) {
        const char* rows = glyphRows(c);
        if (rows != nullptr) {
            for (int cell = 0; cell < 35; ++cell)
                if (rows[cell] == '#') {
                    for (int a = 0; a < 2; ++a)
                        for (int b = 0; b < 2; ++b)
                            canvas.set(x + (cell % 5) * 2 + a, y + (cell / 5) * 2 + b, color);
                }
        }
        x += 12;
    }
}

// Bitwise reflected CRC-32, as PNG chunks require. Inverting on entry and exit lets an earlier
// result be passed as `crc` to continue over more data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t k = 0; k < size; ++k) {
        crc ^= data[k];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, the order PNG uses for its integers and zlib for its checksum.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers the four type bytes as well.
void chunk(std::vector<std::uint8_t>& file, const char* type,
           const std::vector<std::uint8_t>& data) {
    put32(file, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    put32(file, crc32(body.data(), body.size()));
}

bool writePng(const Canvas& canvas, const std::string& path) {
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(kHeight) * (kWidth * 3 + 1));
    for (int y = 0; y < kHeight; ++y) {
        raw.push_back(0);  // filter: none
        const std::uint8_t* row = &canvas.pixels[static_cast<std::size_t>(y) * kWidth * 3];
        raw.insert(raw.end(), row, row + kWidth * 3);
    }
    // zlib header; the stream holds stored, uncompressed deflate blocks, so no compressor is
    // needed.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    // Adler-32 over the uncompressed scanlines, filter bytes included. Reducing at every byte
    // keeps both sums below 65521.
    std::uint32_t s1 = 1, s2 = 0;
    for (std::uint8_t b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    for (std::size_t at = 0; at < raw.size();) {
        // A stored block's length field has 16 bits, hence the cap. The 620 × 2701 = 1674620 raw
        // bytes make 25 full blocks and a last one of 36245.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The first byte is 1 only on the last block. The length and its complement follow, low
        // byte first: 36245 = 0x8D95 gives 95 8D 6A 72.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n & 0xff));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n & 0xff));
        z.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    put32(z, (s2 << 16) | s1);
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    std::vector<std::uint8_t> header;
    put32(header, kWidth);
    put32(header, kHeight);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose stands first so the file is closed even after a short write, and an error while
    // flushing also counts as failure.
    return std::fclose(f) == 0 && ok;
}

std::string tickLabel(double v) {
    char buffer[32];
    if (v >= 1.0)
        std::snprintf(buffer, sizeof buffer, "%g", v);
    else
        std::snprintf(buffer, sizeof buffer, "%.3g", v);
    return buffer;
}

}  // namespace

bool writeLogLogPng(const Plot& plot, const std::string& path) {
    const Rgb palette[] = {{200, 30, 30},  {30, 110, 200}, {30, 150, 60},
                           {150, 60, 170}, {90, 90, 90},   {220, 130, 0}};
    double x0 = 1e300, x1 = 0, y0 = 1e300, y1 = 0;
    for (const PlotSeries& s : plot.series)
        for (std::size_t k = 0; k < s.x.size(); ++k) {
            // Logarithms need positive values; the negated comparisons reject NaN too.
            if (!(s.x[k] > 0) || !(s.y[k] > 0)) continue;
            x0 = std::min(x0, s.x[k]), x1 = std::max(x1, s.x[k]);
            y0 = std::min(y0, s.y[k]), y1 = std::max(y1, s.y[k]);
        }
    // The maxima are still 0 if no point qualified, so there is no range to draw.
    if (!(x1 > 0) || !(y1 > 0)) return false;
    // For example, x from 8 to 512 gives exponents 3 to 9, and y from 0.3 to 40 gives -1 to 2.
    const double lx0 = std::floor(std::log2(x0)), lx1 = std::ceil(std::log2(x1));
    const double ly0 = std::floor(std::log10(y0)), ly1 = std::ceil(std::log10(y1));
    const int left = 90, right = kWidth - 170, top = 50, bottom = kHeight - 60;
    // With exponents 3 to 9, x = 64 lands halfway, at 90 + 320 = 410. The minimum span of 1 avoids
    // dividing by zero when all x share one power of two.
    auto px = [&](double x) {
        return left +
               static_cast<int>((std::log2(x) - lx0) / std::max(lx1 - lx0, 1.0) * (right - left));
    };
    // Subtracted from the bottom because pixel rows grow downwards.
    auto py = [&](double y) {
        return bottom -
               static_cast<int>((std::log10(y) - ly0) / std::max(ly1 - ly0, 1.0) * (bottom - top));
    };
    Canvas canvas;
    const Rgb black{0, 0, 0}, grid{225, 225, 225};
    for (double e = lx0; e <= lx1; ++e) {
        const int x = px(std::pow(2.0, e));
        canvas.line(x, top, x, bottom, grid, 1, false);
        const std::string label = tickLabel(std::pow(2.0, e));
        // Half of 12 pixels per character centres the label under its grid line.
        text(canvas, x - 6 * static_cast<int>(label.size()), bottom + 8, label, black);
    }
    for (double e = ly0; e <= ly1; ++e) {
        const int y = py(std::pow(10.0, e));
        canvas.line(left, y, right, y, grid, 1, false);
        const std::string label = tickLabel(std::pow(10.0, e));
        // Right-aligned against the axis with a 6 pixel gap; 7 is half the glyph height.
        text(canvas, left - 12 * static_cast<int>(label.size()) - 6, y - 7, label, black);
    }
    canvas.line(left, bottom, right, bottom, black, 1, false);
    canvas.line(left, top, left, bottom, black, 1, false);
    text(canvas, left, 15, plot.title, black);
    text(canvas, (left + right) / 2 - 6 * static_cast<int>(plot.xLabel.size()), bottom + 32,
         plot.xLabel, black);
    text(canvas, 8, top - 30, plot.yLabel, black);
    int legendY = top + 10;
    std::size_t colour = 0;
    for (const PlotSeries& s : plot.series) {
        // Colours repeat from the seventh series on.
        const Rgb c = palette[colour++ % (sizeof palette / sizeof palette[0])];
        for (std::size_t k = 1; k < s.x.size(); ++k)
            canvas.line(px(s.x[k - 1]), py(s.y[k - 1]), px(s.x[k]), py(s.y[k]), c, 3, s.dashed);
        // The 7×7 markers come after the segments so they sit on top of their own line.
        for (std::size_t k = 0; k < s.x.size(); ++k)
            for (int a = -3; a <= 3; ++a)
                for (int b = -3; b <= 3; ++b) canvas.set(px(s.x[k]) + a, py(s.y[k]) + b, c);
        canvas.line(right + 15, legendY + 7, right + 45, legendY + 7, c, 3, s.dashed);
        // Names start at pixel 782, so about ten characters fit before the edge clips them.
        text(canvas, right + 52, legendY, s.name, c);
        legendY += 24;
    }
    return writePng(canvas, path);
}

}  // namespace kelvara::bench
