// SPDX-License-Identifier: MIT
// veltrask-cli skew: the straightening angle of each file, as the list rotate --angles reads.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace veltrask::cli {

/// What the skew list holds besides the angles.
enum class SkewListing {
    Angles,  ///< the angles and, for a file without one, its reason
    Verbose, ///< also, before each file's line, a comment line per estimate and per note
};

/// Finds the skew of each file within ±rangeDegrees and writes CSV to `out`: the header
/// "input,angle", then per file its name as given and the angle that straightens it, or a
/// comment line "# NAME: no skew found (REASON)". When a file holds several pages (a TIFF of
/// an atlas or a book) each page is judged on its own and the list gets a third column: the
/// header "input,angle,page", each page's line with its number (from 1), its comment naming it
/// "NAME page K", and the lines of files of one page with the page left empty. Verbose, each file's line follows comment
/// lines "# NAME: ESTIMATE ANGLE ± INTERVAL (peak P, second peak R)" and "# NAME: NOTE". A file
/// that cannot be read is one line on `err`; the others are still done. Returns 0, or 1 when a
/// file could not be read or `out` could not be written (flushOutput, after each file; the files
/// after it are left).
int runSkew(const std::vector<std::string>& files, double rangeDegrees, int threads, SkewListing listing,
            std::ostream& out, std::ostream& err);

/// The angle as the skew list writes it: thousandths of a degree, no trailing zeros, "0" for
/// no turn, '.' whatever the locale.
std::string skewAngleText(double degrees);

/// A name as one CSV field: in double quotes, inner quotes doubled, when it holds a comma, a
/// quote, a line break or blanks at either end (which the list's reader would drop).
std::string csvField(const std::string& text);

} // namespace veltrask::cli
