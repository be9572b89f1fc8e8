// SPDX-License-Identifier: MIT
// Synthetic scans for the skew finder: text pages and map sheets drawn in code, turned by a
// known angle with a bicubic resampling turn and white (or scanner-bed) fill, as a rescan of a
// skewed sheet would give, then stored as grey, colour or bilevel bitmaps.
#pragma once

#include "images/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace veltrask::images::skewfixtures {

struct Colour {
    float red = 255;
    float green = 255;
    float blue = 255;
};

inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kBlack{20, 20, 20};

/// A picture of float channels, drawn on before it becomes a bitmap.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;

    Canvas(int w, int h, Colour background = kWhite) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), background) {}
    Colour& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
    const Colour& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }

    void fillRect(double left, double top, double right, double bottom, Colour colour)
    {
        const int x0 = std::max(0, static_cast<int>(std::floor(left)));
        const int y0 = std::max(0, static_cast<int>(std::floor(top)));
        const int x1 = std::min(width, static_cast<int>(std::ceil(right)));
        const int y1 = std::min(height, static_cast<int>(std::ceil(bottom)));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                at(x, y) = colour;
            }
        }
    }

    /// A straight stroke of the given width between two points.
    void line(double x0, double y0, double x1, double y1, double strokeWidth, Colour colour)
    {
        const double dx = x1 - x0;
        const double dy = y1 - y0;
        const double length2 = std::max(1e-9, dx * dx + dy * dy);
        const double half = strokeWidth / 2;
        const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - half)));
        const int right = std::min(width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + half)));
        const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - half)));
        const int bottom = std::min(height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + half)));
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const double t = std::clamp(((x + 0.5 - x0) * dx + (y + 0.5 - y0) * dy) / length2, 0.0, 1.0);
                const double ex = x + 0.5 - (x0 + t * dx);
                const double ey = y + 0.5 - (y0 + t * dy);
                if (ex * ex + ey * ey <= half * half) {
                    at(x, y) = colour;
                }
            }
        }
    }

    /// An ellipse filled with a colour (a map's lake, forest or built-up area).
    void ellipse(double cx, double cy, double rx, double ry, Colour colour)
    {
        for (int y = std::max(0, static_cast<int>(cy - ry)); y < std::min(height, static_cast<int>(cy + ry) + 1); ++y) {
            for (int x = std::max(0, static_cast<int>(cx - rx)); x < std::min(width, static_cast<int>(cx + rx) + 1); ++x) {
                const double u = (x - cx) / rx;
                const double v = (y - cy) / ry;
                if (u * u + v * v <= 1) {
                    at(x, y) = colour;
                }
            }
        }
    }

    /// A word of `letters` made-up glyphs of height `size` along a baseline from (x, y) at
    /// `angleDegrees` (clockwise), each glyph a 5 x 7 pattern of square dots, each dot inked
    /// with the chance `fill` (a glyph keeps its stem and foot whatever it is). Returns the
    /// baseline's length.
    double word(double x, double y, int letters, double size, double angleDegrees, std::mt19937& random, Colour colour = kBlack,
                double fill = 0.45)
    {
        const double cosine = std::cos(angleDegrees * std::numbers::pi / 180);
        const double sine = std::sin(angleDegrees * std::numbers::pi / 180);
        const double dot = size / 7;
        std::bernoulli_distribution ink(fill);
        std::bernoulli_distribution tall(0.25);
        double along = 0;
        for (int letter = 0; letter < letters; ++letter) {
            // x-height letters use the lower five rows; some rise above them as ascenders do.
            const int firstRow = tall(random) ? 0 : 2;
            for (int row = firstRow; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    // The glyph keeps a stem so that no letter is empty.
                    if (column != 0 && row != 6 && !ink(random)) {
                        continue;
                    }
                    const double u = along + column * dot;
                    const double v = (row - 7) * dot;
                    const double px = x + u * cosine - v * sine;
                    const double py = y + u * sine + v * cosine;
                    fillRect(px, py, px + dot * 1.05, py + dot * 1.05, colour);
                }
            }
            along += 6.5 * dot;
        }
        return along;
    }
};

/// A page of text: one or two columns of justified lines of words, optionally a ruled table.
inline Canvas textPage(int width, int height, std::uint32_t seed, int columns = 1, bool table = false)
{
    std::mt19937 random(seed);
    Canvas page(width, height);
    const double size = 11;
    const double margin = width * 0.09;
    const double gap = width * 0.05;
    const double columnWidth = (width - 2 * margin - (columns - 1) * gap) / columns;
    std::uniform_int_distribution<int> letters(2, 9);
    double top = height * 0.08;
    const double bottom = height * 0.92;
    if (table) {
        // A ruled table across the top of the page.
        const double tableBottom = top + 8 * 22;
        for (int row = 0; row <= 8; ++row) {
            page.line(margin, top + row * 22, width - margin, top + row * 22, 1.5, kBlack);
        }
        for (int column = 0; column <= 4; ++column) {
            const double x = margin + column * (width - 2 * margin) / 4;
            page.line(x, top, x, tableBottom, 1.5, kBlack);
        }
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 4; ++column) {
                page.word(margin + 6 + column * (width - 2 * margin) / 4, top + row * 22 + 17, letters(random) / 2 + 1, size, 0, random);
            }
        }
        top = tableBottom + 30;
    }
    for (int column = 0; column < columns; ++column) {
        const double left = margin + column * (columnWidth + gap);
        for (double baseline = top + size; baseline < bottom; baseline += size * 1.7) {
            double x = left;
            // Some lines end a paragraph early.
            const double end = left + columnWidth * (std::uniform_real_distribution<double>(0, 1)(random) < 0.15 ? 0.5 : 1.0);
            while (true) {
                const int count = letters(random);
                if (x + count * size * 6.5 / 7 > end) {
                    break;
                }
                x += page.word(x, baseline, count, size, 0, random) + size * 0.7;
            }
        }
    }
    return page;
}

/// A map sheet: coloured areas, a graticule, roads and a river, lettering in several
/// directions, and a double frame around it all.
inline Canvas mapSheet(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Canvas map(width, height);
    const double margin = std::min(width, height) * 0.06;
    const Colour tints[] = {{205, 230, 190}, {190, 215, 245}, {245, 225, 200}, {235, 235, 170}};
    for (int i = 0; i < 14; ++i) {
        map.ellipse(margin + unit(random) * (width - 2 * margin), margin + unit(random) * (height - 2 * margin),
                    20 + unit(random) * width * 0.12, 20 + unit(random) * height * 0.12, tints[i % 4]);
    }
    const Colour grid{90, 90, 140};
    for (double x = margin + 90; x < width - margin; x += 160) {
        map.line(x, margin, x, height - margin, 1.2, grid);
    }
    for (double y = margin + 70; y < height - margin; y += 160) {
        map.line(margin, y, width - margin, y, 1.2, grid);
    }
    // A river that wanders, roads in any direction.
    double riverY = height * 0.3;
    for (double x = margin; x < width - margin; x += 6) {
        const double next = height * 0.3 + std::sin(x / 70.0) * 40 + std::sin(x / 23.0) * 8;
        map.line(x, riverY, x + 6, next, 3, {60, 110, 210});
        riverY = next;
    }
    for (int road = 0; road < 6; ++road) {
        double x = margin + unit(random) * (width - 2 * margin);
        double y = margin + unit(random) * (height - 2 * margin);
        double heading = unit(random) * 2 * std::numbers::pi;
        for (int leg = 0; leg < 6; ++leg) {
            heading += (unit(random) - 0.5) * 1.2;
            const double nx = std::clamp(x + std::cos(heading) * 90, margin, width - margin);
            const double ny = std::clamp(y + std::sin(heading) * 90, margin, height - margin);
            map.line(x, y, nx, ny, road % 2 == 0 ? 3.5 : 2, road % 2 == 0 ? Colour{200, 60, 40} : kBlack);
            x = nx;
            y = ny;
        }
    }
    std::uniform_int_distribution<int> letters(4, 10);
    for (int name = 0; name < 16; ++name) {
        const double angle = name % 3 == 0 ? (unit(random) - 0.5) * 120 : 0;
        map.word(margin + 20 + unit(random) * (width - 3 * margin - 100), margin + 30 + unit(random) * (height - 2 * margin - 60),
                 letters(random), name % 4 == 0 ? 16 : 10, angle, random);
    }
    // The frame: a heavy outer line and a thin inner one, with a title in the margin.
    map.line(margin * 0.5, margin * 0.5, width - margin * 0.5, margin * 0.5, 4, kBlack);
    map.line(margin * 0.5, height - margin * 0.5, width - margin * 0.5, height - margin * 0.5, 4, kBlack);
    map.line(margin * 0.5, margin * 0.5, margin * 0.5, height - margin * 0.5, 4, kBlack);
    map.line(width - margin * 0.5, margin * 0.5, width - margin * 0.5, height - margin * 0.5, 4, kBlack);
    map.line(margin, margin, width - margin, margin, 1.5, kBlack);
    map.line(margin, height - margin, width - margin, height - margin, 1.5, kBlack);
    map.line(margin, margin, margin, height - margin, 1.5, kBlack);
    map.line(width - margin, margin, width - margin, height - margin, 1.5, kBlack);
    return map;
}

/// Contour lines about a hilltop: closed wavy curves, one inside the other.
inline void contours(Canvas& map, double cx, double cy, double step, int levels, std::mt19937& random, Colour colour)
{
    std::uniform_real_distribution<double> unit(0, 1);
    for (int level = 1; level <= levels; ++level) {
        const double radius = level * step;
        const double wobble = unit(random) * 6;
        double px = 0, py = 0;
        for (int i = 0; i <= 90; ++i) {
            const double t = i * 2 * std::numbers::pi / 90;
            const double r = radius * (1 + 0.25 * std::sin(3 * t + wobble) + 0.1 * std::sin(7 * t));
            const double x = cx + r * std::cos(t) * 1.4;
            const double y = cy + r * std::sin(t);
            if (i > 0) {
                map.line(px, py, x, y, 1.2, colour);
            }
            px = x;
            py = y;
        }
    }
}

/// A map sheet without a frame, cut from a larger one: a graticule, a broad river, roads and
/// contour lines run off all four edges and are joined into one network there; names along the
/// sheet and a few along roads.
inline Canvas framelessMap(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Canvas map(width, height, {246, 244, 236});
    const Colour tints[] = {{205, 230, 190}, {190, 215, 245}, {245, 225, 200}, {235, 235, 170}};
    for (int i = 0; i < 14; ++i) {
        map.ellipse(unit(random) * width, unit(random) * height, 20 + unit(random) * width * 0.12, 20 + unit(random) * height * 0.1,
                    tints[i % 4]);
    }
    for (int hill = 0; hill < 4; ++hill) {
        contours(map, unit(random) * width, unit(random) * height, 22, 7, random, {170, 110, 60});
    }
    const Colour grid{60, 60, 150};
    for (double x = 70; x < width; x += 170) {
        map.line(x, 0, x, height, 1.2, grid);
    }
    for (double y = 50; y < height; y += 170) {
        map.line(0, y, width, y, 1.2, grid);
    }
    double riverY = height * 0.45;
    for (double x = -6; x < width + 6; x += 6) {
        const double next = height * 0.45 + std::sin(x / 90.0) * 50 + std::sin(x / 27.0) * 6;
        map.line(x, riverY, x + 6, next, 7, {50, 110, 210});
        riverY = next;
    }
    for (int road = 0; road < 8; ++road) {
        double x = unit(random) * width;
        double y = unit(random) * height;
        double heading = unit(random) * 2 * std::numbers::pi;
        for (int leg = 0; leg < 10; ++leg) {
            heading += (unit(random) - 0.5) * 0.9;
            const double nx = x + std::cos(heading) * 80;
            const double ny = y + std::sin(heading) * 80;
            map.line(x, y, nx, ny, road % 3 == 0 ? 6 : 2.5, road % 3 == 0 ? Colour{200, 60, 40} : kBlack);
            x = nx;
            y = ny;
        }
    }
    std::uniform_int_distribution<int> letters(4, 10);
    for (int name = 0; name < 24; ++name) {
        const double angle = name % 5 == 4 ? (unit(random) - 0.5) * 100 : 0;
        map.word(20 + unit(random) * (width - 160), 30 + unit(random) * (height - 60), letters(random), name % 3 == 0 ? 14 : 10, angle, random);
    }
    return map;
}

/// A sparse map sheet with no straight line on it: contour lines, winding roads and a river
/// that run every way, and names standing apart from each other, most along the sheet and every
/// fifth at an angle of its own. Only the names' lines tell the sheet's skew.
inline Canvas namesMap(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Canvas map(width, height, {246, 244, 236});
    for (int hill = 0; hill < 3; ++hill) {
        contours(map, unit(random) * width, unit(random) * height, 24, 6, random, {110, 70, 40});
    }
    double riverY = height * 0.4;
    for (double x = 0; x < width; x += 6) {
        const double next = height * 0.4 + std::sin(x / 80.0) * 45;
        map.line(x, riverY, x + 6, next, 4, {50, 110, 210});
        riverY = next;
    }
    for (int road = 0; road < 5; ++road) {
        double x = unit(random) * width;
        double y = unit(random) * height;
        double heading = unit(random) * 2 * std::numbers::pi;
        for (int leg = 0; leg < 8; ++leg) {
            heading += (unit(random) - 0.5) * 0.9;
            const double nx = x + std::cos(heading) * 70;
            const double ny = y + std::sin(heading) * 70;
            map.line(x, y, nx, ny, 2, kBlack);
            x = nx;
            y = ny;
        }
    }
    std::uniform_int_distribution<int> letters(5, 9);
    for (int name = 0; name < 26; ++name) {
        const double angle = name % 5 == 4 ? (unit(random) - 0.5) * 100 : 0;
        map.word(20 + unit(random) * (width - 180), 30 + unit(random) * (height - 60), letters(random), name % 3 == 0 ? 18 : 14, angle,
                 random, kBlack, 0.75);
    }
    return map;
}

/// A blank sheet with the faint mottling of paper.
inline Canvas blankPage(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> grain(0, 3);
    Canvas page(width, height, {245, 243, 238});
    for (Colour& pixel : page.pixels) {
        const float noise = grain(random);
        pixel = {pixel.red + noise, pixel.green + noise, pixel.blue + noise};
    }
    return page;
}

/// A photograph-like picture: soft blobs of colour over fine grain, with no straight lines.
inline Canvas photograph(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Blob {
        double x, y, radius;
        Colour colour;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 40; ++i) {
        blobs.push_back({unit(random) * width, unit(random) * height, 20 + unit(random) * width * 0.2,
                         {static_cast<float>(unit(random) * 255), static_cast<float>(unit(random) * 255),
                          static_cast<float>(unit(random) * 255)}});
    }
    std::normal_distribution<float> grain(0, 12);
    Canvas picture(width, height, {128, 128, 128});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double red = 0, green = 0, blue = 0, weights = 1e-6;
            for (const Blob& blob : blobs) {
                const double d2 = ((x - blob.x) * (x - blob.x) + (y - blob.y) * (y - blob.y)) / (blob.radius * blob.radius);
                const double weight = std::exp(-d2);
                red += weight * blob.colour.red;
                green += weight * blob.colour.green;
                blue += weight * blob.colour.blue;
                weights += weight;
            }
            const float noise = grain(random);
            picture.at(x, y) = {static_cast<float>(red / weights) + noise, static_cast<float>(green / weights) + noise,
                                static_cast<float>(blue / weights) + noise};
        }
    }
    return picture;
}

/// The cubic convolution kernel of Keys (a = -0.5), as image editors' bicubic uses.
inline double cubic(double t)
{
    t = std::abs(t);
    if (t < 1) {
        return (1.5 * t - 2.5) * t * t + 1;
    }
    if (t < 2) {
        return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    }
    return 0;
}

/// `source` turned clockwise on screen by `angleDegrees` about its centre, into a canvas of
/// the given size centred on it, by bicubic resampling; outside the source is `fill`.
inline Canvas turnBicubic(const Canvas& source, double angleDegrees, int width, int height, Colour fill = kWhite)
{
    Canvas result(width, height, fill);
    const double cosine = std::cos(angleDegrees * std::numbers::pi / 180);
    const double sine = std::sin(angleDegrees * std::numbers::pi / 180);
    const double sourceCx = source.width / 2.0;
    const double sourceCy = source.height / 2.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - width / 2.0;
            const double dy = y + 0.5 - height / 2.0;
            const double sx = dx * cosine + dy * sine + sourceCx - 0.5;
            const double sy = -dx * sine + dy * cosine + sourceCy - 0.5;
            if (sx < -1 || sy < -1 || sx > source.width || sy > source.height) {
                continue;
            }
            const int ix = static_cast<int>(std::floor(sx));
            const int iy = static_cast<int>(std::floor(sy));
            double red = 0, green = 0, blue = 0;
            for (int j = -1; j <= 2; ++j) {
                const double wy = cubic(sy - (iy + j));
                for (int i = -1; i <= 2; ++i) {
                    const double w = wy * cubic(sx - (ix + i));
                    const int px = ix + i;
                    const int py = iy + j;
                    const Colour& c = px >= 0 && py >= 0 && px < source.width && py < source.height ? source.at(px, py) : fill;
                    red += w * c.red;
                    green += w * c.green;
                    blue += w * c.blue;
                }
            }
            result.at(x, y) = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
        }
    }
    return result;
}

/// Puts `sheet` turned by `angleDegrees` on a dark scanner bed `border` pixels wider each way.
inline Canvas onScannerBed(const Canvas& sheet, double angleDegrees, int border)
{
    return turnBicubic(sheet, angleDegrees, sheet.width + 2 * border, sheet.height + 2 * border, {28, 30, 33});
}

/// A scan of grey paper that runs to the scan's edges, with the sheet's text skewed by
/// `textDegrees` on it, then turned by `turnDegrees` onto a white canvas large enough to hold it
/// all, as an earlier turn by an editor leaves it: the white corners' edges are the outline of
/// the scan, at another angle than its text.
inline Canvas greyScanOnWhiteCanvas(const Canvas& sheet, float paperGrey, double textDegrees, double turnDegrees)
{
    Canvas grey = sheet;
    for (Colour& pixel : grey.pixels) {
        // White paper becomes the grey paper; the ink stays as dark as it was.
        const auto toGrey = [&](float value) { return kBlack.red + (value - kBlack.red) * (paperGrey - kBlack.red) / (255 - kBlack.red); };
        pixel = {toGrey(pixel.red), toGrey(pixel.green), toGrey(pixel.blue)};
    }
    const Colour paper{paperGrey, paperGrey, paperGrey};
    const Canvas scan = turnBicubic(grey, textDegrees, sheet.width, sheet.height, paper);
    const double radians = turnDegrees * std::numbers::pi / 180;
    const int width = static_cast<int>(std::ceil(sheet.width * std::abs(std::cos(radians)) + sheet.height * std::abs(std::sin(radians))));
    const int height = static_cast<int>(std::ceil(sheet.width * std::abs(std::sin(radians)) + sheet.height * std::abs(std::cos(radians))));
    return turnBicubic(scan, turnDegrees, width, height, kWhite);
}

/// A page of two columns whose lines are out of step by `shift` pixels (by default half a
/// line, of textPage's 11 px type with lines 1.7 apart), as columns set apart are: at the slope
/// that shifts one column half a line against the other, their lines fall together too, and
/// the sweep has a second peak there.
inline Canvas columnsOutOfStep(int width, int height, std::uint32_t seed, int shift = 9)
{
    const Canvas left = textPage(width / 2, height, seed);
    const Canvas right = textPage(width - width / 2, height, seed + 1);
    Canvas page(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < left.width; ++x) {
            page.at(x, y) = left.at(x, y);
        }
        for (int x = 0; x < right.width && y >= shift; ++x) {
            page.at(left.width + x, y) = right.at(x, y - shift);
        }
    }
    return page;
}

/// `sheet` sheared as a scanner whose carriage runs a little askew gives it: each row moved
/// right by its distance from the top times tan(`shearDegrees`), so that lines across keep
/// their angle and upright ones lean by `shearDegrees`.
inline Canvas sheared(const Canvas& sheet, double shearDegrees)
{
    Canvas result(sheet.width, sheet.height);
    const double slope = std::tan(shearDegrees * std::numbers::pi / 180);
    for (int y = 0; y < sheet.height; ++y) {
        const double shift = (y - sheet.height / 2.0) * slope;
        const int whole = static_cast<int>(std::floor(shift));
        const float part = static_cast<float>(shift - whole);
        for (int x = 0; x < sheet.width; ++x) {
            const int from = x - whole;
            const Colour a = from >= 0 && from < sheet.width ? sheet.at(from, y) : kWhite;
            const Colour b = from - 1 >= 0 && from - 1 < sheet.width ? sheet.at(from - 1, y) : kWhite;
            result.at(x, y) = {a.red + (b.red - a.red) * part, a.green + (b.green - a.green) * part, a.blue + (b.blue - a.blue) * part};
        }
    }
    return result;
}

/// `sheet` at half its size, each pixel the mean of two by two: as a scan at half the
/// resolution, with type half as high.
inline Canvas halfSize(const Canvas& sheet)
{
    Canvas half(sheet.width / 2, sheet.height / 2);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            Colour sum{0, 0, 0};
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const Colour& c = sheet.at(2 * x + i, 2 * y + j);
                    sum = {sum.red + c.red / 4, sum.green + c.green / 4, sum.blue + c.blue / 4};
                }
            }
            half.at(x, y) = sum;
        }
    }
    return half;
}

/// Two pages side by side, each with its own skew, as a scanned book spread.
inline Canvas spread(const Canvas& left, double leftDegrees, const Canvas& right, double rightDegrees)
{
    const Canvas a = turnBicubic(left, leftDegrees, left.width, left.height);
    const Canvas b = turnBicubic(right, rightDegrees, right.width, right.height);
    Canvas both(a.width + b.width, std::max(a.height, b.height));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            both.at(x, y) = a.at(x, y);
        }
    }
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            both.at(a.width + x, y) = b.at(x, y);
        }
    }
    return both;
}

enum class Depth { Bilevel, Grey, Colour };

inline std::uint8_t channel(float value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

/// The canvas stored as a bitmap of the given depth: 1 bit (black where darker than mid grey),
/// 8-bit grey or 24-bit colour.
inline TBitmap toBitmap(const Canvas& canvas, Depth depth)
{
    const int bits = depth == Depth::Bilevel ? 1 : depth == Depth::Grey ? 8 : 24;
    TBitmap bitmap = TBitmap::CreateDib(canvas.width, canvas.height, bits);
    if (depth == Depth::Bilevel) {
        bitmap.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    } else if (depth == Depth::Grey) {
        bitmap.SetPalette(greyPalette());
    }
    for (int y = 0; y < canvas.height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < canvas.width; ++x) {
            const Colour& c = canvas.at(x, y);
            const float grey = 0.299f * c.red + 0.587f * c.green + 0.114f * c.blue;
            if (depth == Depth::Bilevel) {
                if (grey >= 128) {
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                }
            } else if (depth == Depth::Grey) {
                row[x] = channel(grey);
            } else {
                row[3 * x] = channel(c.blue);
                row[3 * x + 1] = channel(c.green);
                row[3 * x + 2] = channel(c.red);
            }
        }
    }
    return bitmap;
}

} // namespace veltrask::images::skewfixtures
