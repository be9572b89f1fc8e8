// SPDX-License-Identifier: MIT
// Numbers as the files of the field write them: the shortest text that reads back exactly, whatever the locale.
#pragma once

#include <string>

namespace veltrask::numeric {

/// `value` in the shortest text that reads back to exactly the same double (up to 17
/// significant digits), with '.' as the decimal point whatever the locale: what world files,
/// GDAL's nodata texts and our own reports hold. "nan" for any NaN (never "-nan"), "inf" and
/// "-inf" for the infinities.
std::string ShortestText(double value);

} // namespace veltrask::numeric
