// SPDX-License-Identifier: MIT
// The skew benchmark's real-scan set: pages, map sheets and hard scans drawn with Debian's fonts and degraded as scanners give them.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <functional>
#include <string>

namespace veltrask::bench::scans {

/// Which targets a scan is held to.
enum class Kind { Page, Map, Hard };

/// One scan of the set: the picture as a scanner, a copier or a camera gave it, with a small
/// unknown skew of its own.
struct Scan {
    std::string name;
    Kind kind = Kind::Page;
    images::TBitmap bitmap;
};

/// The fonts the set draws with: Debian's fonts-dejavu-core, fonts-freefont-ttf,
/// fonts-blankenburg and fonts-sawarabi-gothic (install-deps --bench). Empty when all are
/// there, else the first file that is missing.
std::string missingFont();

/// How many scans makeScan knows.
int scanCount();

/// The name of scan `index` (below scanCount()), which says what it shows.
std::string scanName(int index);

/// Draws and degrades scan `index` (below scanCount()); `seed` varies the words, the skews and
/// the noise, not the kind of scan. Each scan takes a second or two and up to a few hundred
/// megabytes while it is drawn.
Scan makeScan(int index, std::uint32_t seed);

} // namespace veltrask::bench::scans
