// SPDX-License-Identifier: MIT
// What the text of a projection file may hold before PROJ reads it: a system's definition, never an instruction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrask::images {

/// How a projection file states its system.
enum class CrsTextForm {
    Wkt,           ///< OGC WKT 1 or 2, or ESRI's WKT
    ProjJson,      ///< PROJJSON
    ProjString,    ///< a PROJ string ("+proj=utm +zone=33 ...")
    AuthorityCode, ///< "EPSG:2180", "urn:ogc:def:crs:EPSG::2180"
};

/// A projection file's text that may go to PROJ.
struct CrsDefinition {
    CrsTextForm form = CrsTextForm::Wkt;
    /// The text without a byte-order mark and blanks around it; a PROJ string ends in
    /// "+type=crs", so that PROJ reads it as a system.
    std::string text;
    /// For an authority code: the authority in upper case ("EPSG") and its codes, a compound
    /// system's two ("4326+5773" gives "4326" and "5773").
    std::string authority;
    std::string code;
    std::string verticalCode;
};

/// Deepest nesting of brackets or braces a projection file may have. The deepest real systems
/// (a compound system of a bound projected one, in PROJJSON) nest about fifteen deep; PROJ reads
/// deeper nesting by recursion, which costs time and, far deeper, the whole stack.
inline constexpr int kDeepestCrsNesting = 32;

/// A projection file's text, or PROJ's own look-up of a name, is read no further than this.
inline constexpr std::size_t kLongestCrsText = 128 * 1024;

/// Checks a projection file's text before PROJ sees it, so that what lies beside a map can only
/// define a system: it is WKT, PROJJSON, a PROJ string or an authority code (anything else,
/// which PROJ would look up by name in its whole database, is refused); it is no longer than
/// kLongestCrsText and nests no deeper than kDeepestCrsNesting; it names no file for PROJ to
/// read ("init=") and no grid outside PROJ's own data (a grid named by a path or an address:
/// "+nadgrids=/tmp/x", "+grids=https://host/g.tif", WKT's PARAMETERFILE with a path). Nothing,
/// with the reason in `problem`, for a text that fails a check. Never throws for the text.
std::optional<CrsDefinition> screenCrsText(std::string_view text, std::string& problem);

/// At most `longest` bytes of `text` for a message, each control character (a terminal's escape
/// sequences begin with one) shown as '?', with "..." where it was cut.
std::string printableExcerpt(std::string_view text, std::size_t longest = 80);

} // namespace veltrask::images
