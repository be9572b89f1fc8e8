// SPDX-License-Identifier: MIT
// The real-scan set: sheets drawn with real fonts, laid on a scanner with a skew of their own, blurred, noised and compressed.
#include "bench/scan_set.h"

#include "images/codecs/jpeg.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace veltrask::bench::scans {
namespace {

using images::TBitmap;

// Radians per degree; multiply an angle in degrees by it before std::cos or std::sin.
constexpr double kDegree = std::numbers::pi / 180;

// Channel values on the 0–255 scale, kept as floats. They may leave that range after noise until
// byte() clamps them.
struct Colour {
    float red = 255;
    float green = 255;
    float blue = 255;
};

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kInk{25, 25, 30};

// Equal channels, so toBitmap's luma gives back the same value and grey sheets stay neutral.
Colour grey(float value)
{
    return {value, value, value};
}

/// A sheet of float colour, drawn on with coverage (0 to 1) blending.
struct Sheet {
    // Sizes in pixels; every drawing routine clips against them.
    int width = 0;
    int height = 0;
    // Row-major, width * height entries; the pixel (x, y) sits at y * width + x.
    std::vector<Colour> pixels;

    Sheet(int w, int h, Colour paper) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), paper) {}

    // Indexes in size_t so that large sheets, such as 600 dpi pages, do not overflow int
    // arithmetic. There is no bounds check; callers clip first.
    Colour& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    const Colour& at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }

    // Moves the pixel towards the colour by cover, and this can lighten as well as darken. Pixels
    // off the sheet and cover of 0 or less are skipped; cover above 1 counts as 1.
    void blend(int x, int y, Colour colour, float cover)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) {
            return;
        }
        Colour& p = at(x, y);
        cover = std::min(cover, 1.0f);
        p.red += (colour.red - p.red) * cover;
        p.green += (colour.green - p.green) * cover;
        p.blue += (colour.blue - p.blue) * cover;
    }

    /// Ink that darkens like a print: the darker of what is there and the colour, by cover.
    void print(int x, int y, Colour colour, float cover)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || cover <= 0) {
            return;
        }
        Colour& p = at(x, y);
        cover = std::min(cover, 1.0f);
        // Each channel only goes down: the new value is the smaller of the old one and the blend.
        // For example, cover 0.5 of ink 25 on paper 250 gives 137.5, while white ink on a pixel of
        // 25 leaves 25.
        p.red = std::min(p.red, p.red + (colour.red - p.red) * cover);
        p.green = std::min(p.green, p.green + (colour.green - p.green) * cover);
        p.blue = std::min(p.blue, p.blue + (colour.blue - p.blue) * cover);
    }

    // A hard-edged fill; the corners are truncated to whole pixels and clipped to the sheet.
    // Unlike print, it overwrites.
    void fillRect(double left, double top, double right, double bottom, Colour colour)
    {
        for (int y = std::max(0, static_cast<int>(top)); y < std::min(height, static_cast<int>(bottom)); ++y) {
            for (int x = std::max(0, static_cast<int>(left)); x < std::min(width, static_cast<int>(right)); ++x) {
                at(x, y) = colour;
            }
        }
    }

    /// A stroke with soft edges between two points.
    void line(double x0, double y0, double x1, double y1, double strokeWidth, Colour colour)
    {
        const double dx = x1 - x0;
        const double dy = y1 - y0;
        // The floor keeps a zero-length segment from dividing by zero; such a segment draws as a
        // round dot.
        const double length2 = std::max(1e-9, dx * dx + dy * dy);
        const double half = strokeWidth / 2;
        // The box is the segment's extent widened by half the stroke plus one pixel for the soft
        // edge, then clipped to the sheet.
        const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - half - 1)));
        const int right = std::min(width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + half + 1)));
        const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - half - 1)));
        const int bottom = std::min(height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + half + 1)));
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                // t is the projection of the pixel centre on the segment, clamped to the ends, so
                // the ends are round caps.
                const double t = std::clamp(((x + 0.5 - x0) * dx + (y + 0.5 - y0) * dy) / length2, 0.0, 1.0);
                const double ex = x + 0.5 - (x0 + t * dx);
                const double ey = y + 0.5 - (y0 + t * dy);
                const double distance = std::sqrt(ex * ex + ey * ey);
                // The cover falls from 1 to 0 over one pixel around the stroke's edge. For a
                // stroke 2 wide (half 1): distance 0.5 gives 1, 1.2 gives 0.3, and 1.5 or more
                // gives 0.
                print(x, y, colour, static_cast<float>(std::clamp(half + 0.5 - distance, 0.0, 1.0)));
            }
        }
    }

    // Joins consecutive points with line. Fewer than two points draw nothing.
    void polyline(const std::vector<std::pair<double, double>>& points, double strokeWidth, Colour colour)
    {
        for (std::size_t i = 1; i < points.size(); ++i) {
            line(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second, strokeWidth, colour);
        }
    }

    // A hard-edged filled ellipse using blend, so with a cover below 1 it tints the pixels already
    // there. It tests the integer pixel corners, not the pixel centres.
    void ellipse(double cx, double cy, double rx, double ry, Colour colour, float cover = 1)
    {
        for (int y = std::max(0, static_cast<int>(cy - ry)); y < std::min(height, static_cast<int>(cy + ry) + 1); ++y) {
            for (int x = std::max(0, static_cast<int>(cx - rx)); x < std::min(width, static_cast<int>(cx + rx) + 1); ++x) {
                const double u = (x - cx) / rx;
                const double v = (y - cy) / ry;
                if (u * u + v * v <= 1) {
                    blend(x, y, colour, cover);
                }
            }
        }
    }

    void ring(double cx, double cy, double radius, double strokeWidth, Colour colour)
    {
        for (int y = std::max(0, static_cast<int>(cy - radius - strokeWidth)); y < std::min(height, static_cast<int>(cy + radius + strokeWidth) + 1); ++y) {
            for (int x = std::max(0, static_cast<int>(cx - radius - strokeWidth)); x < std::min(width, static_cast<int>(cx + radius + strokeWidth) + 1); ++x) {
                // The distance from the pixel centre to the circle; the cover below gives the ring
                // the same one-pixel soft edge as line.
                const double d = std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius);
                print(x, y, colour, static_cast<float>(std::clamp(strokeWidth / 2 + 0.5 - d, 0.0, 1.0)));
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Text through FreeType.

struct Glyph {
    // The offset from the pen position to the bitmap's left column, in pixels.
    int left = 0;
    // Rows from the bitmap's top row up to the baseline, so rows are drawn from y - top downwards.
    int top = 0;
    int width = 0;
    int rows = 0;
    // Pixels to move the pen after this glyph.
    double advance = 0;
    // rows * width coverage bytes (0–255), packed with no row padding.
    std::vector<std::uint8_t> cover;
};

// Owns the FreeType library handle; creating one throws if FreeType does not start.
class Library {
public:
    Library()
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            throw std::runtime_error("FreeType does not start");
        }
    }
    ~Library() { FT_Done_FreeType(m_library); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    FT_Library get() const { return m_library; }

private:
    FT_Library m_library = nullptr;
};

FT_Library freetype()
{
    // Made on the first call and kept until the program exits, so every Font shares one library.
    static Library library;
    return library.get();
}

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerifBold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerifItalic.ttf",
    "/usr/share/fonts/truetype/blankenburg/Blankenburg_UNZ1A.ttf",
    "/usr/share/fonts/truetype/sawarabi-gothic/sawarabi-gothic-medium.ttf",
};
// Each value indexes kFontFiles, so the two lists must keep the same order.
enum FontFile { Serif, Sans, FreeSerif, FreeSerifBold, FreeSans, FreeSerifItalic, Blackletter, Japanese };

/// One face at one pixel size, its glyphs rendered once.
class Font {
public:
    Font(FontFile file, double pixels)
    {
        if (FT_New_Face(freetype(), kFontFiles[file], 0, &m_face) != 0) {
            throw std::runtime_error(std::string("cannot open the font ") + kFontFiles[file]);
        }
        // Sizes are rounded and kept at 4 pixels or more; the width 0 means FreeType uses the same
        // value as the height.
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(std::max(4.0, std::round(pixels))));
        // Keeps the unrounded size, which spacing and indents use.
        m_pixels = pixels;
    }
    ~Font() { FT_Done_Face(m_face); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    double pixels() const { return m_pixels; }
    // A glyph index of 0 means the face has no glyph for c.
    bool has(char32_t c) const { return FT_Get_Char_Index(m_face, c) != 0; }

    // Renders a character once and caches it. A character that fails to load is cached as an empty
    // glyph with zero advance, so it draws nothing and takes no room.
    const Glyph& glyph(char32_t c)
    {
        const auto found = m_glyphs.find(c);
        if (found != m_glyphs.end()) {
            return found->second;
        }
        Glyph g;
        if (FT_Load_Char(m_face, c, FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot slot = m_face->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int>(slot->bitmap.width);
            g.rows = static_cast<int>(slot->bitmap.rows);
            // FreeType gives the advance in 1/64 pixel.
            g.advance = static_cast<double>(slot->advance.x) / 64.0;
            for (int y = 0; y < g.rows; ++y) {
                const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
                // Copies rows by pitch, so any padding at the end of FreeType's rows is dropped.
                g.cover.insert(g.cover.end(), row, row + g.width);
            }
        }
        // The reference returned stays valid as more glyphs are cached, since std::map nodes do
        // not move.
        return m_glyphs.emplace(c, std::move(g)).first->second;
    }

private:
    FT_Face m_face = nullptr;
    double m_pixels = 0;
    std::map<char32_t, Glyph> m_glyphs;
};

/// Draws `text` from the baseline point (x, y) along `angleDegrees` (clockwise on screen);
/// returns the advance.
double drawText(Sheet& sheet, Font& font, double x, double y, std::u32string_view text, Colour colour, double angleDegrees = 0)
{
    // Screen y points down, so a positive angle turns the text clockwise.
    const double cosine = std::cos(angleDegrees * kDegree);
    const double sine = std::sin(angleDegrees * kDegree);
    double along = 0;
    for (const char32_t c : text) {
        const Glyph& g = font.glyph(c);
        // Upright text copies the coverage straight onto the sheet at the rounded pen position.
        if (angleDegrees == 0) {
            const int ox = static_cast<int>(std::lround(x + along)) + g.left;
            const int oy = static_cast<int>(std::lround(y)) - g.top;
            for (int j = 0; j < g.rows; ++j) {
                for (int i = 0; i < g.width; ++i) {
                    const std::uint8_t a = g.cover[static_cast<std::size_t>(j * g.width + i)];
                    if (a != 0) {
                        sheet.print(ox + i, oy + j, colour, static_cast<float>(a) / 255.0f);
                    }
                }
            }
        } else if (g.width > 0) {
            // Each sheet pixel about the turned glyph looks up the glyph's nearest pixel.
            const double gx = x + along * cosine;
            const double gy = y + along * sine;
            // The search square must hold the glyph at any angle: its diagonal including the
            // bearings, plus two pixels.
            const double reach = std::hypot(g.width + std::abs(g.left), g.rows + std::abs(g.top)) + 2;
            for (int py = static_cast<int>(gy - reach); py <= static_cast<int>(gy + reach); ++py) {
                for (int px = static_cast<int>(gx - reach); px <= static_cast<int>(gx + reach); ++px) {
                    const double dx = px + 0.5 - gx;
                    const double dy = py + 0.5 - gy;
                    // u and v turn the offset back into the glyph's own axes. Subtracting left and
                    // adding top moves the origin to the bitmap's top-left corner, so i and j
                    // index cover directly.
                    const double u = dx * cosine + dy * sine - g.left;
                    const double v = -dx * sine + dy * cosine + g.top;
                    const int i = static_cast<int>(std::floor(u));
                    const int j = static_cast<int>(std::floor(v));
                    if (i >= 0 && j >= 0 && i < g.width && j < g.rows) {
                        const std::uint8_t a = g.cover[static_cast<std::size_t>(j * g.width + i)];
                        sheet.print(px, py, colour, static_cast<float>(a) / 255.0f);
                    }
                }
            }
        }
        // Advances along the text's direction whether or not the glyph had pixels.
        along += g.advance;
    }
    // The advance is measured along the text's angle, not horizontally.
    return along;
}

// ---------------------------------------------------------------------------------------------
// Words of several scripts.

struct Script {
    // Inclusive ranges of code points. Each letter first picks a range uniformly and then a point
    // in it, so a range listed several times is chosen more often.
    std::vector<std::pair<char32_t, char32_t>> ranges;
    // False for scripts written without spaces between words; textColumn then draws one-letter
    // words with no gaps.
    bool spaces = true;
};

// a–z is listed nine times among thirteen ranges, so 9 picks in 13 go to a plain Latin letter and
// the rest to the four small ranges after it.
const Script kLatin{{{U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {U'a', U'z'}, {0x105, 0x107}, {0x142, 0x144}, {0x15B, 0x15B}, {0x17A, 0x17C}}};
const Script kGreek{{{0x3B1, 0x3C9}}};
const Script kCyrillic{{{0x430, 0x44F}}};
const Script kHebrew{{{0x5D0, 0x5EA}}};
const Script kArabic{{{0x627, 0x64A}}};
const Script kDevanagari{{{0x915, 0x939}, {0x93E, 0x94C}}};
// No spaces; its third range is a slice of CJK ideographs.
const Script kJapanese{{{0x3042, 0x3093}, {0x30A2, 0x30F3}, {0x4E00, 0x4F00}}, false};
const Script kDigits{{{U'0', U'9'}}};

class Words {
public:
    Words(const Script& script, Font& font, std::mt19937& random) : m_script(script), m_font(font), m_random(random) {}

    // The number of letters is uniform in [minLetters, maxLetters]. Letters the font lacks are
    // drawn again, so the word only holds characters the font can render.
    std::u32string word(int minLetters = 1, int maxLetters = 10)
    {
        std::u32string text;
        const int letters = std::uniform_int_distribution<int>(minLetters, maxLetters)(m_random);
        while (static_cast<int>(text.size()) < letters) {
            const auto& range = m_script.ranges[std::uniform_int_distribution<std::size_t>(0, m_script.ranges.size() - 1)(m_random)];
            const auto c = static_cast<char32_t>(std::uniform_int_distribution<std::uint32_t>(range.first, range.second)(m_random));
            if (m_font.has(c)) {
                text += c;
            }
        }
        // About 8% of words with two or more letters get a capital first letter. Only ASCII a–z is
        // changed; other scripts keep their letter.
        if (m_script.spaces && text.size() > 1 && std::bernoulli_distribution(0.08)(m_random)) {
            text[0] = text[0] >= U'a' && text[0] <= U'z' ? static_cast<char32_t>(text[0] - U'a' + U'A') : text[0];
        }
        return text;
    }

    // Sums the advances. It goes through Font::glyph, so measuring a word also renders and caches
    // its glyphs.
    double width(const std::u32string& text)
    {
        double w = 0;
        for (const char32_t c : text) {
            w += m_font.glyph(c).advance;
        }
        return w;
    }

    bool spaces() const { return m_script.spaces; }

private:
    const Script& m_script;
    Font& m_font;
    std::mt19937& m_random;
};

/// Justified paragraphs in a box; returns the baseline below the last line. Lines begin at
/// `firstBaseline`, which lets a column start at any phase of another's lines.
double textColumn(Sheet& sheet, Font& font, const Script& script, std::mt19937& random, double left, double right,
                  double firstBaseline, double bottom, double lineStep, Colour colour = kInk, bool justify = true)
{
    Words words(script, font, random);
    // The gap between words is 0.3 of the type size.
    const double space = font.pixels() * 0.3;
    // Each paragraph runs 3 to 12 lines; linesLeft counts down to its last line.
    std::uniform_int_distribution<int> paragraphLines(3, 12);
    int linesLeft = paragraphLines(random);
    double baseline = firstBaseline;
    for (; baseline < bottom; baseline += lineStep) {
        const bool last = --linesLeft == 0;
        const double indent = linesLeft == paragraphLines.max() - 1 ? font.pixels() : 0;
        // A paragraph's last line stops at a random 20–80% of the column width and is not
        // justified.
        const double end = last ? left + (right - left) * std::uniform_real_distribution<double>(0.2, 0.8)(random) : right;
        std::vector<std::u32string> line;
        double used = indent;
        // Adds words until the next one would pass end. A word wider than the column leaves the
        // line empty.
        while (true) {
            std::u32string w = words.word(script.spaces ? 1 : 1, script.spaces ? 10 : 1);
            const double wWidth = words.width(w);
            if (left + used + wWidth > end) {
                break;
            }
            used += wWidth + (script.spaces ? space : 0);
            line.push_back(std::move(w));
        }
        // used includes a space after the last word, so adding one space back leaves the true
        // slack. For example: end - left 1000, used 940, space 10 and 5 words give (1000 - 940 +
        // 10) / 4 = 17.5 more per gap.
        const double extra = justify && !last && line.size() > 1 && script.spaces ? (end - left - used + space) / static_cast<double>(line.size() - 1) : 0;
        double x = left + indent;
        for (const auto& w : line) {
            x += drawText(sheet, font, x, baseline, w, colour) + (script.spaces ? space + extra : 0);
        }
        if (last) {
            linesLeft = paragraphLines(random);
            // Adds 0.4 of a line of extra space between paragraphs.
            baseline += lineStep * 0.4;
        }
    }
    return baseline;
}

// ---------------------------------------------------------------------------------------------
// The sheets.

struct Page {
    // Pixels per inch; px and pt convert with it.
    double dpi = 300;
    // A4 in inches (210 x 297 mm).
    double widthInches = 8.27;
    double heightInches = 11.69;
    int px(double inches) const { return static_cast<int>(std::lround(inches * dpi)); }
    // Typographic points, 72 to the inch: 10.5 pt at 300 dpi is 43.75 pixels.
    double pt(double points) const { return points * dpi / 72; }
};

// Scribbles one line of writing as a wavy polyline. Its baseline drifts by slopeDegrees and by a
// slow wave.
void handwriting(Sheet& sheet, std::mt19937& random, double left, double right, double baseline, double size, double slopeDegrees, Colour colour)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<double, double>> points;
    const double slope = std::tan(slopeDegrees * kDegree);
    for (double x = left; x < right; x += size * 0.12) {
        // About 2% of steps lift the pen: the stroke so far is drawn and 0.6 of the size is
        // skipped, which leaves a gap between words.
        if (unit(random) < 0.02 && !points.empty()) {
            sheet.polyline(points, std::max(1.5, size * 0.08), colour);
            points.clear();
            x += size * 0.6;
        }
        const double phase = x / (size * 0.35);
        // One step in ten rises the full size, for tall letters; the others reach 0.45 of it.
        const double rise = (std::sin(phase) * 0.5 + 0.5) * size * (unit(random) < 0.1 ? 1.0 : 0.45);
        points.emplace_back(x, baseline + (x - left) * slope - rise + std::sin(x / (size * 7)) * size * 0.1);
    }
    sheet.polyline(points, std::max(1.5, size * 0.08), colour);
}

void stamp(Sheet& sheet, Font& font, std::mt19937& random, double cx, double cy, double radius)
{
    const Colour red{200, 40, 60};
    sheet.ring(cx, cy, radius, radius * 0.05, red);
    sheet.ring(cx, cy, radius * 0.8, radius * 0.03, red);
    // The word runs at a random angle within ±40°.
    const double angle = std::uniform_real_distribution<double>(-40, 40)(random);
    // The pen starts 0.6 of the radius back from the centre along that angle, so the word crosses
    // the stamp near its middle.
    drawText(sheet, font, cx - radius * 0.6 * std::cos(angle * kDegree), cy - radius * 0.6 * std::sin(angle * kDegree), U"ARCHIWUM", red, angle);
}

/// A halftone picture: dots on a 45° screen whose size follows a smooth image.
void halftone(Sheet& sheet, std::mt19937& random, double left, double top, double right, double bottom, double cell)
{
    std::uniform_real_distribution<double> unit(0, 1);
    // Random phases make each halftone's image different.
    const double a = unit(random) * 6;
    const double b = unit(random) * 6;
    // The grid is walked in coordinates turned by 45°. The range is wide enough for the turned
    // grid to cover the whole box; points that land outside are skipped.
    for (double v = -(right - left); v < (right - left) + (bottom - top); v += cell) {
        for (double u = -(right - left); u < (right - left) + (bottom - top); u += cell) {
            const double x = left + (u + v) * std::numbers::sqrt2 / 2;
            const double y = top + (v - u) * std::numbers::sqrt2 / 2;
            if (x < left || x > right || y < top || y > bottom) {
                continue;
            }
            // The tone stays between 0.05 and 0.95.
            const double tone = 0.5 + 0.45 * std::sin(x / (right - left) * 5 + a) * std::cos(y / (bottom - top) * 4 + b);
            // The radius grows with the square root of the tone, so the dot's area follows the
            // tone.
            const double r = cell * 0.55 * std::sqrt(tone);
            // Dots with a radius of 0.4 pixel or less are left out.
            if (r > 0.4) {
                sheet.ellipse(x, y, r, r, kInk);
            }
        }
    }
}

enum class Layout {
    Plain,       // one justified column
    Columns,     // two or more columns, each with its own line phase
    Newspaper,   // many narrow columns of small type, rules, headlines and a halftone
    Table,       // a ruled table and text
    NumbersTable,// columns of figures without rules
    Letter,      // text on the upper part only, a signature
    Footer,      // text on the lower third only
    Vertical,    // Japanese in columns from the right
    Photo,       // a large halftone and a caption
    Handwritten, // lines of handwriting only
};

struct PageRecipe {
    Layout layout = Layout::Plain;
    FontFile font = Serif;
    const Script* script = &kLatin;
    double points = 10.5;
    int columns = 1;
    Colour paper{250, 249, 246};
};

// Draws a sheet of the page's size in paper colour and fills it by layout. Every layout draws from
// the same random generator, so the layout and its draws decide everything that comes after.
Sheet drawPage(const Page& page, const PageRecipe& recipe, std::mt19937& random)
{
    Sheet sheet(page.px(page.widthInches), page.px(page.heightInches), recipe.paper);
    // Side margins are 0.9 inch; top and bottom are 1 inch.
    const double margin = page.px(0.9);
    const double left = margin;
    const double right = sheet.width - margin;
    const double top = page.px(1.0);
    const double bottom = sheet.height - page.px(1.0);
    Font font(recipe.font, page.pt(recipe.points));
    // Lines are 1.25 times the type size apart.
    const double lineStep = page.pt(recipe.points) * 1.25;
    std::uniform_real_distribution<double> unit(0, 1);
    switch (recipe.layout) {
    case Layout::Plain:
        textColumn(sheet, font, *recipe.script, random, left, right, top, bottom, lineStep);
        break;
    case Layout::Columns: {
        const double gap = page.px(0.3);
        const double width = (right - left - gap * (recipe.columns - 1)) / recipe.columns;
        for (int c = 0; c < recipe.columns; ++c) {
            const double x = left + c * (width + gap);
            // Each column starts up to three lines lower at random, so baselines do not line up
            // across columns.
            textColumn(sheet, font, *recipe.script, random, x, x + width, top + unit(random) * lineStep * 3, bottom, lineStep);
        }
        break;
    }
    case Layout::Newspaper: {
        Font headline(FreeSerifBold, page.pt(26));
        // Two random headline words in 26 pt bold, the second 2.6 inches to the right.
        drawText(sheet, headline, left, top, Words(kLatin, headline, random).word(6, 9), kInk);
        drawText(sheet, headline, left + page.px(2.6), top, Words(kLatin, headline, random).word(4, 8), kInk);
        sheet.line(left, top + page.pt(10), right, top + page.pt(10), page.pt(1.5), kInk);
        const double gap = page.px(0.15);
        const double width = (right - left - gap * (recipe.columns - 1)) / recipe.columns;
        const double photoBottom = top + page.px(3.2);
        // The photo spans the first two columns and the gap between them.
        halftone(sheet, random, left, top + page.pt(16), left + 2 * width + gap, photoBottom, page.dpi / 85);
        for (int c = 0; c < recipe.columns; ++c) {
            const double x = left + c * (width + gap);
            // The first two columns start under the photo, the others under the rule; each also
            // gets up to one line of random offset.
            double y = (c < 2 ? photoBottom + lineStep * 1.5 : top + page.pt(16) + lineStep) + unit(random) * lineStep;
            while (y < bottom) {
                // Each story is 1.5 to 4.5 inches tall, cut at the bottom.
                const double end = std::min(bottom, y + page.px(1.5 + unit(random) * 3));
                y = textColumn(sheet, font, *recipe.script, random, x, x + width, y, end, lineStep);
                // A rule and a subhead follow a story only when at least three lines of room are
                // left.
                if (y + lineStep * 3 < bottom) {
                    sheet.line(x, y, x + width, y, page.pt(0.6), kInk);
                    Font sub(FreeSerifBold, page.pt(13));
                    drawText(sheet, sub, x, y + page.pt(18), Words(kLatin, sub, random).word(3, 9), kInk);
                    y += page.pt(18) + lineStep * 1.3;
                }
            }
            if (c > 0) {
                // The column rules sit in the middle of each gap, left of every column but the
                // first.
                sheet.line(x - gap / 2, top + page.pt(16), x - gap / 2, bottom, page.pt(0.5), kInk);
            }
        }
        break;
    }
    case Layout::Table: {
        const int rows = 14;
        const double rowHeight = lineStep * 1.6;
        const double tableBottom = top + rows * rowHeight;
        // 15 horizontal rules bound 14 rows; the top and bottom rules are heavier.
        for (int r = 0; r <= rows; ++r) {
            sheet.line(left, top + r * rowHeight, right, top + r * rowHeight, r == 0 || r == rows ? page.pt(1.4) : page.pt(0.5), kInk);
        }
        Font small(recipe.font, page.pt(recipe.points * 0.9));
        Words figures(kDigits, small, random);
        // Six vertical rules make five columns; c == 5 only draws the right edge.
        for (int c = 0; c <= 5; ++c) {
            const double x = left + c * (right - left) / 5;
            sheet.line(x, top, x, tableBottom, page.pt(0.5), kInk);
            for (int r = 0; r < rows && c < 5; ++r) {
                drawText(sheet, small, x + page.pt(4), top + r * rowHeight + rowHeight * 0.7, figures.word(2, 6), kInk);
            }
        }
        textColumn(sheet, font, *recipe.script, random, left, right, tableBottom + lineStep * 2, bottom, lineStep);
        break;
    }
    case Layout::NumbersTable: {
        Words figures(kDigits, font, random);
        Words names(kLatin, font, random);
        for (double y = top; y < bottom; y += lineStep) {
            drawText(sheet, font, left, y, names.word(4, 12), kInk);
            for (int c = 0; c < 4; ++c) {
                const std::u32string number = figures.word(3, 7);
                const double x = left + (right - left) * (0.45 + 0.15 * c);
                // Figures are right-aligned to 0.8 inch past each column's start by taking off the
                // measured width.
                drawText(sheet, font, x + page.px(0.8) - figures.width(number), y, number, kInk);
            }
        }
        break;
    }
    case Layout::Letter: {
        // Text fills the top 35% of the box, and its returned baseline places the signature three
        // lines lower, near the right edge.
        const double end = textColumn(sheet, font, *recipe.script, random, left, right, top, top + (bottom - top) * 0.35, lineStep);
        handwriting(sheet, random, right - page.px(2.2), right - page.px(0.5), end + lineStep * 3, page.pt(16), -2, {30, 40, 140});
        break;
    }
    case Layout::Footer:
        textColumn(sheet, font, *recipe.script, random, left, right, bottom - (bottom - top) * 0.3, bottom, lineStep);
        break;
    case Layout::Vertical: {
        const double step = page.pt(recipe.points) * 1.05;
        Words words(*recipe.script, font, random);
        // Columns run from the right edge leftwards, 1.7 times the type size apart, with one
        // character per step down each column.
        for (double x = right - page.pt(recipe.points); x > left; x -= page.pt(recipe.points) * 1.7) {
            // About one column in five stops halfway down the box.
            const double end = bottom - (unit(random) < 0.2 ? (bottom - top) * 0.5 : 0);
            for (double y = top; y < end; y += step) {
                drawText(sheet, font, x, y, words.word(1, 1), kInk);
            }
        }
        break;
    }
    case Layout::Photo: {
        // The picture takes the top 55% of the box, and the caption runs from just below it to
        // 70%.
        halftone(sheet, random, left, top, right, top + (bottom - top) * 0.55, page.dpi / 70);
        textColumn(sheet, font, *recipe.script, random, left, right, top + (bottom - top) * 0.55 + lineStep * 1.5, top + (bottom - top) * 0.7, lineStep);
        break;
    }
    case Layout::Handwritten:
        // Lines are 26 pt apart and stop 2 inches above the bottom margin. Each line gets random
        // ends and a slope within ±0.75°.
        for (double y = top; y < bottom - page.px(2); y += page.pt(26)) {
            handwriting(sheet, random, left + unit(random) * page.px(0.3), right - unit(random) * page.px(1.0), y, page.pt(15), (unit(random) - 0.5) * 1.5,
                        {35, 45, 120});
        }
        break;
    }
    return sheet;
}

struct MapRecipe {
    bool frame = true;
    bool grid = true;
    bool contours = true;
    bool colour = true;
    Colour paper{246, 244, 236};
};

Sheet drawMap(const Page& page, const MapRecipe& recipe, std::mt19937& random)
{
    Sheet sheet(page.px(page.widthInches), page.px(page.heightInches), recipe.paper);
    std::uniform_real_distribution<double> unit(0, 1);
    // Without a frame the map is drawn to the sheet's edges.
    const double margin = recipe.frame ? page.px(0.7) : 0;
    const double w = sheet.width;
    const double h = sheet.height;
    const Colour tints[] = {{205, 230, 190}, {190, 215, 245}, {245, 225, 200}, {235, 235, 170}};
    // 18 large patches of tint, blended at 0.9 so that overlaps mix. In grey maps they cycle
    // through 225, 217 and 209.
    for (int i = 0; i < 18; ++i) {
        const Colour tint = recipe.colour ? tints[i % 4] : grey(225 - static_cast<float>(i % 3) * 8);
        sheet.ellipse(margin + unit(random) * (w - 2 * margin), margin + unit(random) * (h - 2 * margin), page.px(0.2) + unit(random) * w * 0.12,
                      page.px(0.2) + unit(random) * h * 0.1, tint, 0.9f);
    }
    const Colour brown = recipe.colour ? Colour{170, 110, 60} : grey(120);
    if (recipe.contours) {
        for (int hill = 0; hill < 6; ++hill) {
            const double cx = unit(random) * w;
            const double cy = unit(random) * h;
            // Eight rings per hill, 0.18 inch apart, pushed out and in by two sine waves. x is
            // stretched 1.4 times.
            for (int level = 1; level < 9; ++level) {
                std::vector<std::pair<double, double>> points;
                const double r = level * page.px(0.18);
                const double wobble = unit(random) * 6;
                // 121 points: step 120 lands on the angle of step 0, which closes the loop.
                for (int step = 0; step <= 120; ++step) {
                    const double t = step * 2 * std::numbers::pi / 120;
                    const double rr = r * (1 + 0.25 * std::sin(3 * t + wobble) + 0.1 * std::sin(7 * t));
                    points.emplace_back(cx + rr * std::cos(t) * 1.4, cy + rr * std::sin(t));
                }
                sheet.polyline(points, page.pt(0.5), brown);
            }
        }
    }
    const Colour gridColour = recipe.colour ? Colour{60, 60, 150} : grey(70);
    if (recipe.grid) {
        // Grid lines every 1.6 inches, clipped to the inner margin.
        for (double x = margin + page.px(0.4); x < w - margin; x += page.px(1.6)) {
            sheet.line(x, margin, x, h - margin, page.pt(0.6), gridColour);
        }
        for (double y = margin + page.px(0.5); y < h - margin; y += page.px(1.6)) {
            sheet.line(margin, y, w - margin, y, page.pt(0.6), gridColour);
        }
    }
    // A river and roads in every direction.
    const Colour blue = recipe.colour ? Colour{50, 110, 210} : grey(90);
    std::vector<std::pair<double, double>> river;
    for (double x = 0; x < w; x += page.px(0.05)) {
        // The river crosses the whole width near 40% of the height: a wide sine curve with a small
        // fast one on top.
        river.emplace_back(x, h * 0.4 + std::sin(x / page.px(1.1)) * page.px(0.6) + std::sin(x / page.px(0.3)) * page.px(0.08));
    }
    sheet.polyline(river, page.pt(2.5), blue);
    // Each road is a random walk of 12 legs of 0.4 inch. The heading changes by up to ±0.45 rad
    // per leg, so roads can leave the sheet.
    for (int road = 0; road < 10; ++road) {
        double x = unit(random) * w;
        double y = unit(random) * h;
        double heading = unit(random) * 2 * std::numbers::pi;
        std::vector<std::pair<double, double>> points{{x, y}};
        for (int leg = 0; leg < 12; ++leg) {
            heading += (unit(random) - 0.5) * 0.9;
            x += std::cos(heading) * page.px(0.4);
            y += std::sin(heading) * page.px(0.4);
            points.emplace_back(x, y);
        }
        // Roads 0, 3, 6 and 9 are major: wider, and red on colour maps.
        const bool major = road % 3 == 0;
        sheet.polyline(points, major ? page.pt(2.2) : page.pt(1.0), major && recipe.colour ? Colour{200, 60, 40} : kInk);
    }
    // Names: most along the sheet, some along rivers and roads.
    Font names(FreeSerif, page.pt(9));
    Font towns(FreeSans, page.pt(11));
    Font italic(FreeSerifItalic, page.pt(10));
    for (int i = 0; i < 45; ++i) {
        // Every third name is a town in sans with a small square marker; the rest alternate
        // between plain serif and italic, and the italic names are blue like the river.
        Font& font = i % 3 == 0 ? towns : i % 3 == 1 ? names : italic;
        // Names with i % 5 == 4 are turned by up to ±50°.
        const double angle = i % 5 == 4 ? (unit(random) - 0.5) * 100 : 0;
        const double x = margin + unit(random) * (w - 2 * margin - page.px(1.5));
        const double y = margin + page.px(0.2) + unit(random) * (h - 2 * margin - page.px(0.3));
        if (i % 3 == 0) {
            sheet.fillRect(x - page.pt(4), y - page.pt(4), x, y, kInk);
        }
        drawText(sheet, font, x + page.pt(3), y, Words(kLatin, font, random).word(4, 11), i % 3 == 2 ? blue : kInk, angle);
    }
    if (recipe.frame) {
        // The heavy outer frame sits at 0.55 of the margin from each edge.
        const double outer = margin * 0.55;
        sheet.line(outer, outer, w - outer, outer, page.pt(2.5), kInk);
        sheet.line(outer, h - outer, w - outer, h - outer, page.pt(2.5), kInk);
        sheet.line(outer, outer, outer, h - outer, page.pt(2.5), kInk);
        sheet.line(w - outer, outer, w - outer, h - outer, page.pt(2.5), kInk);
        // Everything drawn past the inner frame is cut back to the margin, as a printed sheet has it.
        for (int y = 0; y < sheet.height; ++y) {
            for (int x = 0; x < sheet.width; ++x) {
                const bool inMargin = x < margin || y < margin || x >= w - margin || y >= h - margin;
                // The band kept on each side of the outer lines is 1.4 pt wide, wider than their
                // half-width of 1.25 pt, so clearing the margin does not erase the frame.
                const bool onOuter = std::abs(x + 0.5 - outer) < page.pt(1.4) || std::abs(y + 0.5 - outer) < page.pt(1.4) ||
                                     std::abs(x + 0.5 - (w - outer)) < page.pt(1.4) || std::abs(y + 0.5 - (h - outer)) < page.pt(1.4);
                if (inMargin && !onOuter) {
                    sheet.at(x, y) = recipe.paper;
                }
            }
        }
        // The thin inner frame is drawn after the clearing, so it lies on the cut edge.
        sheet.line(margin, margin, w - margin, margin, page.pt(0.8), kInk);
        sheet.line(margin, h - margin, w - margin, h - margin, page.pt(0.8), kInk);
        sheet.line(margin, margin, margin, h - margin, page.pt(0.8), kInk);
        sheet.line(w - margin, margin, w - margin, h - margin, page.pt(0.8), kInk);
        Font title(FreeSerifBold, page.pt(14));
        // The title's baseline is 5 pt above the outer frame's top line.
        drawText(sheet, title, w / 2 - page.px(1.5), outer - page.pt(5), U"MAPA TOPOGRAFICZNA", kInk);
    }
    return sheet;
}

// ---------------------------------------------------------------------------------------------
// The scanner.

/// Mirror-image, faint, blurred text of the other side showing through the paper.
void bleedThrough(Sheet& sheet, const Page& page, std::mt19937& random)
{
    // The back side is a plain page on white. It is drawn with the same generator, so it uses up
    // random numbers that later steps would otherwise get.
    PageRecipe back;
    back.paper = kWhite;
    Sheet other = drawPage(page, back, random);
    for (int y = 0; y < sheet.height; ++y) {
        for (int x = 0; x < sheet.width; ++x) {
            // Reads the back page mirrored left to right.
            const Colour& c = other.at(sheet.width - 1 - x, y);
            // Cover follows how dark the back pixel is: white paper gives 0, and ink of 25 gives
            // about 0.16.
            sheet.blend(x, y, {120, 115, 110}, (255 - c.red) / 255.0f * 0.18f);
        }
    }
}

/// The page bent down near its right edge, as a book page curls towards the binding.
Sheet curl(const Sheet& sheet, double startShare, double dropPixels)
{
    // Pixels whose source row falls off the sheet keep the colour of the sheet's top-left pixel.
    Sheet result(sheet.width, sheet.height, sheet.at(0, 0));
    const double start = sheet.width * startShare;
    for (int x = 0; x < sheet.width; ++x) {
        // t is 0 up to the start and rises to about 1 at the right edge; the drop grows as t
        // squared. At 300 dpi with 0.8 and px(0.12), the last column moves down 36 pixels.
        const double t = std::max(0.0, (x - start) / (sheet.width - start));
        const double drop = dropPixels * t * t;
        for (int y = 0; y < sheet.height; ++y) {
            const double sy = y - drop;
            const int iy = static_cast<int>(std::floor(sy));
            // Interpolates linearly between the two source rows around sy.
            const double f = sy - iy;
            if (iy < 0 || iy + 1 >= sheet.height) {
                continue;
            }
            const Colour& a = sheet.at(x, iy);
            const Colour& b = sheet.at(x, iy + 1);
            result.at(x, y) = {static_cast<float>(a.red + (b.red - a.red) * f), static_cast<float>(a.green + (b.green - a.green) * f),
                               static_cast<float>(a.blue + (b.blue - a.blue) * f)};
        }
    }
    return result;
}

/// `sheet` turned clockwise by `angleDegrees` about its centre and placed with that centre at
/// (cx, cy) on a bed of `width` x `height`, by bilinear lookup; the rest is `bed`.
Sheet place(const Sheet& sheet, double angleDegrees, int width, int height, double cx, double cy, Colour bed)
{
    Sheet result(width, height, bed);
    const double cosine = std::cos(angleDegrees * kDegree);
    const double sine = std::sin(angleDegrees * kDegree);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            // The inverse turn: each bed pixel finds its point on the sheet, with the sheet's
            // centre at (cx, cy).
            const double sx = dx * cosine + dy * sine + sheet.width / 2.0 - 0.5;
            const double sy = -dx * sine + dy * cosine + sheet.height / 2.0 - 0.5;
            const int ix = static_cast<int>(std::floor(sx));
            const int iy = static_cast<int>(std::floor(sy));
            // Allows a border one pixel wide outside the sheet, so the sheet's edge blends into
            // the bed instead of stepping.
            if (ix < -1 || iy < -1 || ix >= sheet.width || iy >= sheet.height) {
                continue;
            }
            const double fx = sx - ix;
            const double fy = sy - iy;
            const auto sample = [&](int px, int py) { return px >= 0 && py >= 0 && px < sheet.width && py < sheet.height ? sheet.at(px, py) : bed; };
            const Colour a = sample(ix, iy), b = sample(ix + 1, iy), c = sample(ix, iy + 1), d = sample(ix + 1, iy + 1);
            const auto mix = [&](float Colour::*channel) {
                return static_cast<float>((a.*channel * (1 - fx) + b.*channel * fx) * (1 - fy) + (c.*channel * (1 - fx) + d.*channel * fx) * fy);
            };
            result.at(x, y) = {mix(&Colour::red), mix(&Colour::green), mix(&Colour::blue)};
        }
    }
    return result;
}

void blur(Sheet& sheet, double sigma)
{
    // The kernel reaches 2.5 sigma: a sigma of 0.8 scaled to 200 dpi is 0.53, which gives a radius
    // of 2 and five taps.
    const int radius = static_cast<int>(std::ceil(sigma * 2.5));
    std::vector<float> kernel;
    float total = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel.push_back(static_cast<float>(std::exp(-i * i / (2 * sigma * sigma))));
        total += kernel.back();
    }
    for (float& k : kernel) {
        // Normalised to sum to 1, so flat areas keep their value.
        k /= total;
    }
    std::vector<Colour> line;
    const auto pass = [&](int count, int length, auto&& get) {
        for (int i = 0; i < count; ++i) {
            // Results go to a separate line first; writing in place would feed pixels already
            // blurred into their neighbours.
            line.assign(static_cast<std::size_t>(length), {});
            for (int j = 0; j < length; ++j) {
                Colour sum{0, 0, 0};
                for (int k = -radius; k <= radius; ++k) {
                    // Edges repeat the end pixel, so borders do not darken or lighten.
                    const Colour& c = get(i, std::clamp(j + k, 0, length - 1));
                    const float weight = kernel[static_cast<std::size_t>(k + radius)];
                    sum.red += c.red * weight;
                    sum.green += c.green * weight;
                    sum.blue += c.blue * weight;
                }
                line[static_cast<std::size_t>(j)] = sum;
            }
            for (int j = 0; j < length; ++j) {
                get(i, j) = line[static_cast<std::size_t>(j)];
            }
        }
    };
    // A horizontal pass over the rows, then a vertical one over the columns.
    pass(sheet.height, sheet.width, [&](int y, int x) -> Colour& { return sheet.at(x, y); });
    pass(sheet.width, sheet.height, [&](int x, int y) -> Colour& { return sheet.at(x, y); });
}

/// Grain of the paper and the sensor: fine noise over a blotchy tone; `light` scales the light
/// across the sheet (1 everywhere for a scanner).
void noise(Sheet& sheet, std::mt19937& random, double sigma, double blotches, double lightFall)
{
    std::normal_distribution<float> grain(0, static_cast<float>(sigma));
    std::uniform_real_distribution<double> unit(0, 1);
    constexpr int kCells = 12;
    // 13 x 13 nodes bound 12 x 12 cells; each node adds up to ±blotches to the tone.
    std::array<std::array<double, kCells + 1>, kCells + 1> tone{};
    for (auto& row : tone) {
        for (double& t : row) {
            t = (unit(random) - 0.5) * 2 * blotches;
        }
    }
    const double lightX = unit(random);
    const double lightY = unit(random);
    for (int y = 0; y < sheet.height; ++y) {
        for (int x = 0; x < sheet.width; ++x) {
            const double gx = x * static_cast<double>(kCells) / sheet.width;
            const double gy = y * static_cast<double>(kCells) / sheet.height;
            // Clamped so that gx at the far edge still has a cell with a node to its right.
            const int ix = std::min(kCells - 1, static_cast<int>(gx));
            const int iy = std::min(kCells - 1, static_cast<int>(gy));
            const double fx = gx - ix;
            const double fy = gy - iy;
            const auto sx = static_cast<std::size_t>(ix);
            const auto sy = static_cast<std::size_t>(iy);
            const double t = (tone[sy][sx] * (1 - fx) + tone[sy][sx + 1] * fx) * (1 - fy) + (tone[sy + 1][sx] * (1 - fx) + tone[sy + 1][sx + 1] * fx) * fy;
            // Light falls linearly with distance from a random point on the sheet; 0 gives no
            // fall.
            const double light = 1 - lightFall * std::hypot(static_cast<double>(x) / sheet.width - lightX, static_cast<double>(y) / sheet.height - lightY);
            Colour& c = sheet.at(x, y);
            // One sample for all three channels, so the grain has no colour.
            const float n = grain(random);
            c = {static_cast<float>(c.red * light + t) + n, static_cast<float>(c.green * light + t) + n, static_cast<float>(c.blue * light + t) + n};
        }
    }
}

/// A camera's view of a page: the far edge narrower than the near one.
Sheet keystone(const Sheet& sheet, double narrowing, Colour table)
{
    Sheet result(sheet.width, sheet.height, table);
    for (int y = 0; y < sheet.height; ++y) {
        // The scale is 1 - narrowing on the top row and rises to 1 at the bottom, so the top is
        // narrowest.
        const double scale = 1 - narrowing * (1 - static_cast<double>(y) / sheet.height);
        for (int x = 0; x < sheet.width; ++x) {
            // Nearest-column lookup about the centre; columns that map off the sheet stay the
            // table colour.
            const double sx = (x - sheet.width / 2.0) / scale + sheet.width / 2.0;
            if (sx >= 0 && sx < sheet.width) {
                result.at(x, y) = sheet.at(static_cast<int>(sx), y);
            }
        }
    }
    return result;
}

std::uint8_t byte(float value)
{
    // Rounds and clamps: -3.2 gives 0 and 254.6 gives 255.
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

enum class Store { Grey, Colour, Bilevel };

TBitmap toBitmap(const Sheet& sheet, Store store)
{
    // Colour is stored at 24 bits, grey at 8 bits with a grey palette, and bilevel at 1 bit.
    TBitmap bitmap = TBitmap::CreateDib(sheet.width, sheet.height, store == Store::Colour ? 24 : store == Store::Grey ? 8 : 1);
    if (store == Store::Grey) {
        bitmap.SetPalette(images::greyPalette());
    } else if (store == Store::Bilevel) {
        // Index 0 is black and index 1 is white; a set bit means light.
        bitmap.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    }
    for (int y = 0; y < sheet.height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < sheet.width; ++x) {
            const Colour& c = sheet.at(x, y);
            // The usual luma weights; both the grey and the bilevel paths use it.
            const float g = 0.299f * c.red + 0.587f * c.green + 0.114f * c.blue;
            if (store == Store::Grey) {
                row[x] = byte(g);
            } else if (store == Store::Bilevel) {
                if (g >= 140) {
                    // Pixels with a luma of 140 or more set their bit. The leftmost pixel of each
                    // byte is the high bit.
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                }
            } else {
                // Stored blue, green, red in each triple.
                row[3 * x] = byte(c.blue);
                row[3 * x + 1] = byte(c.green);
                row[3 * x + 2] = byte(c.red);
            }
        }
    }
    return bitmap;
}

/// Through JPEG at `quality` and back, kept grey when it was grey.
TBitmap throughJpeg(const TBitmap& bitmap, int quality)
{
    const std::vector<std::uint8_t> data = images::encodeJpeg(bitmap, {.quality = quality});
    TBitmap decoded = images::decodeJpeg(data);
    // Colour input, or a grey decode, comes back as decoded.
    if (bitmap.BitsPerPixel() != 8 || decoded.BitsPerPixel() == 8) {
        return decoded;
    }
    TBitmap greyBitmap = TBitmap::CreateDib(decoded.Width(), decoded.Height(), 8);
    greyBitmap.SetPalette(images::greyPalette());
    for (int y = 0; y < decoded.Height(); ++y) {
        const std::uint8_t* from = decoded.ScanLine(y);
        std::uint8_t* to = greyBitmap.ScanLine(y);
        for (int x = 0; x < decoded.Width(); ++x) {
            // The weights sum to 256, so a shift by 8 keeps 0–255 (white 255, 255, 255 stays 255).
            // The smallest weight, 29, goes on the first byte of each triple.
            to[x] = static_cast<std::uint8_t>((from[3 * x] * 29 + from[3 * x + 1] * 150 + from[3 * x + 2] * 77) >> 8);
        }
    }
    return greyBitmap;
}

// ---------------------------------------------------------------------------------------------
// The recipes.

enum class Bed { Lid, Dark, DarkTwoSides, CopierMargin, BookEdge, Table };

struct Recipe {
    const char* name;
    // The result's kind, passed straight into the returned Scan.
    Kind kind;
    double dpi;
    Store store;
    // Values from 1 up go through throughJpeg at that quality.
    int jpegQuality; ///< 0: stored without loss
    // Selects drawMap with mapRecipe instead of drawPage with page.
    bool map = false;
    PageRecipe page{};
    MapRecipe mapRecipe{};
    // How the sheet lies on the glass and what shows around it; see the switch in makeScan.
    Bed bed = Bed::Lid;
    bool bleed = false;
    bool curled = false;
    bool stamped = false;
    // Sheet size; pixels are these inches times dpi.
    double widthInches = 8.27;
    double heightInches = 11.69;
    // For example, 0.8 at 200 dpi becomes 0.53.
    double blurSigma = 0.8; ///< at 300 dpi; scaled with the resolution
    double noiseSigma = 3;
    // A camera gives stronger blotches (10 instead of 2) and a light fall of 0.35.
    bool camera = false;
    // For example, 0.78 on ink 25 over paper 205 gives 25 + 180 * 0.78 = 165.4.
    float inkLift = 0; ///< fades the print towards the paper (0: none, 1: gone)
};

PageRecipe pageOf(Layout layout, FontFile font = Serif, const Script* script = &kLatin, double points = 10.5, int columns = 1,
                  Colour paper = {250, 249, 246})
{
    // Fields in PageRecipe's order.
    return {layout, font, script, points, columns, paper};
}

const Colour kGreyPaper = grey(196);
const Colour kYellowed{232, 220, 188};

// Positional aggregates: trailing values such as 5.8, 4.1 or 1.6 fill Recipe's fields in
// declaration order, so reordering Recipe's fields changes what every entry means.
const Recipe kRecipes[] = {
    {"serif page, 300 dpi, grey JPEG", Kind::Page, 300, Store::Grey, 85, false, pageOf(Layout::Plain)},
    {"sans page on yellowed paper, 200 dpi, colour", Kind::Page, 200, Store::Colour, 0, false, pageOf(Layout::Plain, Sans, &kLatin, 11, 1, kYellowed)},
    {"grey paper, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kLatin, 11, 1, kGreyPaper)},
    {"newspaper, five columns, 300 dpi, grey JPEG", Kind::Page, 300, Store::Grey, 80, false, pageOf(Layout::Newspaper, FreeSerif, &kLatin, 7.5, 5)},
    {"newspaper, four columns, yellowed, 200 dpi, colour JPEG", Kind::Page, 200, Store::Colour, 75, false,
     pageOf(Layout::Newspaper, FreeSerif, &kLatin, 8, 4, kYellowed), {}, Bed::Lid, true},
    {"blackletter page, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, Blackletter, &kLatin, 13, 1, kYellowed)},
    {"blackletter, two columns, 200 dpi, colour JPEG", Kind::Page, 200, Store::Colour, 80, false, pageOf(Layout::Columns, Blackletter, &kLatin, 12, 2, kYellowed)},
    {"small type, 150 dpi, grey", Kind::Page, 150, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kLatin, 8)},
    {"small type, 150 dpi, colour JPEG 70", Kind::Page, 150, Store::Colour, 70, false, pageOf(Layout::Columns, Sans, &kLatin, 7.5, 2)},
    {"Greek page, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kGreek)},
    {"Cyrillic page, 200 dpi, grey JPEG", Kind::Page, 200, Store::Grey, 85, false, pageOf(Layout::Plain, Serif, &kCyrillic)},
    {"Hebrew page, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kHebrew, 12)},
    {"Arabic page, 300 dpi, grey JPEG", Kind::Page, 300, Store::Grey, 85, false, pageOf(Layout::Plain, FreeSerif, &kArabic, 13)},
    {"Japanese page, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, Japanese, &kJapanese, 10)},
    {"Japanese in columns, 300 dpi, grey JPEG", Kind::Page, 300, Store::Grey, 85, false, pageOf(Layout::Vertical, Japanese, &kJapanese, 11)},
    {"Devanagari page, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kDevanagari, 12)},
    {"two columns, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Columns, Serif, &kLatin, 10, 2)},
    {"two columns, 600 dpi, grey JPEG", Kind::Page, 600, Store::Grey, 85, false, pageOf(Layout::Columns, FreeSerif, &kLatin, 9, 2), {}, Bed::Lid, false, false, false, 5.8, 4.1},
    {"three columns, 400 dpi, colour", Kind::Page, 400, Store::Colour, 0, false, pageOf(Layout::Columns, FreeSans, &kLatin, 9, 3), {}, Bed::Lid, false, false, false, 6.5, 8.0},
    {"ruled table, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Table, Sans)},
    {"table of figures, 200 dpi, grey JPEG", Kind::Page, 200, Store::Grey, 80, false, pageOf(Layout::NumbersTable, FreeSans, &kLatin, 10)},
    {"letter, lower half blank, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Letter)},
    {"text on the lower third, 200 dpi, colour JPEG", Kind::Page, 200, Store::Colour, 85, false, pageOf(Layout::Footer, Sans)},
    {"stamp and handwriting, 300 dpi, colour JPEG", Kind::Page, 300, Store::Colour, 80, false, pageOf(Layout::Letter, FreeSerif), {}, Bed::Lid, false, false, true},
    {"bleed-through, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kLatin, 11, 1, kYellowed), {}, Bed::Lid, true},
    {"book page, curl and edge, 300 dpi, grey", Kind::Page, 300, Store::Grey, 85, false, pageOf(Layout::Plain, Serif, &kLatin, 10, 1, kYellowed), {}, Bed::BookEdge, false, true},
    {"photocopy with a dark margin, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, Sans), {}, Bed::CopierMargin},
    {"page on a bed on two sides, 300 dpi, grey", Kind::Page, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif), {}, Bed::DarkTwoSides},
    {"page on a dark bed, 200 dpi, colour JPEG", Kind::Page, 200, Store::Colour, 85, false, pageOf(Layout::Columns, Serif, &kLatin, 10, 2), {}, Bed::Dark},
    {"grey paper with page edges, 300 dpi, grey JPEG", Kind::Page, 300, Store::Grey, 85, false, pageOf(Layout::Plain, Serif, &kLatin, 10, 1, grey(205)), {}, Bed::BookEdge},
    {"600 dpi page, grey", Kind::Page, 600, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kLatin, 10), {}, Bed::Lid, false, false, false, 4.1, 5.8},
    {"fax-like bilevel page, 200 dpi", Kind::Page, 200, Store::Bilevel, 0, false, pageOf(Layout::Plain, FreeSans, &kLatin, 10)},
    {"topographic map with frame, 300 dpi, colour JPEG", Kind::Map, 300, Store::Colour, 85, true, {}, {true, true, true, true}, Bed::Lid, false, false, false, 9, 7},
    {"topographic map without frame, 200 dpi, colour", Kind::Map, 200, Store::Colour, 0, true, {}, {false, true, true, true}, Bed::Lid, false, false, false, 10, 8},
    {"map without frame or grid, 200 dpi, colour JPEG", Kind::Map, 200, Store::Colour, 85, true, {}, {false, false, true, true}, Bed::Lid, false, false, false, 10, 8},
    {"map with frame, no grid, 300 dpi, colour", Kind::Map, 300, Store::Colour, 0, true, {}, {true, false, false, true}, Bed::Lid, false, false, false, 8, 7},
    {"map on a bed on two sides, 300 dpi, colour", Kind::Map, 300, Store::Colour, 0, true, {}, {true, true, true, true}, Bed::DarkTwoSides, false, false, false, 9, 7},
    {"old grey map, 400 dpi, grey JPEG", Kind::Map, 400, Store::Grey, 80, true, {}, {true, true, true, false, kYellowed}, Bed::Lid, false, false, false, 6, 5},
    {"map on grey paper, 300 dpi, grey", Kind::Map, 300, Store::Grey, 0, true, {}, {true, true, true, false, grey(200)}, Bed::Lid, false, false, false, 9, 7},
    {"map, 150 dpi, colour JPEG 70", Kind::Map, 150, Store::Colour, 70, true, {}, {true, true, true, true}, Bed::Lid, false, false, false, 14, 11},
    {"photograph of a page", Kind::Hard, 200, Store::Colour, 80, false, pageOf(Layout::Plain, Serif), {}, Bed::Table, false, true, false, 8.27, 11.69, 1.6, 5, true},
    {"faded print, low contrast, 300 dpi, grey", Kind::Hard, 300, Store::Grey, 0, false, pageOf(Layout::Plain, FreeSerif, &kLatin, 10, 1, grey(205)), {}, Bed::Lid, false, false, false, 8.27, 11.69, 1.2, 4, false, 0.78f},
    {"large halftone and caption, 300 dpi, grey JPEG", Kind::Hard, 300, Store::Grey, 80, false, pageOf(Layout::Photo)},
    {"handwritten page, 200 dpi, colour JPEG", Kind::Hard, 200, Store::Colour, 85, false, pageOf(Layout::Handwritten, Serif, &kLatin, 10, 1, kYellowed)},
};

} // namespace

// Returns the path of the first font file that does not exist, or an empty string when all are
// present.
std::string missingFont()
{
    for (const char* file : kFontFiles) {
        if (!std::filesystem::exists(file)) {
            return file;
        }
    }
    return {};
}

int scanCount()
{
    return static_cast<int>(std::size(kRecipes));
}

// No range check: index must be from 0 to scanCount() - 1.
std::string scanName(int index)
{
    return kRecipes[index].name;
}

// Builds one scan, the same for the same index and seed. Every step draws from one generator, so
// its steps must keep their order.
Scan makeScan(int index, std::uint32_t seed)
{
    const Recipe& recipe = kRecipes[index];
    // The index is mixed in so that recipes sharing a seed get different streams; unsigned
    // arithmetic wraps.
    std::mt19937 random(seed * 7919u + static_cast<std::uint32_t>(index));
    std::uniform_real_distribution<double> unit(0, 1);
    const Page page{recipe.dpi, recipe.widthInches, recipe.heightInches};
    Sheet sheet = recipe.map ? drawMap(page, recipe.mapRecipe, random) : drawPage(page, recipe.page, random);
    const Colour paper = recipe.map ? recipe.mapRecipe.paper : recipe.page.paper;
    // Fades the print towards the paper colour before the stamp, so the stamp stays at full
    // strength.
    if (recipe.inkLift > 0) {
        for (Colour& c : sheet.pixels) {
            c = {c.red + (paper.red - c.red) * recipe.inkLift, c.green + (paper.green - c.green) * recipe.inkLift,
                 c.blue + (paper.blue - c.blue) * recipe.inkLift};
        }
    }
    if (recipe.stamped) {
        Font font(FreeSerifBold, page.pt(9));
        stamp(sheet, font, random, sheet.width * (0.55 + unit(random) * 0.2), sheet.height * (0.2 + unit(random) * 0.15), page.px(0.7));
    }
    // Bleed-through comes after the stamp, so it darkens the stamp as well.
    if (recipe.bleed) {
        bleedThrough(sheet, page, random);
    }
    if (recipe.curled) {
        sheet = curl(sheet, 0.8, page.px(0.12));
    }
    // The sheet's own skew as it lay on the glass: the score does not need to know it.
    const double ownSkew = (unit(random) - 0.5) * 3;
    const int w = sheet.width;
    const int h = sheet.height;
    // A 1 x 1 placeholder that every case below replaces.
    Sheet scan(1, 1, paper);
    switch (recipe.bed) {
    case Bed::Lid:
        scan = place(sheet, ownSkew, w, h, w / 2.0, h / 2.0, grey(250));
        break;
    case Bed::Dark:
        // A border 0.8 inch wider and taller, with the sheet centred, leaves 0.4 inch of dark bed
        // on each side.
        scan = place(sheet, ownSkew, w + page.px(0.8), h + page.px(0.8), (w + page.px(0.8)) / 2.0, (h + page.px(0.8)) / 2.0, grey(30));
        break;
    case Bed::DarkTwoSides:
        // The sheet pushed into the top left corner of the glass: the bed shows right and below.
        scan = place(sheet, ownSkew, w + page.px(0.3), h + page.px(0.5), w / 2.0 - page.px(0.1), h / 2.0 - page.px(0.05), grey(35));
        break;
    case Bed::CopierMargin: {
        // The same size as the sheet, moved right 0.25 inch and up 0.15 inch: a dark strip on the
        // left and at the bottom, while the right and top are cut.
        scan = place(sheet, ownSkew, w, h, w / 2.0 + page.px(0.25), h / 2.0 - page.px(0.15), grey(40));
        break;
    }
    case Bed::BookEdge: {
        // 0.6 inch wider, to the right, where the edges of the pages below are drawn.
        scan = place(sheet, ownSkew, w + page.px(0.6), h, w / 2.0, h / 2.0, grey(60));
        // The edges of the pages below, a few dark lines close together, and the gutter's shadow.
        for (int i = 0; i < 6; ++i) {
            const double x = w + page.px(0.05) + i * page.px(0.06);
            // Each line leans a little more than the one before.
            scan.line(x, 0, x + page.px(0.02) * i, h, page.pt(0.8), grey(20));
        }
        for (int y = 0; y < scan.height; ++y) {
            for (int x = 0; x < page.px(0.5); ++x) {
                // The gutter's shadow: the left half inch is scaled from 0.55 at x = 0 up to 1 at
                // its right end.
                scan.at(x, y) = {scan.at(x, y).red * static_cast<float>(0.55 + 0.45 * x / page.px(0.5)),
                                 scan.at(x, y).green * static_cast<float>(0.55 + 0.45 * x / page.px(0.5)),
                                 scan.at(x, y).blue * static_cast<float>(0.55 + 0.45 * x / page.px(0.5))};
            }
        }
        break;
    }
    case Bed::Table:
        // The keystone is done before the turn, so the narrowing follows the page. place adds a
        // 0.3 inch table border on every side.
        scan = place(keystone(sheet, 0.06, {90, 70, 50}), ownSkew, w + page.px(0.6), h + page.px(0.6), (w + page.px(0.6)) / 2.0,
                     (h + page.px(0.6)) / 2.0, {90, 70, 50});
        break;
    }
    // Blur and noise come after placing, so they cover the bed as well as the page, as a scanner's
    // would.
    blur(scan, recipe.blurSigma * recipe.dpi / 300);
    noise(scan, random, recipe.noiseSigma, recipe.camera ? 10 : 2, recipe.camera ? 0.35 : 0.0);
    TBitmap bitmap = toBitmap(scan, recipe.store);
    if (recipe.jpegQuality > 0) {
        // JPEG is last, on the stored bitmap; grey stays grey.
        bitmap = throughJpeg(bitmap, recipe.jpegQuality);
    }
    return {recipe.name, recipe.kind, std::move(bitmap)};
}

} // namespace veltrask::bench::scans
