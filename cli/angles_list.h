// SPDX-License-Identifier: MIT
// The list of a batch: a CSV file of "input,angle" lines (or "input,angle,page"), each map or page turned by its own angle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::cli {

/// A page of a file of several and the angle to turn it by.
struct ListedPage {
    std::int32_t page = 1; ///< from 1
    long double angleDegrees = 0;
};

/// One map of a batch: its input and the angle to turn it by, or why its line cannot be used.
struct BatchItem {
    std::string input;
    long double angleDegrees = 0;
    std::string problem; ///< not empty: the line is reported as failed
    std::string where;   ///< how errors name the item: the input, or "list.csv:LINE"
    /// The pages of the input that lines of a list with a page column name, each with its own
    /// angle, in the order listed (gatherPages); empty: the whole file by angleDegrees.
    std::vector<ListedPage> pages;
};

/// An angle in degrees as --angle and the list take it: a whole decimal number in the syntax
/// of std::from_chars (an optional '-', digits, a '.' and an exponent), which the turn can use,
/// that is whose angle in radians is a finite 64-bit number. Nothing for anything else
/// ("1e400", "inf", "nan", "30°", "").
std::optional<long double> angleDegreesFromText(std::string_view text);

/// Reads the text of a list as RFC 4180 CSV: fields separated by commas, records by LF or
/// CRLF, a field in double quotes may hold commas, line breaks and doubled quotes, and a UTF-8
/// byte-order mark before the first record is skipped. Blanks around a field are dropped.
/// Blank records and records whose first character is '#' are skipped. The last field is the
/// angle; the input is the fields before it joined by commas, so that an unquoted name may hold
/// commas, relative to `folder` unless absolute. From a header "input,angle,page" on (as skew
/// writes it for files of several pages) the list has a third column: the last field is the
/// page (from 1; empty: the whole file), the one before it the angle, the input the fields
/// before those; a header "input,angle" goes back to two columns. A line of a page becomes an
/// item with one entry in `pages` (see gatherPages). The first other record is a header, and
/// skipped, only when its angle is no number and its input is not a file `isReadableFile` says
/// it can read (so that a mistyped angle on the first map is reported, not taken for a header);
/// so is a later record "input,angle" (the header skew writes) that names no readable file, as
/// in the lists of several skew runs joined.
/// Errors name a record's line as "<listName>:<line of its start>". Never throws but
/// std::bad_alloc.
std::vector<BatchItem> parseAnglesList(std::string_view text, const std::filesystem::path& folder,
                                       const std::string& listName,
                                       const std::function<bool(const std::string&)>& isReadableFile);

/// The lines of a list with a page column gathered by input: the first line that names a page
/// of an input gets every page of it that the list names (`pages`, in the list's order) and
/// the later ones go, so that the pages of one file make one result. A page named again for
/// the same input stays as a line of its own that fails ("page K of INPUT is listed twice");
/// lines without a page and lines with a problem stay as they are.
std::vector<BatchItem> gatherPages(std::vector<BatchItem> items);

/// Reads the list at `listPath` with parseAnglesList, asking the file system which inputs are
/// readable regular files. Throws EFOpenError "Cannot open file "<full path>". <reason>" when
/// the list cannot be opened or is not a regular file (a folder, a device, a pipe), and
/// EReadError when reading it fails.
std::vector<BatchItem> readAnglesList(const std::string& listPath);

} // namespace veltrask::cli
